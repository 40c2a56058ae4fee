#!/usr/bin/env python3
"""The desktop application end to end: started by WebKitWebDriver with --automation and
driven through the page bridge, as the interface drives it. One start serves every check.
Usage: smoke_test.py <corvantis> <folder for the screenshot> [--hooks] (under xvfb-run)."""

import json
import os
import shutil
import socket
import subprocess
import sys

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options

from desktop_env import (IDENTIFIER, TITLE, Report, alive, app_windows, drop_files, fresh_env, second_start,
                         state_file, stop, wait_for_windows, wait_until)

APP, OUT_DIR = os.path.abspath(sys.argv[1]), sys.argv[2]
HOOKS = "--hooks" in sys.argv[3:]
report = Report()

INVOKE = """
const [name, args, done] = arguments;
window.__CORVANTIS__.invoke(name, args).then(
  (value) => done({ ok: true, value }),
  (error) => done({ ok: false, error: String(error) }));
"""

CHANNEL_THEN_REPLY = """
const [count, done] = arguments;
const bridge = window.__CORVANTIS__;
const seen = [];
const channel = new bridge.Channel();
channel.onmessage = (message) => seen.push(message);
bridge.listen('test-event', (payload) => seen.push('event ' + payload)).then((unlisten) =>
  bridge.invoke('__test_channel_then_reply', { onProgress: channel, count }).then(
    () => { seen.push('reply'); unlisten(); done(seen); },
    (error) => done(['error ' + error])));
"""

ASSETS = """
const done = arguments[0];
const modules = Array.from(document.querySelectorAll('script[type=module]')).map((s) => s.src);
Promise.all([...modules, '/no-such-asset.js'].map((url) =>
  fetch(url).then((r) => [url, r.status, r.headers.get('content-type')])))
  .then(done, (error) => done(String(error)));
"""

NOTIFY = """
const done = arguments[0];
const bridge = window.__CORVANTIS__;
bridge.notificationPermission().then((permission) =>
  bridge.notify('Batch complete', '3 tracks processed').then(() => done([permission, 'sent'])))
  .catch((error) => done(['error ' + error]));
"""

ODD_MESSAGES = """
const done = arguments[0];
const post = (m) => window.__CORVANTIS__.__post(m).then(
  (reply) => JSON.parse(reply).error || 'ok', (error) => 'rejected ' + error);
Promise.all([post({ not: 'text' }), post('[1, 2'), post(JSON.stringify({ kind: 'notify', title: 5 })),
             post(JSON.stringify({ kind: 'invoke', name: 7, bytes: 'yes' })),
             post(JSON.stringify({ kind: 'invoke', name: 'end_job_session', bytes: 'yes' }))]).then(done);
"""

LISTEN_DROPS = """
window.__drops = [];
window.__CORVANTIS__.listen('corvantis://drag-drop', (payload) => window.__drops.push(payload), { window: true });
"""

FETCH_STATUS = """
const [path, range, done] = arguments;
fetch(window.__CORVANTIS__.fileUrl(path), { headers: range ? { Range: range } : {} })
  .then(async (r) => done({ status: r.status, size: (await r.arrayBuffer()).byteLength }))
  .catch((error) => done({ status: 'error ' + error }));
"""

PLAY_AND_SEEK = """
const [path, done] = arguments;
const audio = document.createElement('audio');
audio.crossOrigin = 'anonymous';
audio.src = window.__CORVANTIS__.fileUrl(path);
document.body.appendChild(audio);
const fail = (what) => done({ error: what + ' (media error ' + (audio.error && audio.error.code) +
  ', ready ' + audio.readyState + ', network ' + audio.networkState + ', paused ' + audio.paused +
  ', at ' + audio.currentTime + ', buffered ' + audio.buffered.length + ')' });
const after = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, ms) => {
  for (let waited = 0; waited < ms; waited += 50) { if (test()) return true; await after(50); }
  return false;
};
audio.onerror = () => fail('error event');
(async () => {
  try { await audio.play(); } catch (error) { return fail('play refused: ' + error); }
  if (!(await until(() => audio.currentTime > 0.3, 60000))) return fail('no progress');
  const played = audio.currentTime;
  audio.currentTime = 3.0;
  if (!(await until(() => !audio.seeking && audio.currentTime >= 3.0, 60000))) return fail('no seek');
  const seeked = audio.currentTime;
  if (!(await until(() => audio.currentTime > seeked + 0.2, 60000))) return fail('stalled after seek');
  done({ played, seeked, later: audio.currentTime, duration: audio.duration });
})();
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def app_pid(dirs):
    """The running instance writes its PID into its lock file."""
    try:
        with open(os.path.join(dirs["runtime"], IDENTIFIER + ".lock")) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def kill_pid(pid):
    if pid is not None and alive(pid):
        os.kill(pid, 15)
        if not wait_until(lambda: not alive(pid)):
            os.kill(pid, 9)


def main():
    root, dirs, env = fresh_env("corvantis-smoke-")
    wav = os.path.join(root, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "6", "sine", "440",
                    "vol", "0.5"], check=True)
    # A file the page never names: the dropped one is imported by the interface and so listed.
    unlisted = os.path.join(root, "unlisted.wav")
    shutil.copyfile(wav, unlisted)
    port = free_port()
    log = open(os.path.join(OUT_DIR, "desktop_smoke_driver.log"), "w")
    driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=log,
                                      stderr=subprocess.STDOUT)
    driver, pid = None, None
    try:
        if not report.check("driver listens", wait_until(lambda: port_open(port))):
            return
        options = Options()
        # The driver matches browserName with the name the application reports.
        options.set_capability("browserName", "Corvantis")
        options.binary_location = APP
        options.add_argument("--automation")
        driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        driver.set_script_timeout(180)
        pid = wait_until(lambda: app_pid(dirs))
        report.check("application started by the driver", pid is not None and alive(pid), pid)

        wait_until(lambda: driver.execute_script("return document.readyState") == "complete")
        report.check("page title", driver.title == TITLE, driver.title)
        report.check("window title", len(wait_for_windows(1)) == 1, app_windows())
        report.check("bridge installed", driver.execute_script("return typeof window.__CORVANTIS__.invoke") == "function")

        assets = driver.execute_async_script(ASSETS)
        modules, missing_asset = assets[:-1], assets[-1]
        report.check("module scripts served as text/javascript",
                     modules and all(a[1] == 200 and (a[2] or "").startswith("text/javascript") for a in modules), assets)
        report.check("asset that is not embedded: 404", missing_asset[1] == 404, missing_asset)
        driver.execute_script("window.open('https://example.com/'); window.location.href = 'https://example.com/'")
        # A refused navigation leaves no trace to wait for: give one that was let through time to
        # show (the wait ends early if it does), then find the same page.
        wait_until(lambda: driver.execute_script("return location.origin") != "corvantis://localhost"
                   or len(driver.window_handles) != 1, 5)
        report.check("navigation to another origin refused",
                     driver.execute_script("return location.origin") == "corvantis://localhost"
                     and len(driver.window_handles) == 1, driver.execute_script("return location.href"))

        invoke = lambda name, args=None: driver.execute_async_script(INVOKE, name, args if args is not None else {})
        first = invoke("start_job_session", {"jobId": "job-1"})
        report.check("start_job_session: null", first == {"ok": True, "value": None}, first)
        second = invoke("start_job_session", {"jobId": "job-2"})
        report.check("start_job_session again: refused",
                     second == {"ok": False, "error": "A processing job is already active in the backend"}, second)
        ended = invoke("end_job_session")
        report.check("end_job_session: null", ended == {"ok": True, "value": None}, ended)
        missing = invoke("analyze_track")
        report.check("analyze_track without path", missing == {"ok": False, "error":
                     "invalid args `path` for command `analyze_track`: command analyze_track missing required key path"},
                     missing)
        unknown = invoke("nope")
        report.check("unknown command", unknown == {"ok": False, "error": "Command nope not found"}, unknown)

        odd = driver.execute_async_script(ODD_MESSAGES)
        unknown_message = "The bridge received a message it does not know"
        report.check("messages of the wrong form are answered, not fatal",
                     odd == [unknown_message, unknown_message, "ok", unknown_message, "ok"], odd)

        driver.execute_script(LISTEN_DROPS)
        dropped = [wav, os.path.join(root, "a folder with spaces")]
        windows = app_windows()
        finished = bool(windows) and drop_files(windows[0][0], dropped, 640, 420)
        # The page hears of the drop after the window has finished it.
        wait_until(lambda: finished and driver.execute_script("return window.__drops.length > 0"))
        drops = driver.execute_script("return window.__drops")
        report.check("files dropped on the window reach the page with their paths",
                     len(drops) == 1 and drops[0].get("paths") == dropped, (finished, drops))
        report.check("a drop does not navigate the page",
                     driver.execute_script("return location.href").startswith("corvantis://localhost/"),
                     driver.execute_script("return location.href"))

        notified = driver.execute_async_script(NOTIFY)
        report.check("notification without a notification service: no failure", notified == ["granted", "sent"],
                     notified)

        status = driver.execute_async_script(FETCH_STATUS, unlisted, "bytes=0-99")
        report.check("media server: unlisted file refused", status.get("status") == 403, status)
        status = driver.execute_async_script(FETCH_STATUS, "/etc/passwd", None)
        report.check("media server: any other path refused", status.get("status") == 403, status)
        if HOOKS:
            order = driver.execute_async_script(CHANNEL_THEN_REPLY, 5)
            report.check("channel messages, then the event, then the reply",
                         order == [0, 1, 2, 3, 4, "event 5", "reply"], order)
            listed = invoke("__test_allow_media", {"path": unlisted})
            report.check("file listed for the media server", listed.get("ok"), listed)
            status = driver.execute_async_script(FETCH_STATUS, unlisted, "bytes=0-99")
            report.check("media server: listed file, range from the page", status == {"status": 206, "size": 100},
                         status)
            played = driver.execute_async_script(PLAY_AND_SEEK, unlisted)
            report.check("<audio crossorigin> plays and seeks the listed file", "error" not in played, played)

        # The X screen rather than the driver's page snapshot, which never answers under Xvfb
        # with the DMA-BUF renderer off.
        shot = os.path.join(OUT_DIR, "desktop_smoke.png")
        grab = subprocess.run(["import", "-window", "root", shot], capture_output=True, text=True, timeout=60)
        report.check("screenshot saved", grab.returncode == 0 and os.path.getsize(shot) > 0, grab.stderr)

        status, forward = second_start(APP, env, windows[0][0]) if windows else (None, False)
        report.check("second start: exit 0", status == 0, status)
        report.check("second start: the running instance brings its window forward", forward)
        report.check("second start: one window remains", len(app_windows()) == 1 and alive(pid), app_windows())
        report.check("second start: the driver still sees one window", len(driver.window_handles) == 1)

        # Closed a moment after the script returns, so the driver gets its answer first.
        driver.execute_script("setTimeout(() => window.__CORVANTIS__.closeWindow(), 200)")
        report.check("closeWindow: the process ends", wait_until(lambda: not alive(pid), 120))
        try:
            with open(state_file(dirs)) as f:
                saved = json.load(f).get("main", {})
        except (OSError, ValueError) as error:
            saved = {"error": str(error)}
        report.check("closeWindow: window state written", saved.get("width") == 1280 and "fullscreen" in saved,
                     saved)
    finally:
        if driver is not None:
            try:
                driver.quit()
            except Exception:  # the application has already ended
                pass
        kill_pid(pid)
        stop(driver_process)
        log.close()
        shutil.rmtree(root, ignore_errors=True)


main()
sys.exit(report.exit_code())

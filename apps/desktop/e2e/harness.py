"""The desktop application end to end: the real `corvantis` under Xvfb, started by
WebKitWebDriver with --automation and driven through the page bridge as the interface
drives it.

A `Profile` is one user: a fresh HOME and XDG folders, a working folder, and the driver
process started in them. `Profile.launch()` starts the application once (a WebDriver
session); a restart is a second launch of the same profile. The application runs under a
small wrapper that records its exit status. Everything started here is stopped by PID.

Usage of a test module: `python3 <module> <corvantis> <output folder> [test names]` under xvfb-run; the
output folder keeps the logs and screenshots."""

import hashlib
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell", "tests"))

from desktop_env import (IDENTIFIER, TITLE, alive, app_windows, fresh_env, request_close,  # noqa: E402
                         wait_until)
from selenium import webdriver  # noqa: E402
from selenium.webdriver.webkitgtk.options import Options  # noqa: E402

# The test-only commands (CORVANTIS_TEST_HOOKS) are named so; a build without them answers that
# they are not found.
TEST_HOOK_PREFIX = "__test_"
WITHOUT_TEST_HOOKS = "a build without the test hooks"

APP = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
OUT_DIR = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.getcwd()

INVOKE = """
const [name, args, done] = arguments;
window.__CORVANTIS__.invoke(name, args).then(
  (value) => done({ ok: true, value }),
  (error) => done({ ok: false, error: String(error) }));
"""

# Starts a command without waiting for it; its outcome lands in window.__calls[key].
INVOKE_LATER = """
const [key, name, args] = arguments;
window.__calls = window.__calls || {};
window.__calls[key] = { pending: true };
window.__CORVANTIS__.invoke(name, args).then(
  (value) => { window.__calls[key] = { ok: true, value }; },
  (error) => { window.__calls[key] = { ok: false, error: String(error) }; });
"""

# Resolves once no finite animation or transition runs on the element of the CSS selector
# (arguments[0]; the whole page when null), on its ancestors or inside it, the fonts are in and
# two frames have been drawn since; answers the element's box {x, y, width, height} (null for
# the page, or when no element matches). Endless animations (spinners, pulses) are not waited for.
SETTLED = """
const [selector, done] = arguments;
const element = selector === null ? null : document.querySelector(selector);
const related = (animation) => {
  const target = animation.effect && animation.effect.target;
  return element === null || (!!target && (target === element || target.contains(element) || element.contains(target)));
};
const moving = () => document.getAnimations().filter((a) => a.playState === 'running' && related(a)
  && Number.isFinite(a.effect.getComputedTiming().endTime));
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
(async () => {
  await document.fonts.ready;
  for (let running = moving(); running.length > 0; running = moving()) {
    await Promise.all(running.map((a) => a.finished.catch(() => undefined)));
  }
  await frame();
  await frame();
  if (element === null) return done(null);
  const { x, y, width, height } = element.getBoundingClientRect();
  done({ x, y, width, height });
})();
"""

WRAPPER = """#!/bin/sh
# Runs the application for the driver and keeps its exit status.
"$CORVANTIS_E2E_APP" "$@" 2>>"$CORVANTIS_E2E_LOG"
status=$?
echo $status > "$CORVANTIS_E2E_STATUS.part" && mv "$CORVANTIS_E2E_STATUS.part" "$CORVANTIS_E2E_STATUS"
exit $status
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def kill_pid(pid, timeout=10.0):
    """Ends `pid` (TERM, then KILL); a process that ends on its own meanwhile is no error."""
    if pid is None or not alive(pid):
        return
    try:
        os.kill(pid, 15)
        if not wait_until(lambda: not alive(pid), timeout):
            os.kill(pid, 9)
            wait_until(lambda: not alive(pid), timeout)
    except ProcessLookupError:
        pass  # it ended between the look and the signal


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().split(") ")[-1].split()[1])
    except (OSError, ValueError, IndexError, TypeError):
        return None


def descendants(pid):
    """The processes `pid` started (the web view's own processes), and theirs."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            parents[int(entry)] = parent_of(entry)
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        children = [child for child, of in parents.items() if of == parent]
        found.extend(children)
        todo.extend(children)
    return found


def run(args, **kwargs):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120, **kwargs)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


# ---- fixtures ------------------------------------------------------------------------

FIXTURE_NAMES = ("sine_1khz_minus18dbfs.wav", "dynamic_dance_model.wav", "sine_100hz_0dbfs.wav",
                 "sine_1khz_minus18dbfs.mp3", "sine_1khz_minus18dbfs.m4a")


def make_tone(path, seconds=3, frequency=1000, gain_db=-18, rate=44100, channels=2):
    run(["sox", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", path, "synth", str(seconds), "sine",
         str(frequency), "gain", str(gain_db)])
    return path


def make_prepared_fixtures(folder):
    """The five prepared demo files, a few seconds each; the MP3 holds a front cover."""
    os.makedirs(folder, exist_ok=True)
    wav = make_tone(os.path.join(folder, FIXTURE_NAMES[0]))
    # A loud beat over a quiet pad: a dynamic track.
    run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", os.path.join(folder, FIXTURE_NAMES[1]), "synth", "4",
         "sine", "55", "sine", "220", "tremolo", "2", "90", "gain", "-6"])
    make_tone(os.path.join(folder, FIXTURE_NAMES[2]), frequency=100, gain_db=-0.1)
    cover = os.path.join(folder, ".cover.png")
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3040a0:s=64x64", "-frames:v", "1", cover])
    run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-i", cover, "-map", "0:a", "-map", "1:v", "-c:a",
         "libmp3lame", "-b:a", "128k", "-c:v", "png", "-id3v2_version", "3", "-metadata:s:v",
         "comment=Cover (front)", "-disposition:v", "attached_pic", os.path.join(folder, FIXTURE_NAMES[3])])
    run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "128k",
         os.path.join(folder, FIXTURE_NAMES[4])])
    os.remove(cover)
    return [os.path.join(folder, name) for name in FIXTURE_NAMES]


def make_long_mp3(path, minutes):
    """A long MP3 made quickly: one encoded minute repeated (MP3 frames stand alone)."""
    one = path + ".one.mp3"
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=60",
         "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0", one])
    with open(one, "rb") as f:
        minute = f.read()
    with open(path, "wb") as f:
        for _ in range(minutes):
            f.write(minute)
    os.remove(one)
    return path


# ---- one user and the application's launches ---------------------------------------

# Runs "$@" (after the two folders) with the first folder mounted on the second.
MOUNT_AND_RUN = 'mount --bind "$0" "$1" && shift && exec "$@"'


def private_mount_prefix(source, target):
    """The command prefix that starts a program in a mount namespace of its own in which the
    folder `source` is mounted on the folder `target`; nothing outside sees the mount. Tried
    as root first, then as an unprivileged user's own namespace; None when neither is allowed."""
    for flags in (["--mount"], ["--user", "--map-root-user", "--mount"]):
        prefix = ["unshare", *flags, "--", "sh", "-c", MOUNT_AND_RUN, source, target]
        if subprocess.run([*prefix, "true"], capture_output=True, timeout=60).returncode == 0:
            return prefix
    return None


class Profile:
    """A fresh user (HOME, XDG folders), a working folder and a WebKitWebDriver started there.

    With `shown_home` (say "/home/dj") the program sees its home at that path, with the XDG
    folders at their usual places in it, so that every path it shows is one a user would see:
    a folder of the profile is mounted on the home's parent in the driver's own mount namespace.
    `dirs` names the same folders as the test reaches them."""

    def __init__(self, name, extra_env=None, shown_home=None):
        self.root, self.dirs, self.env = fresh_env(f"corvantis-e2e-{name}-")
        self.name = name
        try:
            launcher = self._show_home_at(shown_home) if shown_home else []
        except Exception:
            shutil.rmtree(self.root, ignore_errors=True)
            raise
        self.workdir = os.path.join(self.root, "work")
        os.makedirs(self.workdir)
        self.wrapper = os.path.join(self.root, "corvantis-under-test")
        with open(self.wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(self.wrapper, 0o755)
        self.status_file = os.path.join(self.root, "exit-status")
        self.app_log = os.path.join(OUT_DIR, f"e2e_{name}_app.log")
        open(self.app_log, "w").close()
        self.env.update(CORVANTIS_E2E_APP=APP, CORVANTIS_E2E_STATUS=self.status_file,
                        CORVANTIS_E2E_LOG=self.app_log, **(extra_env or {}))
        self.launches = []
        self.port = free_port()
        self.driver_log = open(os.path.join(OUT_DIR, f"e2e_{name}_driver.log"), "w")
        self.driver_process = subprocess.Popen([*launcher, "WebKitWebDriver", f"--port={self.port}"], env=self.env,
                                               cwd=self.workdir, stdout=self.driver_log, stderr=subprocess.STDOUT)
        if not wait_until(lambda: port_open(self.port)):
            self.close()
            raise RuntimeError("WebKitWebDriver did not listen")

    def _show_home_at(self, shown):
        """Puts the home and XDG folders where the program is to see them; answers the command
        prefix that starts it so."""
        parent = os.path.dirname(shown.rstrip("/"))
        if os.path.commonpath([self.root, parent]) == parent:
            raise RuntimeError(f"the profile's folder {self.root} would be hidden under {parent}")
        homes = os.path.join(self.root, "homes")
        seen = {"home": shown, "data": f"{shown}/.local/share", "config": f"{shown}/.config",
                "cache": f"{shown}/.cache"}
        for key, path in seen.items():
            self.dirs[key] = os.path.join(homes, os.path.relpath(path, parent))
            os.makedirs(self.dirs[key], mode=0o700, exist_ok=True)
        self.env.update(HOME=seen["home"], XDG_DATA_HOME=seen["data"], XDG_CONFIG_HOME=seen["config"],
                        XDG_CACHE_HOME=seen["cache"])
        prefix = private_mount_prefix(homes, parent)
        if prefix is None:
            raise RuntimeError(f"no mount namespace of its own could show the home at {shown} (unshare)")
        return prefix

    @property
    def data_dir(self):
        return os.path.join(self.dirs["data"], IDENTIFIER)

    @property
    def library_db(self):
        return os.path.join(self.data_dir, "library.db")

    def query(self, sql, params=()):
        """Rows of library.db, read with its own connection (read-only)."""
        db = sqlite3.connect(f"file:{self.library_db}?mode=ro", uri=True, timeout=30)
        try:
            db.row_factory = sqlite3.Row
            return [dict(row) for row in db.execute(sql, params)]
        finally:
            db.close()

    def launch(self):
        launch = Launch(self)
        self.launches.append(launch)
        return launch

    def close(self):
        for launch in self.launches:
            launch.stop()
        if self.driver_process.poll() is None:
            self.driver_process.terminate()
            try:
                self.driver_process.wait(10)
            except subprocess.TimeoutExpired:
                self.driver_process.kill()
                self.driver_process.wait()
        self.driver_log.close()
        shutil.rmtree(self.root, ignore_errors=True)


class Launch:
    """One start of the application through a WebDriver session."""

    def __init__(self, profile):
        self.profile = profile
        if os.path.exists(profile.status_file):
            os.remove(profile.status_file)
        lock = os.path.join(profile.dirs["runtime"], IDENTIFIER + ".lock")
        if os.path.exists(lock):
            os.remove(lock)  # the last launch's PID must not be taken for this one's
        options = Options()
        options.set_capability("browserName", "Corvantis")  # the name the application reports
        options.binary_location = profile.wrapper
        options.add_argument("--automation")
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{profile.port}", options=options)
        self.driver.set_script_timeout(120)
        self.pid = wait_until(lambda: self._pid_from_lock(lock))
        self.wrapper_pid = parent_of(self.pid)
        wait_until(lambda: self.driver.execute_script("return document.readyState") == "complete")
        # The interface has mounted once its header is there.
        wait_until(lambda: self.driver.execute_script("return !!document.querySelector('header')"))

    @staticmethod
    def _pid_from_lock(lock):
        try:
            with open(lock) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def invoke(self, name, args=None):
        """The command's reply, {ok, value} or {ok: false, error}. A test-only command that the
        build left out skips the calling test (or class, from setUpClass), whoever calls it."""
        reply = self.driver.execute_async_script(INVOKE, name, args if args is not None else {})
        if name.startswith(TEST_HOOK_PREFIX) and reply.get("error") == f"Command {name} not found":
            raise unittest.SkipTest(f"{WITHOUT_TEST_HOOKS}: no {name}")
        return reply

    def value(self, name, args=None):
        """The command's value; a failed command fails the test with its error text."""
        reply = self.invoke(name, args)
        if not reply.get("ok"):
            raise AssertionError(f"{name} failed: {reply.get('error')}")
        return reply["value"]

    def invoke_later(self, key, name, args=None):
        self.driver.execute_script(INVOKE_LATER, key, name, args if args is not None else {})

    def settled(self, selector=None):
        """Waits until the page (or the element of `selector`) is still: no animation or transition
        left to run, fonts in, two frames drawn; returns the element's box (None for the page).
        Read a geometry, or take a picture, only after this."""
        return self.driver.execute_async_script(SETTLED, selector)

    def outcome(self, key):
        return self.driver.execute_script("return (window.__calls || {})[arguments[0]]", key)

    def window_id(self):
        found = wait_until(lambda: [w for w in app_windows(TITLE)])
        return found[0][0] if found else None

    def request_close(self):
        """WM_DELETE_WINDOW, as a window manager's close button sends it."""
        window = self.window_id()
        if window is not None:
            request_close(window)

    def close(self, timeout=60.0, patience=15.0):
        """Asks the window to close as a window manager does and waits for the exit; returns
        (status or None, seconds from the first request). One request is enough; should none
        have ended the program after `patience` seconds, it is repeated and said so in the log."""
        begun = time.monotonic()
        self.request_close()
        status = self.exit_status(min(patience, timeout))
        while status is None and time.monotonic() - begun < timeout:
            print(f"close request repeated after {time.monotonic() - begun:.1f} s", flush=True)
            self.request_close()
            status = self.exit_status(min(patience, timeout - (time.monotonic() - begun)))
        return status, time.monotonic() - begun

    def exit_status(self, timeout=60.0):
        """The application's exit status once it has ended (None while it runs)."""
        def read():
            try:
                with open(self.profile.status_file) as f:
                    return f.read().strip()
            except OSError:
                return None
        text = wait_until(read, timeout)
        return int(text) if text else None

    def running(self):
        return self.pid is not None and alive(self.pid)

    def screenshot(self, name):
        """The real X screen (the driver's page snapshot needs the DMA-BUF renderer)."""
        path = os.path.join(OUT_DIR, name)
        subprocess.run(["import", "-window", "root", path], capture_output=True, timeout=60, check=True)
        return path

    def stop(self):
        """Ends the session; the application, if still running, by its PID."""
        if self.driver is not None:
            pid, driver, self.driver = self.pid, self.driver, None
            # The web view's processes may still write into the profile after the program
            # has ended; they must be gone before the profile's folder is removed.
            helpers = descendants(pid) if pid is not None and alive(pid) else []
            if pid is not None and alive(pid):
                try:
                    driver.quit()
                except Exception:  # the application may already be ending
                    pass
            else:
                try:
                    driver.quit()
                except Exception:
                    pass
            kill_pid(pid)
            # The wrapper writes the exit status once the program has ended; it must be done
            # before the profile's folder is removed, or the status file outlives it.
            if self.wrapper_pid is not None:
                wait_until(lambda: not alive(self.wrapper_pid), 10.0)
            for helper in helpers:
                if not wait_until(lambda helper=helper: not alive(helper), 10.0):
                    kill_pid(helper)


class TimedResult(unittest.TextTestResult):
    """Says how long each test took, after its outcome: where a module's time goes."""

    def startTest(self, test):
        self.began = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.stream.writeln(f"    ({time.monotonic() - self.began:.1f} s)")
        self.stream.flush()


def main():
    """Runs the calling module's tests; output folder and program from the command line."""
    os.makedirs(OUT_DIR, exist_ok=True)
    if not APP or not os.access(APP, os.X_OK):
        print("usage: <test module> <corvantis> <output folder>", file=sys.stderr)
        sys.exit(2)
    runner = unittest.TextTestRunner(verbosity=2, resultclass=TimedResult)
    program = unittest.main(argv=[sys.argv[0], *sys.argv[3:]], testRunner=runner, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


# ---- one track through the commands, as the batch runner sends them ----------------

def plan_track(launch, path, destination, mode="PreserveDynamics", target_lufs=-14.0, ceiling_dbtp=-1.0):
    """probe_file, analyze_track and generate_processing_plan for one file: (source, analysis, plan)."""
    source = launch.value("probe_file", {"path": path})
    analysis = launch.value("analyze_track", {"path": path})
    plan = launch.value("generate_processing_plan", {
        "sourceFile": source, "analysis": analysis, "targetLufs": target_lufs, "ceilingDbtp": ceiling_dbtp,
        "mode": mode, "destinationDir": destination, "allowFrameGain": True, "neutralizeReplayGain": True})
    return source, analysis, plan


def temporary_leftovers(folder):
    """Files the engine writes before committing an output, found anywhere under `folder`."""
    return [os.path.join(d, f) for d, _, files in os.walk(folder) for f in files if ".corvantis.tmp." in f]

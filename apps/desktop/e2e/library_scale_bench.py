"""A DJ's whole library in the real application: a development measurement, run by hand (not a
test, not in CI).

    xvfb-run -a -s "-screen 0 1440x1024x24" /usr/bin/python3 apps/desktop/e2e/library_scale_bench.py \\
        --out build/scale-bench [--files 10000] [--folder DIR] [--restarts N] [--scroll-passes N] \\
        [--focus N] build/before/apps/desktop/shell/corvantis build/release/apps/desktop/shell/corvantis

One folder of distinct one-second WAV files (22,050 Hz mono, 44 KB each) is generated once (kept
when --folder names one that already holds them). Then, for each program in turn, in the same run:

1. A fresh user; the folder dropped on the window as the shell delivers a drop. Timed: drop to
   every track "Ready" (the Process button counts every track and is enabled; the saved session
   then confirms every stage). The gaps between animation frames during the import, and the
   command traffic the page serialised inside each long frame (JSON of calls and replies).
2. One pass through the whole track table, one step (a table height) per frame, against a
   reference of as many static rows of text in an overlay of the same page, scrolled the same
   way right after: frame times of both. With --scroll-passes N, N passes of each in turns,
   and the ratio of their 95th percentiles pass by pass.
3. The window closed and the program started again (--restarts times): time from the start to
   the table back (every track counted), and to Process enabled, with the gaps between frames
   meanwhile; the page's own time since it began loading, and its marks of the restore
   (asked, reply received, reply read, list adopted).
4. With --focus N: every track processed (Process pressed; timed until the saved session holds
   every track processed and the page has been quiet for a while), so that every output is in
   the destination; then N times: the page at rest for 10 s (the run's floor), the window's
   `focus` event (what an alt-tab fires) dispatched, and until the page has neither sent nor
   read anything for 2 s and Process no longer waits for plans: the commands it sent by name
   (each message the bridge posts, recorded as it goes out), the time to settle (to the last
   message sent or answer read), the gaps between frames and the long frames with what ran in
   them.

Figures are printed and written to <out>/library_scale_bench.json; the machine's load is recorded
with them. Everything started is stopped by PID (the harness's Profile and Launch)."""

import argparse
import json
import math
import os
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402

RATE = 22050

FRAME_RECORDER = """
const expected = arguments[0];
if (window.__bench) return;
const bench = { frames: [], rendered: [], stalls: [], calls: [], readyAt: null, backAt: null, watching: false };
window.__bench = bench;
// The first task after each frame's callbacks: roughly when the frame's style, layout and
// paint were done, so that a long gap splits into the work before the frame and the frame's own.
const afterFrame = new MessageChannel();
afterFrame.port1.onmessage = () => bench.rendered.push(performance.now());
// A task every few milliseconds: a late one shows the page's thread held (script, a collection,
// or the web view's own work) from one to the next.
let probedAt = performance.now();
const probe = () => {
  const now = performance.now();
  if (now - probedAt > 30) bench.stalls.push([probedAt, now]);
  probedAt = now;
  setTimeout(probe, 0);
};
setTimeout(probe, 0);
const processReady = () => {
  const button = document.querySelector('button.primary-action');
  return !!button && !button.disabled && button.textContent.trim() === `Process (${expected})`;
};
const tableBack = () => {
  const pill = document.querySelector('.track-count-pill');
  return !!pill && pill.textContent.trim() === `${expected}/${expected}` &&
    !!document.querySelector('tr.track-row');
};
const frame = (time) => {
  bench.frames.push(time);
  afterFrame.port2.postMessage(null);
  if (bench.backAt === null && tableBack()) bench.backAt = time;
  if (bench.watching && bench.readyAt === null && processReady()) bench.readyAt = time;
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
// The page's command traffic: each call's JSON as it goes out, and every large reply as it is
// read, with the time the page spent on it.
const stringify = JSON.stringify;
const parse = JSON.parse;
JSON.stringify = function (value, replacer, space) {
  const begun = performance.now();
  const text = stringify.call(JSON, value, replacer, space);
  if (value && value.kind === 'invoke') {
    bench.calls.push({ name: value.name, at: begun, ms: performance.now() - begun, bytes: text.length });
  }
  return text;
};
JSON.parse = function (text, reviver) {
  const begun = performance.now();
  const value = parse.call(JSON, text, reviver);
  if (typeof text === 'string' && text.length > 65536) {
    bench.calls.push({ name: 'reply', at: begun, ms: performance.now() - begun, bytes: text.length });
  }
  return value;
};
"""

DROP = """
window.__bench.frames.length = 0;
window.__bench.rendered.length = 0;
window.__bench.stalls.length = 0;
window.__bench.calls.length = 0;
window.__bench.watching = true;
window.__bench.droppedAt = performance.now();
window.__CORVANTIS__.__emit('corvantis://drag-drop', {paths: [arguments[0]], position: {x: 600, y: 400}},
  window.__CORVANTIS__.windowLabel);
return window.__bench.droppedAt;
"""

# One pass through a scrolling element, one step per frame: the frame times.
SCROLL_PASS = """
const [selector, done] = arguments;
const element = document.querySelector(selector);
if (!element) { done(null); return; }
element.scrollTop = 0;
const times = [];
let last = null;
const step = () => Math.max(1, element.clientHeight);
const frame = (time) => {
  if (last !== null) times.push(time - last);
  last = time;
  if (element.scrollTop + element.clientHeight >= element.scrollHeight - 1) { done(times); return; }
  element.scrollTop += step();
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""

# As many static rows of text as the table has, in an overlay over the table's own place.
STATIC_ROWS = """
const [count, rowHeight] = arguments;
const table = document.querySelector('.track-table-container');
const box = table.getBoundingClientRect();
const overlay = document.createElement('div');
overlay.id = 'bench-static-rows';
Object.assign(overlay.style, { position: 'fixed', left: box.left + 'px', top: box.top + 'px',
  width: box.width + 'px', height: box.height + 'px', overflow: 'auto', background: '#fff',
  zIndex: 100000 });
const rows = [];
for (let i = 0; i < count; i++) {
  const cells = [];
  for (let c = 0; c < 10; c++) cells.push(`<td>row ${i} cell ${c} text</td>`);
  rows.push(`<tr style="height:${rowHeight}px">${cells.join('')}</tr>`);
}
overlay.innerHTML = `<table style="width:100%;border-collapse:collapse"><tbody>${rows.join('')}</tbody></table>`;
document.body.appendChild(overlay);
"""


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def make_library(folder, count):
    """`count` distinct one-second WAV files: one tone, each file's first samples its own."""
    os.makedirs(folder, exist_ok=True)
    existing = [n for n in os.listdir(folder) if n.endswith(".wav")]
    if len(existing) == count:
        return
    samples = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / RATE)))
                       for i in range(RATE))
    header = (b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " +
              struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16) + b"data" + struct.pack("<I", len(samples)))
    for i in range(count):
        body = bytearray(samples)
        body[0:8] = struct.pack("<q", i)  # distinct content, so distinct fingerprints
        with open(os.path.join(folder, f"track_{i:05d}.wav"), "wb") as f:
            f.write(header + body)


def percentile(values, share):
    if not values:
        return None
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def frame_figures(frames):
    gaps = [b - a for a, b in zip(frames, frames[1:])]
    return {
        "frames": len(frames),
        "max_gap_ms": round(max(gaps), 1) if gaps else None,
        "p99_gap_ms": round(percentile(gaps, 0.99), 1) if gaps else None,
        "p95_gap_ms": round(percentile(gaps, 0.95), 1) if gaps else None,
        "gaps_over_100_ms": sum(1 for g in gaps if g > 100),
        "gaps_over_50_ms": sum(1 for g in gaps if g > 50),
    }


LONG_FRAME_MS = 100.0
PAGE_CSS_TEXT = ""


def long_frames(frames, calls, threshold=None, shown=15, rendered=(), stalls=(), entries=(), since=0.0):
    """The longest gaps, each with the command traffic the page serialised inside it, the time
    the frame that ended it took to render (its callbacks to the next task), the stalls of the
    page's thread and the page's own marks and measures (ms since the drop) within it."""
    threshold = LONG_FRAME_MS if threshold is None else threshold
    found = []
    for a, b in zip(frames, frames[1:]):
        if b - a <= threshold:
            continue
        inside = [c for c in calls if a - 1 <= c["at"] <= b]
        traffic = sum(c["ms"] for c in inside)
        after = next((r for r in rendered if r >= b), None)
        found.append({
            "at_ms": round(a, 1), "since_drop_ms": round(a - since), "gap_ms": round(b - a, 1),
            "json_ms": round(traffic, 1),
            "calls": sorted({f'{c["name"]} ({c["bytes"] // 1024} KiB, {c["ms"]:.0f} ms)' for c in inside
                             if c["ms"] >= 1 or c["bytes"] > 65536})[:8],
            "render_after_ms": round(after - b, 1) if after is not None else None,
            "stalls": [[round(s - a), round(e - s)] for s, e in stalls if e >= a and s <= b],
            "page_entries": [f'{e["name"]} @{round(e["start"] - a)} {round(e["ms"])} ms'
                             for e in entries if a - 5 <= e["start"] + e["ms"] and e["start"] <= b][:25],
        })
    return sorted(found, key=lambda g: -g["gap_ms"])[:shown]


def traffic_summary(calls):
    by_name = {}
    for c in calls:
        entry = by_name.setdefault(c["name"], {"count": 0, "ms": 0.0, "max_ms": 0.0, "max_kib": 0})
        entry["count"] += 1
        entry["ms"] += c["ms"]
        entry["max_ms"] = max(entry["max_ms"], c["ms"])
        entry["max_kib"] = max(entry["max_kib"], c["bytes"] // 1024)
    return {k: {**v, "ms": round(v["ms"], 1), "max_ms": round(v["max_ms"], 1)} for k, v in by_name.items()}


# The page's marks and measures since the drop (start and length, ms).
PAGE_ENTRIES = """
return performance.getEntries()
  .filter((e) => (e.entryType === 'mark' || e.entryType === 'measure') && e.startTime >= arguments[0])
  .map((e) => ({ name: e.name, start: e.startTime, ms: e.duration }));
"""


def bench_value(app, key):
    return app.driver.execute_script("return window.__bench ? window.__bench[arguments[0]] : null", key)


def saved_stages(profile):
    try:
        return {row["stage"]: row["n"] for row in
                profile.query("SELECT stage, count(*) AS n FROM active_session_tracks GROUP BY stage")}
    except Exception:  # the table may not exist yet
        return {}


PAGE_CSS = """
const style = document.createElement('style');
style.textContent = arguments[0];
document.head.appendChild(style);
"""


def measure_import(profile, app, folder, count, timeout):
    if PAGE_CSS_TEXT:
        app.driver.execute_script(PAGE_CSS, PAGE_CSS_TEXT)
    app.driver.execute_script(FRAME_RECORDER, count)
    begun = time.monotonic()
    dropped_at = app.driver.execute_script(DROP, folder)
    ready_at = harness.wait_until(lambda: bench_value(app, "readyAt"), timeout, interval=0.25)
    wall = time.monotonic() - begun
    frames = bench_value(app, "frames") or []
    calls = bench_value(app, "calls") or []
    rendered = bench_value(app, "rendered") or []
    stalls = bench_value(app, "stalls") or []
    entries = app.driver.execute_script(PAGE_ENTRIES, dropped_at) or []
    if ready_at:
        frames = [f for f in frames if f <= ready_at]
    stages = harness.wait_until(lambda: (lambda s: s if s.get("Ready") == count else None)(saved_stages(profile)),
                                120, interval=0.5) or saved_stages(profile)
    return {
        "drop_to_all_ready_s": round((ready_at - dropped_at) / 1000, 2) if ready_at else None,
        "wall_s": round(wall, 2),
        "saved_stages": stages,
        "frame_gaps": frame_figures(frames),
        "long_frames": long_frames(frames, calls, rendered=rendered, stalls=stalls, entries=entries,
                                   since=dropped_at),
        "traffic": traffic_summary(calls),
        "raw": {"dropped_at": dropped_at, "frames": frames, "rendered": rendered, "stalls": stalls,
                "entries": entries},
    }


def measure_scroll(app, count, passes=1):
    """The table and the static rows scrolled in turns, `passes` times each: the frames of
    all passes of each, and the ratio of their 95th percentiles per pass (the web view's
    speed drifts with the machine, so the two are compared pass by pass)."""
    app.driver.set_script_timeout(600)

    def figures(times):
        return {"frames": len(times), "p95_ms": round(percentile(times, 0.95), 1),
                "p50_ms": round(percentile(times, 0.5), 1), "max_ms": round(max(times), 1)} if times else None

    table, static, ratios = [], [], []
    for _ in range(passes):
        table_pass = app.driver.execute_async_script(SCROLL_PASS, ".track-table-container") or []
        app.driver.execute_script(STATIC_ROWS, count, 48)
        static_pass = app.driver.execute_async_script(SCROLL_PASS, "#bench-static-rows") or []
        app.driver.execute_script("document.getElementById('bench-static-rows').remove()")
        table += table_pass
        static += static_pass
        if table_pass and static_pass:
            ratios.append(round(percentile(table_pass, 0.95) / percentile(static_pass, 0.95), 2))
    table_figures, static_figures = figures(table), figures(static)
    ratio = (round(table_figures["p95_ms"] / static_figures["p95_ms"], 2)
             if table_figures and static_figures else None)
    return {"table": table_figures, "static_rows": static_figures, "p95_ratio": ratio,
            "p95_ratio_per_pass": ratios,
            "p95_ratio_median": round(percentile(ratios, 0.5), 2) if ratios else None}


# One more restore, called from the page as the page calls it: its round trip (back end,
# bridge and the reply's JSON) and the reply's size.
RESTORE_CALL = """
const done = arguments[0];
const begun = performance.now();
window.__CORVANTIS__.invoke('get_saved_library_session', {}).then(
  (tracks) => done({ ms: performance.now() - begun, tracks: tracks.length,
                     kib: Math.round(JSON.stringify(tracks).length / 1024) }),
  (error) => done({ error: String(error) }));
"""

# The page's own marks of the restore (asked, received, read, adopted), ms since it began loading.
RESTORE_MARKS = """
return performance.getEntriesByType('mark')
  .filter((m) => m.name.startsWith('get_saved_library_session ') || m.name === 'saved library adopted')
  .map((m) => [m.name, Math.round(m.startTime)]);
"""

PAGE_LOADED = """
const entry = performance.getEntriesByType('navigation')[0];
return entry ? entry.domContentLoadedEventEnd : null;
"""


def measure_restart(profile, app, count, timeout):
    status, seconds = app.close()
    app.stop()
    begun = time.monotonic()
    again = profile.launch()
    launched = time.monotonic() - begun
    again.driver.execute_script(FRAME_RECORDER, count)
    back = harness.wait_until(lambda: bench_value(again, "backAt"), timeout, interval=0.05)
    back_wall = time.monotonic() - begun
    again.driver.execute_script("window.__bench.watching = true")
    ready = harness.wait_until(lambda: bench_value(again, "readyAt"), timeout, interval=0.05)
    ready_wall = time.monotonic() - begun
    frames = bench_value(again, "frames") or []
    if ready:
        frames = [f for f in frames if f <= ready]
    page_loaded = again.driver.execute_script(PAGE_LOADED)
    restore_marks = dict(again.driver.execute_script(RESTORE_MARKS) or [])
    call = again.driver.execute_async_script(RESTORE_CALL)
    return again, {
        "close_status": status, "close_s": round(seconds, 2),
        "start_to_page_s": round(launched, 2),
        "start_to_table_back_s": round(back_wall, 2) if back else None,
        "page_time_to_table_back_s": round(back / 1000, 2) if back else None,
        "start_to_process_enabled_s": round(ready_wall, 2) if ready else None,
        "page_time_to_dom_loaded_s": round(page_loaded / 1000, 2) if page_loaded else None,
        "frame_gaps_to_process_enabled": frame_figures(frames),
        "page_restore_marks_ms": restore_marks,
        "restore_call_from_page": ({"round_trip_s": round(call["ms"] / 1000, 2), "tracks": call["tracks"],
                                    "reply_kib": call["kib"]} if "ms" in call else call),
    }


# The page's commands as they go out: the handler the shell's bridge posts to, wrapped. A long
# message goes in pieces, the first of which names its command; a piece that follows it and a
# piece of a long reply taken are traffic, not commands. And when an answer was last read: the
# bridge reads each reply envelope with JSON.parse (a whole list's reply is marked "received").
MESSAGE_RECORDER = """
if (window.__benchMessages) return;
const answers = window.__benchAnswers = { lastAt: null };
const parse = JSON.parse;
JSON.parse = function (text, reviver) {
  if (typeof text === 'string' && text.startsWith('{"ok":')) answers.lastAt = performance.now();
  return parse.call(JSON, text, reviver);
};
const handler = window.webkit.messageHandlers.corvantis;
const send = handler.postMessage;
const log = [];
window.__benchMessages = log;
const invoke = /^\\{"kind":"invoke","name":"([^"]*)"/;
const firstPiece = /^\\{"kind":"request_piece","call":\\d+,"index":0,/;
handler.postMessage = function (message) {
  const pieceHead = message.startsWith('{"kind":"request_piece"') ? message.indexOf('\\n') : -1;
  const head = pieceHead < 0 || firstPiece.test(message) ? invoke.exec(message.slice(pieceHead + 1, pieceHead + 200)) : null;
  log.push([head ? head[1] : '', performance.now()]);
  return send.call(this, message);
};
"""

FOCUS = """
const bench = window.__bench;
for (const list of [bench.frames, bench.rendered, bench.stalls, bench.calls, window.__benchMessages]) list.length = 0;
const at = performance.now();
window.dispatchEvent(new Event('focus'));
return at;
"""

# When the page last sent a message and last read an answer, and whether Process says it waits
# for plans.
TRAFFIC = """
const messages = window.__benchMessages;
const received = performance.getEntriesByType('mark').filter((mark) => / (received|read)$/.test(mark.name));
const button = document.querySelector('button.primary-action');
return { now: performance.now(), planning: !!button && button.textContent.includes('Planning'),
         times: [messages.length > 0 ? messages[messages.length - 1][1] : null, window.__benchAnswers.lastAt,
                 received.length > 0 ? received[received.length - 1].startTime : null] };
"""

# The commands sent since the log was emptied, by name, and the messages posted in all.
COMMAND_TALLY = """
const counts = {};
for (const [name] of window.__benchMessages) if (name) counts[name] = (counts[name] || 0) + 1;
return { commands: counts, messages: window.__benchMessages.length };
"""

QUIET_S = 2.0
FOCUS_IDLE_S = 10.0


def processed_count(profile):
    stages = saved_stages(profile)
    return stages.get("Completed", 0) + stages.get("CompletedWithWarnings", 0)


def quiet_since(app, since):
    """Once the page has neither sent nor read anything for QUIET_S seconds, and Process does not
    wait for plans: when it last did (page time); None while it is still busy."""
    traffic = app.driver.execute_script(TRAFFIC)
    last = max(at for at in (since, *traffic["times"]) if at is not None)
    return last if not traffic["planning"] and traffic["now"] - last >= QUIET_S * 1000 else None


def process_all(profile, app, count, timeout):
    """Process pressed with every track listed: until every track is stored processed and the page is quiet."""
    app.driver.execute_script(MESSAGE_RECORDER)
    begun = time.monotonic()
    pressed_at = app.driver.execute_script("""
const button = document.querySelector('button.primary-action');
button.click();
return performance.now();""")
    harness.wait_until(lambda: processed_count(profile) == count, timeout, interval=1.0)
    harness.wait_until(lambda: quiet_since(app, pressed_at), timeout, interval=0.25)
    return {"press_to_all_processed_s": round(time.monotonic() - begun, 1), "saved_stages": saved_stages(profile)}


def measure_focus(profile, app, count, timeout):
    app.driver.execute_script(FRAME_RECORDER, count)
    app.driver.execute_script(MESSAGE_RECORDER)
    idle_from = app.driver.execute_script("return performance.now()")
    time.sleep(FOCUS_IDLE_S)
    idle = frame_figures([f for f in (bench_value(app, "frames") or []) if f >= idle_from])
    focus_at = app.driver.execute_script(FOCUS)
    settled_at = harness.wait_until(lambda: quiet_since(app, focus_at), timeout, interval=0.25)
    frames = [f for f in (bench_value(app, "frames") or []) if f <= (settled_at or math.inf)]
    tally = app.driver.execute_script(COMMAND_TALLY)
    commands = tally["commands"]
    entries = app.driver.execute_script(PAGE_ENTRIES, focus_at) or []
    return {
        "idle_10_s_before": idle,
        "settle_s": round((settled_at - focus_at) / 1000, 2) if settled_at else None,
        "commands_sent": sum(commands.values()),
        "commands": dict(sorted(commands.items(), key=lambda item: -item[1])),
        "messages_posted": tally["messages"],
        "frame_gaps": frame_figures(frames),
        "long_frames": long_frames(frames, bench_value(app, "calls") or [], rendered=bench_value(app, "rendered") or [],
                                   stalls=bench_value(app, "stalls") or [], entries=entries, since=focus_at),
        "processed_after": processed_count(profile),
        "load": load_average(),
    }


def run_program(index, program, folder, count, timeout, restarts, scroll_passes=1, focus_runs=0):
    harness.APP = os.path.abspath(program)
    profile = harness.Profile(f"scale-{index}")
    figures = {"program": program, "load_before": load_average()}
    try:
        app = profile.launch()
        figures["import"] = measure_import(profile, app, folder, count, timeout)
        figures["load_after_import"] = load_average()
        figures["scroll"] = measure_scroll(app, count, scroll_passes)
        for turn in range(1, restarts + 1):
            print(f"restart {turn}", flush=True)
            key = "restart" if turn == 1 else f"restart_{turn}"
            app, figures[key] = measure_restart(profile, app, count, timeout)
            figures[f"load_after_{key}"] = load_average()
        if focus_runs > 0:
            print("processing every track", flush=True)
            figures["process_all"] = process_all(profile, app, count, timeout)
            figures["focus"] = []
            for turn in range(1, focus_runs + 1):
                print(f"focus {turn}", flush=True)
                figures["focus"].append(measure_focus(profile, app, count, timeout))
        app.close()
    finally:
        profile.close()
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+", help="corvantis executables, measured in turn")
    parser.add_argument("--out", required=True, help="folder for logs and the figures")
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--folder", help="where the WAV files are (generated when missing)")
    parser.add_argument("--timeout", type=float, default=900.0, help="bound of each wait, seconds")
    parser.add_argument("--long-frame-ms", type=float, default=100.0,
                        help="gaps longer than this are listed with what ran in them")
    parser.add_argument("--page-css", help="a style sheet added to the page before the import (experiments: what a "
                        "redraw costs without a given effect)")
    parser.add_argument("--restarts", type=int, default=1, help="restarts measured after the import")
    parser.add_argument("--scroll-passes", type=int, default=1,
                        help="passes of the table and the static rows, in turns")
    parser.add_argument("--focus", type=int, default=0,
                        help="every track processed, then this many focus events of the window measured")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    harness.OUT_DIR = os.path.abspath(args.out)
    global LONG_FRAME_MS, PAGE_CSS_TEXT
    LONG_FRAME_MS = args.long_frame_ms
    PAGE_CSS_TEXT = args.page_css or ""
    folder = args.folder or os.path.join(tempfile.gettempdir(), f"corvantis-scale-{args.files}")
    started = time.monotonic()
    make_library(folder, args.files)
    print(f"{args.files} files in {folder} ({time.monotonic() - started:.1f} s); load {load_average()}",
          flush=True)
    results = {"files": args.files, "folder": folder, "cores": os.cpu_count(), "runs": []}
    for index, program in enumerate(args.programs):
        print(f"== {program}", flush=True)
        figures = run_program(index, program, folder, args.files, args.timeout, args.restarts,
                              args.scroll_passes, args.focus)
        results["runs"].append(figures)
        print(json.dumps(figures, indent=2), flush=True)
    with open(os.path.join(args.out, "library_scale_bench.json"), "w") as f:
        json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A long session against the real window, for a program built with the sanitizers: a library
of a few hundred generated tracks (WAV, FLAC, and MP3s with a front cover) dropped on the window,
then rounds of a batch in Match Target mode at -14, -12 and -9 LUFS in turn, each into a folder
of its own. While each batch runs, rows are clicked open in the inspector at random, its
waveform switched between before and after, the comparison opened and closed, the Audit and the
Mixer shown and left, and once per round the page is reloaded in the middle of the batch (the
rest is started again after it). The program must stay up through every round and close with
status 0, and its standard error must hold no sanitizer report, no allocator panic and no GLib
critical warning.

    xvfb-run -a -s "-screen 0 1440x1024x24" /usr/bin/python3 apps/desktop/e2e/shell_stress.py \\
        <corvantis> <output folder> [--tracks 200] [--rounds 3] [--seed 1]

scripts/stress-shell.sh builds the sanitizer program and runs this with the sanitizers' settings.
Prints one line per round and a closing line "N passed, N failed" (one check per round plus the
closing checks)."""

import argparse
import json
import os
import random
import re
import sys
import time

import harness
from harness import wait_until
from selenium.webdriver.common.by import By

# What in the program's standard error means its memory or its objects were misused.
FAULT_PATTERNS = [
    ("sanitizer report", re.compile(r"ERROR: (Address|Leak|Thread|Memory)Sanitizer|SUMMARY: \w+Sanitizer")),
    ("undefined behaviour", re.compile(r"runtime error: ")),
    ("allocator panic", re.compile(r"pas panic|bmalloc|Alloc bit not set")),
    ("GLib critical", re.compile(r"-CRITICAL \*\*")),
]

BATCH_RUNNING = "return !!document.querySelector('.batch-actions .cancel-action')"
PROCESS_NOTE = "const n = document.getElementById('process-note'); return n ? n.innerText : ''"
PROCESS_BUTTON = """
const button = document.querySelector('.batch-actions .primary-action');
return button && { text: button.innerText.trim(), enabled: !button.disabled };
"""
VISIBLE_TITLES = "return document.querySelectorAll('tr.track-row td.cell-title').length"
INSPECTOR_PATH = """
const p = document.querySelector('aside.track-details-sidebar .inspector-path');
return p ? p.textContent : null;
"""
# Clicks the first enabled button among those of a CSS selector whose text is one of the given
# ones (any text when none is given); answers whether one was clicked.
CLICK_BUTTON = """
const [selector, texts] = arguments;
const button = Array.from(document.querySelectorAll(selector)).find((b) => !b.disabled
  && (texts.length === 0 || texts.includes(b.textContent.trim())));
if (!button) return false;
button.scrollIntoView({ block: 'nearest' });
button.click();
return true;
"""
DROP = """
window.__CORVANTIS__.__emit('corvantis://drag-drop', {paths: [arguments[0]], position: {x: 600, y: 400}},
  window.__CORVANTIS__.windowLabel);
"""
READY_COUNT = "return document.querySelectorAll('tr.track-row .badge-ready-symbol').length"


def make_tracks(folder, count, rng):
    """`count` tracks of 8 to 30 s: tones and noise over a beat, as WAV, FLAC and MP3 (every
    fourth an MP3, every third of those with a front cover), each with content of its own."""
    os.makedirs(folder, exist_ok=True)
    cover = os.path.join(folder, ".cover.png")
    harness.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x406080:s=64x64", "-frames:v", "1",
                 cover])
    paths = []
    for index in range(count):
        seconds = rng.randint(8, 30)
        tone = rng.choice([55, 110, 220, 330, 440, 880])
        gain = rng.uniform(-24, -3)
        kind = "mp3" if index % 4 == 3 else ("flac" if index % 7 == 5 else "wav")
        wav = os.path.join(folder, f"track_{index:04d}.wav")
        harness.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(seconds), "sine", str(tone),
                     "pinknoise", "tremolo", str(rng.choice([1, 2, 4])), "60", "gain", f"{gain:.2f}"])
        if kind == "wav":
            paths.append(wav)
            continue
        out = wav[:-3] + kind
        if kind == "flac":
            harness.run(["ffmpeg", "-v", "error", "-y", "-i", wav, out])
        elif index % 3 == 0:
            harness.run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-i", cover, "-map", "0:a", "-map", "1:v",
                         "-c:a", "libmp3lame", "-b:a", "192k", "-c:v", "png", "-id3v2_version", "3",
                         "-metadata", f"title=Stress {index}", "-metadata:s:v", "comment=Cover (front)",
                         "-disposition:v", "attached_pic", out])
        else:
            harness.run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "160k", out])
        os.remove(wav)
        paths.append(out)
    os.remove(cover)
    return paths


class Session:
    """The program and what the rounds do to it."""

    def __init__(self, profile, rng, tracks):
        self.profile = profile
        self.rng = rng
        self.tracks = tracks
        self.app = profile.launch()
        self.counts = {}

    def script(self, text, *args):
        return self.app.driver.execute_script(text, *args)

    def count(self, what):
        self.counts[what] = self.counts.get(what, 0) + 1

    def click(self, selector, *texts):
        return bool(self.script(CLICK_BUTTON, selector, list(texts)))

    def wait_mounted(self):
        return wait_until(lambda: self.script("return !!document.querySelector('header')"), 120)

    def import_library(self, folder):
        self.script(DROP, folder)
        if not wait_until(lambda: self.script(READY_COUNT) > 0 and self.process_count() == self.tracks, 1800, 1.0):
            raise AssertionError(f"the library did not reach {self.tracks} processable tracks: "
                                 f"{self.script(PROCESS_BUTTON)}")

    def process_count(self):
        button = self.script(PROCESS_BUTTON)
        match = re.match(r"Process \((\d+)\)", (button or {}).get("text", ""))
        return int(match.group(1)) if match and button["enabled"] else 0

    def start_batch(self, destination):
        """Starts a batch of what is left: Process when it offers tracks, else the Audit's retry of
        the failed and cancelled ones; answers whether a batch ran (it may be over already)."""
        if self.script(BATCH_RUNNING):
            return True
        written = self.outputs(destination)
        if wait_until(lambda: self.process_count() > 0, 30, 0.5):
            self.click(".batch-actions .primary-action")
        elif self.click("nav[aria-label='Main navigation'] button", "Audit"):
            retried = wait_until(lambda: self.click("button", *[f"Retry All Failed ({n})"
                                                                 for n in range(1, self.tracks + 1)]), 10, 0.5)
            self.click("nav[aria-label='Main navigation'] button", "Library")
            if not retried:
                return False
            self.count("retry of the rest")
        if wait_until(lambda: self.script(BATCH_RUNNING) or self.outputs(destination) > written, 60, 0.25):
            return True
        self.app.screenshot(f"shell_stress_no_batch_{int(time.monotonic())}.png")
        print(f"no batch started: {self.script(PROCESS_BUTTON)} {self.script(PROCESS_NOTE)!r}", flush=True)
        return False

    # ---- what a user does while the batch runs -----------------------------------------

    def open_row(self):
        rows = self.app.driver.find_elements(By.CSS_SELECTOR, "tr.track-row td.cell-title")
        if not rows:
            return
        row = self.rng.choice(rows)
        try:
            self.script("arguments[0].scrollIntoView({block: 'center'})", row)
            row.click()
        except Exception:  # the row was redrawn meanwhile (virtual rows)
            return
        self.count("row opened")
        if wait_until(lambda: self.script(INSPECTOR_PATH), 30, 0.1):
            self.count("inspector shown")

    def waveform(self):
        if self.click(".inline-waveform .waveform-button", self.rng.choice(["After", "Before", "Fit amplitude",
                                                                             "Reset amplitude"])):
            self.count("waveform switched")

    def comparison(self):
        if self.click(".inspector-compare") or self.click(".inline-waveform .waveform-button", "Expand comparison"):
            self.count("comparison opened")
            time.sleep(self.rng.uniform(0.2, 1.5))  # looked at for a while, as a user would
            self.script("document.activeElement && document.activeElement.dispatchEvent("
                        "new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")

    def other_screen(self):
        screen = self.rng.choice(["Audit", "Mixer Preview"])
        if self.click("nav[aria-label='Main navigation'] button", screen):
            self.count(f"{screen} shown")
            time.sleep(self.rng.uniform(0.2, 2.0))
            self.click("nav[aria-label='Main navigation'] button", "Library")

    def reload(self):
        self.script("location.reload()")
        time.sleep(0.5)
        self.wait_mounted()
        self.count("reload")

    def act(self):
        self.rng.choice([self.open_row, self.open_row, self.open_row, self.waveform, self.comparison,
                         self.other_screen])()

    # ---- one round ----------------------------------------------------------------------

    def round(self, number, destination, target, round_seconds):
        """One batch into `destination`, with the clicks and one reload in its course; answers
        how many outputs it wrote."""
        os.makedirs(destination, exist_ok=True)
        self.script("localStorage.setItem('corvantis_destination_dir', arguments[0])", destination)
        self.reload()
        # The switches take a change once the restored library is in.
        if not wait_until(lambda: self.click("[aria-label='Processing algorithm'] button", "Match Target"), 300, 0.5):
            raise AssertionError("no Match Target switch")
        wait_until(lambda: self.click(".target-presets button", target), 60, 0.5)
        # The library is planned for the new settings and the new folder before the batch.
        wait_until(lambda: self.process_count() == self.tracks, 300, 0.5)
        begun = time.monotonic()
        reloaded = False
        while time.monotonic() - begun < round_seconds:
            if not self.app.running():
                raise AssertionError(f"the program ended in round {number}")
            if not self.script(BATCH_RUNNING) and not self.start_batch(destination):
                break  # nothing left to process
            written = self.outputs(destination)
            if not reloaded and written >= self.tracks // 3:
                reloaded = True
                self.reload()
                continue
            self.act()
            time.sleep(self.rng.uniform(0.05, 0.6))
        return self.outputs(destination)

    def outputs(self, destination):
        return len([r for r in self.profile.query("SELECT output_path FROM converted_outputs")
                    if os.path.dirname(r["output_path"]) == destination])


def faults_in(log_path):
    """The lines of the program's standard error that tell of a fault, by kind."""
    try:
        with open(log_path, errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return {}
    found = {}
    for name, pattern in FAULT_PATTERNS:
        hits = [line for line in lines if pattern.search(line)]
        if hits:
            found[name] = hits[:5]
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("out")
    parser.add_argument("--tracks", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--round-seconds", type=float, default=1800.0, help="bound of one round")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    harness.APP = os.path.abspath(args.program)
    harness.OUT_DIR = os.path.abspath(args.out)
    rng = random.Random(args.seed)
    profile = harness.Profile("shell_stress")
    results = {"tracks": args.tracks, "seed": args.seed, "rounds": []}
    passed = failed = 0

    def check(name, ok, detail=""):
        nonlocal passed, failed
        passed, failed = passed + bool(ok), failed + (not ok)
        print(("PASS " if ok else "FAIL ") + name + ("" if ok else f": {detail}"), flush=True)

    try:
        library = os.path.join(profile.workdir, "library")
        begun = time.monotonic()
        make_tracks(library, args.tracks, rng)
        print(f"{args.tracks} tracks made in {time.monotonic() - begun:.0f} s", flush=True)
        session = Session(profile, rng, args.tracks)
        begun = time.monotonic()
        session.import_library(library)
        print(f"imported and planned in {time.monotonic() - begun:.0f} s", flush=True)
        for number in range(1, args.rounds + 1):
            begun = time.monotonic()
            destination = os.path.join(profile.dirs["home"], f"Round {number}")
            target = ["-14.0", "-12.0", "-9.0"][(number - 1) % 3]
            written = session.round(number, destination, target, args.round_seconds)
            seconds = time.monotonic() - begun
            results["rounds"].append({"round": number, "outputs": written, "seconds": round(seconds),
                                      "actions": dict(session.counts)})
            print(f"round {number}: {written} of {args.tracks} written in {seconds:.0f} s; "
                  f"{json.dumps(session.counts)}", flush=True)
            check(f"round {number}: the program is up and no fault was reported",
                  session.app.running() and not faults_in(profile.app_log), faults_in(profile.app_log))
            session.counts = {}
        status, _ = session.app.close()
        check("the program closes with status 0", status == 0, status)
    except Exception as error:  # reported as a failure with the program's log below
        check("the session ran to its end", False, repr(error))
    finally:
        faults = faults_in(profile.app_log)
        results["faults"] = faults
        check("no fault in the program's standard error", not faults, json.dumps(faults, indent=1))
        profile.close()
        with open(os.path.join(args.out, "shell_stress.json"), "w") as f:
            json.dump(results, f, indent=2)
    print(f"{passed} passed, {failed} failed", flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The mixer preview in the real application: a folder made at test time (a stereo sine as WAV,
MP3, M4A and AIFF) dropped on the window as the shell delivers a drop, the WAV processed, every
track put on a deck and played through WebKitGTK's media and Web Audio; the deck meters read
against the files' own levels, raw and normalized; the AIFF deck unsupported; the processed deck
switched between its source and its output while it plays. Then files dragged from the desktop
(the X drag-and-drop protocol, as a file manager does it) onto the add tile and onto deck 2's
strip: a new deck, deck 2 replaced and playing, both files in the library."""

import os
import re
import subprocess
import unittest

import harness
from desktop_env import drop_files
from harness import run, wait_until
from selenium.webdriver.common.by import By
from Xlib import display

IMPORT_SECONDS = 240
BATCH_SECONDS = 300
LEVEL_SECONDS = 60
TONE_DB = -18.0
NAMES = ("tone_wav.wav", "tone_mp3.mp3", "tone_m4a.m4a", "tone_aiff.aiff")
UNSUPPORTED = "Format preview is not supported natively in WebView; DSP analysis & batch processing are unaffected."

ROWS = """
return Array.from(document.querySelectorAll('tr.track-row')).map((row) => {
  const box = row.querySelector('input[type=checkbox]');
  const badge = row.querySelector('.cell-status .badge');
  return {
    name: box ? box.getAttribute('aria-label').replace(/^Select /, '') : '',
    checked: box ? box.checked : false,
    status: badge ? (badge.getAttribute('aria-label') || badge.innerText.trim()) : '',
  };
});
"""

# Per strip: title, peak readout, audio badge's tooltip and colour, play button text.
STRIPS = """
return Array.from(document.querySelectorAll('.mixer-channel-strip')).map((strip) => {
  const badge = strip.querySelector('[data-testid^="deck-type-"]');
  return {
    id: strip.id,
    title: strip.querySelector('[data-testid="strip-title"]').textContent,
    peak: strip.querySelector('[data-testid^="peak-readout-"]').textContent,
    badgeTitle: badge.getAttribute('title'),
    amber: badge.className.includes('amber'),
    playing: strip.querySelector('button[aria-label="Pause deck"]') !== null,
  };
});
"""


# Scrolls an element into view; answers the page's device pixel ratio (null while there is no
# such element). Its box is read once the page is still (Launch.settled).
INTO_VIEW = """
const element = document.querySelector(arguments[0]);
if (!element) return null;
element.scrollIntoView({block: 'nearest', inline: 'center'});
return window.devicePixelRatio;
"""


def window_origin(window_id):
    """Where the window's top-left corner is on the X screen (its web view fills it)."""
    x_display = display.Display()
    try:
        window = x_display.create_resource_object("window", window_id)
        origin = window.translate_coords(x_display.screen().root, 0, 0)
        return -origin.x, -origin.y
    finally:
        x_display.close()


def peak_of(path):
    """The file's sample peak in dBFS, as sox measures it."""
    text = subprocess.run(["sox", path, "-n", "stats"], capture_output=True, text=True, timeout=60, check=True).stderr
    return float(re.search(r"^Pk lev dB\s+(\S+)", text, re.M).group(1))


def readout(text):
    """The number of a peak readout such as '-18.0 dB'; None for '-∞ dB'."""
    match = re.match(r"^([+-]?\d+\.\d) dB$", text)
    return float(match.group(1)) if match else None


def preview_gain(lufs, true_peak, target, ceiling):
    """The mixer's assumed gain for an unprocessed track in the default mode (dynamics preserved)."""
    desired = round(target - lufs, 2)
    headroom = round(ceiling - true_peak, 2)
    return min(desired, headroom)


class MixerRoundTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("mixer_round")
        cls.folder = os.path.join(cls.profile.workdir, "mixer-set")
        os.makedirs(cls.folder)
        wav = harness.make_tone(os.path.join(cls.folder, NAMES[0]), seconds=30, gain_db=TONE_DB)
        run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "192k",
             os.path.join(cls.folder, NAMES[1])])
        run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "192k", os.path.join(cls.folder, NAMES[2])])
        run(["sox", wav, os.path.join(cls.folder, NAMES[3])])
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def rows(self):
        return self.app.driver.execute_script(ROWS)

    def strips(self):
        return {s["title"]: s for s in self.app.driver.execute_script(STRIPS)}

    def wait_for(self, probe, timeout, what):
        last = []

        def check():
            last[:] = [probe()]
            return last[0]

        if not wait_until(check, timeout, interval=0.25):
            self.fail(f"{what}: {last}")
        return last[0]

    def click_text(self, css, text):
        element = self.wait_for(lambda: [e for e in self.app.driver.find_elements(By.CSS_SELECTOR, css)
                                         if e.text.strip() == text], 60, f"no {css} reading {text!r}")[0]
        element.click()
        return element

    def levels_near(self, expected, what):
        """Waits until every deck in `expected` (title -> dB) shows its level within 0.5 dB."""
        def probe():
            strips = self.strips()
            shown = {title: readout(strips[title]["peak"]) for title in expected}
            ok = all(value is not None and abs(value - expected[title]) <= 0.5 for title, value in shown.items())
            return ok and shown
        return self.wait_for(probe, LEVEL_SECONDS, f"{what}: expected {expected}, strips {self.strips()}")

    def test_mixer_round(self):
        MixerRoundTest.app = app = self.profile.launch()
        target = float(self.wait_for(lambda: app.driver.find_elements(By.CSS_SELECTOR, ".target-value"), 60,
                                     "no target")[0].text.split()[0])
        ceiling = float(app.driver.find_element(By.CSS_SELECTOR, "select[aria-label='Peak Ceiling']")
                        .get_attribute("value"))

        # The folder dropped on the window, as the shell hands a drop to the page.
        app.driver.execute_script(
            "window.__CORVANTIS__.__emit('corvantis://drag-drop', {paths: [arguments[0]], position: {x: 600, y: 400}},"
            " window.__CORVANTIS__.windowLabel)", self.folder)
        self.wait_for(lambda: len(self.rows()) == 4 and all(r["status"] == "Ready" for r in self.rows()),
                      IMPORT_SECONDS, f"four rows did not reach Ready: {self.rows()}")

        # Only the WAV processed.
        for row in self.rows():
            if row["checked"] != (row["name"] == NAMES[0]):
                app.driver.find_element(By.CSS_SELECTOR, f"tr.track-row input[aria-label='Select {row['name']}']").click()
        process = self.wait_for(lambda: app.driver.find_elements(By.CSS_SELECTOR, "button.primary-action"), 60,
                                "no process button")[0]
        self.assertTrue(wait_until(lambda: process.is_enabled() and process.text.strip() == "Process (1)", 60),
                        process.text)
        process.click()
        self.wait_for(lambda: any(r["name"] == NAMES[0] and r["status"] == "Verified" for r in self.rows()),
                      BATCH_SECONDS, f"the WAV was not verified: {self.rows()}")
        output = self.profile.query("SELECT output_path FROM converted_outputs")[0]["output_path"]
        output_peak = peak_of(output)

        # Loudness of the unprocessed tracks, as the library holds them.
        saved = self.wait_for(lambda: [t for t in app.value("get_saved_library_session") if t.get("analysis")]
                              if len(app.value("get_saved_library_session")) == 4 else None, 60, "no saved library")
        analyses = {t["source"]["fileName"]: t["analysis"] for t in saved}

        # Every track on a deck, then Play All.
        self.click_text("header.app-header button, .header-nav button", "Mixer Preview")
        self.wait_for(lambda: app.driver.find_elements(By.CSS_SELECTOR, "[data-loader-track-id]"), 60, "no deck loader")
        for row in app.driver.find_elements(By.CSS_SELECTOR, "[data-loader-track-id]"):
            row.click()
        self.wait_for(lambda: len(self.strips()) == 4, 60, "four decks")
        self.click_text("button", "▶ Play All")

        def normalized_expected(name):
            a = analyses[name]
            lufs = a.get("representativeDjLufs") or a.get("integratedLufs")
            return min(TONE_DB + preview_gain(lufs, a.get("truePeakDbtp") or 0, target, ceiling), ceiling)

        expected = {"tone_wav": min(output_peak, ceiling), "tone_mp3": normalized_expected(NAMES[1]),
                    "tone_m4a": normalized_expected(NAMES[2])}
        shown = self.levels_near(expected, "normalized levels")
        strips = self.strips()
        self.assertTrue(all(strips[t]["playing"] and not strips[t]["amber"] for t in expected), strips)
        def aiff_marked():
            aiff = self.strips()["tone_aiff"]
            return aiff if aiff["amber"] else None

        aiff = self.wait_for(aiff_marked, 60, "the AIFF deck is not marked unsupported")
        self.assertEqual(aiff["badgeTitle"], UNSUPPORTED)
        self.assertEqual(aiff["peak"], "-∞ dB")
        app.screenshot("e2e_mixer_round_normalized.png")

        # Raw: every deck plays its source at the file's own level.
        self.click_text("button", "Raw")
        self.levels_near({"tone_wav": TONE_DB, "tone_mp3": TONE_DB, "tone_m4a": TONE_DB}, "raw levels")

        # The processed deck between its source and its output, playing throughout.
        strip = app.driver.find_element(By.ID, self.strips()["tone_wav"]["id"])
        # Four strips and the rails are wider than the window: the bay scrolls sideways.
        app.driver.execute_script("arguments[0].scrollIntoView({block: 'nearest', inline: 'center'})", strip)
        strip.find_element(By.CSS_SELECTOR, "button[aria-expanded]").click()
        self.wait_for(lambda: [b for b in strip.find_elements(By.TAG_NAME, "button") if b.text == "Converted"], 60,
                      "no audition switch")[0].click()
        self.levels_near({"tone_wav": expected["tone_wav"]}, "the processed deck on its output")
        self.assertTrue(self.strips()["tone_wav"]["playing"])
        self.wait_for(lambda: [b for b in strip.find_elements(By.TAG_NAME, "button") if b.text == "Original"], 60,
                      "no way back to the source")[0].click()
        self.levels_near({"tone_wav": TONE_DB}, "the processed deck back on its source")
        self.assertTrue(self.strips()["tone_wav"]["playing"])
        app.screenshot("e2e_mixer_round.png")
        print(f"shown normalized levels {shown}; expected {expected}", flush=True)

    def drop_on(self, app, selector, paths):
        """Drags `paths` from the desktop onto the element's centre, through the X server and the shell."""
        ratio = self.wait_for(lambda: app.driver.execute_script(INTO_VIEW, selector), 60, f"no {selector}")
        box = app.settled(selector)
        left, top = window_origin(app.window_id())
        # The web view's widget pixels are the page's CSS pixels (the view is not zoomed).
        x = left + round((box["x"] + box["width"] / 2) * ratio)
        y = top + round((box["y"] + box["height"] / 2) * ratio)
        self.assertTrue(drop_files(app.window_id(), paths, x, y), f"the window did not finish the drop at {x},{y}")

    def test_shell_drop_onto_a_strip(self):
        """After the round above (or on a fresh start), files dragged from the desktop load decks."""
        app = MixerRoundTest.app or self.profile.launch()
        MixerRoundTest.app = app
        folder = os.path.join(self.profile.workdir, "drops")
        os.makedirs(folder, exist_ok=True)
        first = harness.make_tone(os.path.join(folder, "drop_first.wav"), seconds=20, gain_db=-12)
        second = harness.make_tone(os.path.join(folder, "drop second.wav"), seconds=20, gain_db=-24)
        if not app.driver.find_elements(By.CSS_SELECTOR, "[data-screen='mixer']"):
            self.click_text("header.app-header button, .header-nav button", "Mixer Preview")

        # Onto the bay (the add tile, or the empty mixer), then onto deck 2's strip.
        titles = lambda: app.driver.execute_script(
            "return Array.from(document.querySelectorAll('[data-testid=\"strip-title\"]'), (e) => e.textContent)")
        before = len(titles())
        self.drop_on(app, "[data-bay-dropzone]", [first])
        self.wait_for(lambda: titles()[-1:] == ["drop_first"] and len(titles()) == before + 1, 60,
                      f"the bay drop made no deck: {titles()}")
        if before == 0:
            self.drop_on(app, "[data-bay-dropzone]", [os.path.join(self.folder, NAMES[0])])
            self.wait_for(lambda: len(titles()) == 2, 60, f"no second deck: {titles()}")
        count = len(titles())
        self.drop_on(app, "[data-deck-number='2'] [data-testid='strip-title']", [second])
        self.wait_for(lambda: titles()[1] == "drop second", 60, f"deck 2 was not replaced: {titles()}")
        self.assertEqual(len(titles()), count)
        inspected = lambda: app.driver.execute_script(
            "return document.querySelector('[data-testid=\"channel-inspector\"] header span')?.textContent")
        self.wait_for(lambda: inspected() == "CH 02", 60, "deck 2 is not the selected deck")

        # Deck 2 plays the dropped file from the shell's media server.
        strip = app.driver.find_element(By.CSS_SELECTOR, "[data-deck-number='2']")
        strip.find_element(By.CSS_SELECTOR, "button[aria-label='Play deck']").click()
        deck = lambda: self.strips()["drop second"]
        self.wait_for(lambda: readout(deck()["peak"]) is not None and deck()["playing"] and not deck()["amber"],
                      LEVEL_SECONDS, f"the dropped deck does not play: {deck()}")

        # Both files entered the library.
        library = lambda: {t["source"]["path"] for t in app.value("get_saved_library_session")}
        self.wait_for(lambda: {first, second} <= library(), IMPORT_SECONDS, f"not imported: {library()}")
        app.screenshot("e2e_mixer_round_drops.png")


if __name__ == "__main__":
    harness.main()

#!/usr/bin/env python3
"""The waveform views on a really processed track: a restored, planned tone processed through
the control bar; the inline strip's "Before" and "After" envelopes as decoded by the back end,
then the comparison dialog with both lanes, the bin peaks at a chosen time against the files
themselves, and the output's ceiling drawn as dashed lines on the output lane only."""

import math
import os
import re
import struct
import unittest
import wave

import harness
from harness import wait_until
from selenium.webdriver.common.by import By

BATCH_SECONDS = 240

# The interface's own unload save (of its list before the restore) is kept out.
KEEP_SAVED_SESSION = """
window.addEventListener('beforeunload', (event) => event.stopImmediatePropagation(), { capture: true });
"""

# Pixel tints of the lanes' colours, also when drawn part-covered over the dark background:
# teal #00d4c8 (source), violet #a78bfa (processed, strip) and red-orange #ff6a3d (output
# lane, ceiling lines).
TINTS = """
const TINTS = {
  teal: (r, g, b) => g > r + 50 && b > r + 50,
  violet: (r, g, b) => b > g + 40 && r > g + 10,
  red: (r, g, b) => r > g + 40 && r > b + 60,
};
"""

# Share of one canvas row's pixels (CSS px `y`, plot area only) of a tint.
ROW_SHARE = TINTS + """
const [selector, y, tint] = arguments;
const canvas = document.querySelector(selector);
if (!canvas || canvas.width === 0) return -1;
const ratio = canvas.width / canvas.clientWidth;
const gutter = Math.round(48 * ratio);
const row = canvas.getContext('2d').getImageData(gutter, Math.round(y * ratio), canvas.width - gutter, 1).data;
let hits = 0;
for (let i = 0; i < row.length; i += 4) if (TINTS[tint](row[i], row[i + 1], row[i + 2])) hits += 1;
return hits / (row.length / 4);
"""

# Whether any pixel of a canvas has a tint.
HAS_TINT = TINTS + """
const [selector, tint] = arguments;
const canvas = document.querySelector(selector);
if (!canvas || canvas.width === 0) return false;
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
for (let i = 0; i < data.length; i += 4) if (TINTS[tint](data[i], data[i + 1], data[i + 2])) return true;
return false;
"""

SET_RANGE = """
const [input, value] = arguments;
const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
setter.call(input, String(value));
input.dispatchEvent(new Event('input', { bubbles: true }));
"""



def peak_dbfs(path):
    """The largest absolute 16-bit sample of a WAV file, in dBFS."""
    with wave.open(path, "rb") as f:
        assert f.getsampwidth() == 2, path
        frames = f.readframes(f.getnframes())
    samples = struct.unpack(f"<{len(frames) // 2}h", frames)
    return 20 * math.log10(max(abs(s) for s in samples) / 32768)


class WaveformRoundTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("waveform")
        music = os.path.join(cls.profile.workdir, "music")
        os.makedirs(music)
        cls.source = harness.make_tone(os.path.join(music, "quiet_tone.wav"), seconds=4, frequency=440, gain_db=-20)
        cls.app = cls.profile.launch()

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def element(self, css, timeout=60):
        found = wait_until(lambda: self.app.driver.find_elements(By.CSS_SELECTOR, css), timeout)
        self.assertTrue(found, f"no element {css}")
        return found[0]

    def wait_label(self, css, starting):
        """The element's aria-label once it begins with `starting` (what it is at the bound)."""
        wait_until(lambda: (self.element(css).get_attribute("aria-label") or "").startswith(starting))
        return self.element(css).get_attribute("aria-label") or ""

    def text(self, css):
        return self.app.driver.execute_script(
            "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def test_processed_track_in_the_strip_and_the_comparison(self):
        app, driver = self.app, self.app.driver
        destination = wait_until(lambda: app.value("get_default_output_dir"))
        source, analysis, plan = harness.plan_track(app, self.source, destination)
        # Restore the planned track the way a saved session comes back, then process it.
        item = {"id": self.source, "source": source, "analysis": analysis, "plan": plan, "planRevision": 1,
                "stage": "Ready", "selected": True}
        self.assertIsNone(app.value("save_library_session", {"tracks": [item]}))
        driver.execute_script(KEEP_SAVED_SESSION)
        driver.refresh()
        # A target preset re-plans the restored track at the current settings; the batch then
        # takes it (a click that lands before the new plan is asked again).
        self.element("tr.track-row")
        presets = wait_until(lambda: driver.find_elements(By.XPATH, "//button[normalize-space()='-14.0']"), 60)
        self.assertTrue(presets, "no -14.0 preset")
        presets[0].click()
        ready = "button.primary-action[aria-label='Process 1 tracks']:not([disabled])"

        def stored():
            return len(app.profile.query("SELECT * FROM converted_outputs")) == 1

        for _ in range(6):
            self.element(ready).click()
            if wait_until(lambda: stored() or not driver.find_elements(By.CSS_SELECTOR, ready), 30):
                break
        self.assertTrue(wait_until(stored, BATCH_SECONDS), "no output was stored")
        output_path = app.profile.query("SELECT output_path FROM converted_outputs")[0]["output_path"]
        output_name = os.path.basename(output_path)

        # The strip: the source's real envelope, then the output's.
        strip_lane = "section.inline-waveform canvas"
        caption = "4.00 s · Stereo: L / R · ±1.00 amplitude · Overview envelope; audio unchanged"
        self.assertTrue(wait_until(lambda: self.text(".inline-waveform-caption") == caption, 120),
                        self.text(".inline-waveform-caption"))
        original = "Original quiet_tone.wav: decoded sample envelope, 4.000 seconds. Left and Right channels"
        label = self.wait_label(strip_lane, original)
        self.assertTrue(label.startswith(original), label)
        self.assertTrue(wait_until(lambda: driver.execute_script(HAS_TINT, strip_lane, 'teal'), 60))

        after = self.element("section.inline-waveform").find_element(By.XPATH, ".//button[text()='After']")
        self.assertTrue(wait_until(after.is_enabled, 60), "After stays disabled")
        after.click()
        self.assertTrue(wait_until(lambda: (self.text(".inline-waveform-caption") or "").endswith("actual output file"),
                                   120), self.text(".inline-waveform-caption"))
        processed = f"Processed {output_name}:"
        label = self.wait_label(strip_lane, processed)
        self.assertTrue(label.startswith(processed), label)
        self.assertTrue(wait_until(lambda: driver.execute_script(HAS_TINT, strip_lane, 'violet'), 60))
        app.screenshot("e2e_waveform_strip.png")

        # The comparison: both lanes, the bin peaks at 1 s against the files, the ceiling.
        self.element("section.inline-waveform").find_element(By.XPATH, ".//button[text()='Expand comparison']").click()
        self.element(".waveform-panel canvas[aria-label^='Processed output:']", 120)
        ceiling = plan["truePeakCeilingDbtp"]
        # Both lanes read: each names its decoded duration.
        self.assertTrue(wait_until(lambda: "Reading audio locally" not in self.text(".waveform-panel")
                                   and self.text(".waveform-panel").count("Decoded duration: 4.000 s") == 2, 120),
                        self.text(".waveform-panel"))
        self.assertIn(f"ceiling {ceiling:g} dBTP.", self.text(".waveform-panel"))

        driver.execute_script(SET_RANGE, self.element("input[aria-label='Waveform inspection time']"), 1)

        def peaks():
            """The read-out's bin peaks by name, once the cursor shows (the range snaps to whole bins)."""
            readout = self.text(".waveform-readout") or ""
            found = dict(re.findall(r"(Source|Output) bin sample peak: ([+-]?\d+(?:\.\d+)?) dBFS", readout))
            return found if re.match(r"^Cursor: 00:0[01]\.\d{3}", readout) and len(found) == 2 else None

        found = wait_until(peaks)
        self.assertTrue(found, self.text(".waveform-readout"))
        shown = {name: float(value) for name, value in found.items()}
        self.assertAlmostEqual(shown["Source"], peak_dbfs(self.source), delta=0.15)
        self.assertAlmostEqual(shown["Output"], peak_dbfs(output_path), delta=0.15)
        self.assertGreater(shown["Output"], shown["Source"] + 1, "the quiet tone was not raised")

        # Dashed ceiling lines: the row of +ceiling in the first channel (ruler 26, centre 81,
        # half range 44 at scale 1) is half covered on the output lane, empty on the source's.
        row = 81 - 10 ** (ceiling / 20) * 44
        source_lane = ".waveform-panel canvas[aria-label^='Original:']"
        output_lane = ".waveform-panel canvas[aria-label^='Processed output:']"

        def share():
            return max(driver.execute_script(ROW_SHARE, output_lane, row + d, 'red') for d in (-0.5, 0, 0.5))

        self.assertTrue(wait_until(lambda: 0.3 < share() < 0.7), f"dashed ceiling row covered {share():.2f}")
        self.assertEqual(driver.execute_script(ROW_SHARE, source_lane, row, 'red'), 0)
        app.screenshot("e2e_waveform_comparison.png")


if __name__ == "__main__":
    harness.main()

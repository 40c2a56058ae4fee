#!/usr/bin/env python3
"""The main road through the real interface, clicked as a user clicks it: the prepared demo
files loaded from the working folder, measured and planned in the table, processed to the
default destination in HOME and verified; the inspector's verdicts, the stored outputs against
the figures on screen, the MP3's cover, and a track removed just before the header's close
that stays gone after a restart; after it, with another destination, the processed tracks are
planned for it at once ("Process (4)"), a new target re-plans them, and the next batch renders
them there; one more new target with that same destination finds every output there already: no
batch starts, no track turns into an error, and the control bar says what to do."""

import os
import subprocess
import time
import unittest

import harness
from harness import FIXTURE_NAMES, sha256, wait_until
from selenium.webdriver.common.by import By

# Generous bounds: the machine may be busy with other builds.
IMPORT_SECONDS = 240
BATCH_SECONDS = 300

# One snapshot of the table: per row its file name, cell texts, status and cover.
ROWS = """
return Array.from(document.querySelectorAll('tr.track-row')).map((row) => {
  const cells = Array.from(row.querySelectorAll('td')).map((cell) => cell.innerText.trim());
  const box = row.querySelector('input[type=checkbox]');
  const badge = row.querySelector('.cell-status .badge');
  const img = row.querySelector('.cell-title img');
  return {
    id: row.getAttribute('data-track-id'),
    name: box ? box.getAttribute('aria-label').replace(/^Select /, '') : '',
    cells,
    status: badge ? (badge.getAttribute('aria-label') || badge.innerText.trim()) : '',
    cover: img ? img.getAttribute('src') : null,
  };
});
"""

# The inspector's facts (label -> value) and its verdict badges.
INSPECTOR = """
const aside = document.querySelector('aside.track-details-sidebar');
if (!aside) return null;
const facts = {};
for (const term of aside.querySelectorAll('dt')) {
  const value = term.nextElementSibling;
  facts[term.textContent.trim()] = value ? value.textContent.replace(/\\s+/g, ' ').trim() : '';
}
return {
  title: (aside.querySelector('.inspector-identity strong') || {}).textContent,
  facts,
  verdicts: Array.from(aside.querySelectorAll('.verdict-badge')).map((b) => ({ text: b.textContent, cls: b.className })),
};
"""

COLUMN = {"dj": 5, "true_peak": 7, "gain": 8}
DESTINATION_KEY = "corvantis_destination_dir"

# The control bar's process button: its text, state and the line that says why it is off.
PROCESS = """
const button = document.querySelector('.batch-actions .primary-action');
const note = document.getElementById('process-note');
return button && { text: button.innerText.trim(), enabled: !button.disabled, note: note ? note.innerText : '' };
"""


def signed(value, unit):
    """The interface's figure format: '+' above zero, two decimals, the unit."""
    return f"{'+' if value > 0 else ''}{value:.2f} {unit}"


def mean_brightness(png, box):
    """Mean brightness (0 black .. 1 white) of a box (x, y, width, height) of a screenshot."""
    x, y, width, height = box
    return float(subprocess.run(["convert", png, "-crop", f"{width}x{height}+{x}+{y}", "-colorspace", "Gray",
                                 "-format", "%[fx:mean]", "info:"], capture_output=True, text=True, timeout=60,
                                check=True).stdout)


def gain_text(value):
    return f"{'+' if value >= 0 else ''}{value:.2f} dB"


class MainRoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("main_road")
        cls.fixtures = harness.make_prepared_fixtures(os.path.join(cls.profile.workdir, "tests", "fixtures"))
        cls.fingerprints = {path: sha256(path) for path in cls.fixtures}
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    # ---- helpers --------------------------------------------------------------------

    def rows(self):
        return self.app.driver.execute_script(ROWS)

    def wait_rows(self, condition, timeout, what):
        """Waits until the table's rows satisfy `condition`; fails with the last snapshot."""
        last = []

        def check():
            last[:] = [self.rows()]
            return condition(last[0])

        if not wait_until(check, timeout, interval=0.25):
            self.fail(f"{what}: {last[0] if last else None}")
        return last[0]

    def button(self, css):
        found = wait_until(lambda: self.app.driver.find_elements(By.CSS_SELECTOR, css), 60)
        self.assertTrue(found, f"no element {css}")
        return found[0]

    def click_when_enabled(self, css, timeout=60):
        element = self.button(css)
        self.assertTrue(wait_until(element.is_enabled, timeout), f"{css} stays disabled")
        element.click()
        return element

    def inspect(self, name):
        """Clicks the row of `name` and returns the inspector once it shows that track."""
        box = self.app.driver.find_element(By.CSS_SELECTOR, f"tr.track-row input[aria-label='Select {name}']")
        box.find_element(By.XPATH, "./ancestor::tr").find_element(By.CSS_SELECTOR, "td.cell-title").click()
        inspector = wait_until(lambda: self._inspector_for(name), 60)
        self.assertTrue(inspector, f"the inspector did not open for {name}")
        return inspector

    def destination(self):
        title = self.button("button.destination-path").get_attribute("title") or ""
        suffix = " — Click to change destination folder"
        return title[: -len(suffix)] if title.endswith(suffix) else ""

    # ---- the road -------------------------------------------------------------------

    def test_main_road(self):
        begun = time.monotonic()
        profile = self.profile
        MainRoadTest.app = app = profile.launch()
        home = profile.env["HOME"]

        # The back end's default destination lands in the fresh HOME.
        self.assertTrue(wait_until(lambda: self.destination().startswith(home + os.sep), 60),
                        f"destination {self.destination()!r} is not under {home}")
        destination = self.destination()
        # The batch's settings as the control bar shows them.
        target = float(self.button(".target-value").text.split()[0])
        ceiling = float(self.button("select[aria-label='Peak Ceiling']").get_attribute("value"))

        # "Load Test Fixtures" → five rows, measured and planned for real.
        self.click_when_enabled("button[aria-label='Load test fixtures']")

        def ready(rows):
            return len(rows) == 5 and all(
                r["status"] == "Ready" and r["cells"][COLUMN["dj"]] != "— LUFS"
                and r["cells"][COLUMN["gain"]] != "—" for r in rows)

        rows = self.wait_rows(ready, IMPORT_SECONDS, "five rows did not reach Ready with figures")
        self.assertEqual(sorted(r["name"] for r in rows), sorted(FIXTURE_NAMES))
        planned = {r["name"]: r["cells"] for r in rows}
        for name, cells in planned.items():
            self.assertRegex(cells[COLUMN["dj"]], r"^[+-]?\d+\.\d\d LUFS$", name)
            self.assertRegex(cells[COLUMN["true_peak"]], r"^[+-]?\d+\.\d\d dBTP$", name)
            self.assertRegex(cells[COLUMN["gain"]], r"^[+-]\d+\.\d\d dB", name)
        # The quiet sine is raised toward the target.
        self.assertTrue(planned["sine_1khz_minus18dbfs.wav"][COLUMN["gain"]].startswith("+"))

        # The MP3's embedded cover is drawn in its row.
        mp3 = "sine_1khz_minus18dbfs.mp3"
        covered = self.wait_rows(lambda rs: any(r["name"] == mp3 and (r["cover"] or "").startswith("data:image/")
                                                for r in rs), 60, "the MP3's cover is not shown")
        self.assertTrue(all(r["cover"] is None for r in covered if r["name"].endswith(".wav")))

        # "Process (5)" → every row verified.
        process = self.button("button.primary-action[aria-label='Process 5 tracks']")
        self.assertTrue(wait_until(process.is_enabled, 60), "the process button stays disabled")
        self.assertEqual(process.text.strip(), "Process (5)")
        process.click()
        rows = self.wait_rows(lambda rs: len(rs) == 5 and all(r["status"] == "Verified" for r in rs),
                              BATCH_SECONDS, "not every row was verified")
        shown = {r["name"]: r for r in rows}
        app.screenshot("e2e_main_road_verified.png")

        # The inspector of the quiet sine: both verdicts pass.
        wav = "sine_1khz_minus18dbfs.wav"
        inspector = self.inspect(wav)
        verdicts = inspector["verdicts"]
        self.assertEqual(len(verdicts), 2, verdicts)
        self.assertRegex(verdicts[0]["text"], 
                         rf"^✓ Target Compliant \({target:.1f} LUFS · Δ [+-]\d\.\d\d LU\)$")
        self.assertIn("badge-green", verdicts[0]["cls"])
        self.assertEqual(verdicts[1]["text"], f"✓ Ceiling Preserved ({ceiling:.2f} dBTP)")
        self.assertIn("badge-cyan", verdicts[1]["cls"])
        facts = inspector["facts"]
        self.assertEqual(facts["Status:"], "Passed")
        self.assertEqual(facts["Mode:"], "PreserveDynamics")

        # Outputs exist in the destination; sources are untouched; the stored rows match the screen.
        stored = profile.query("SELECT * FROM converted_outputs")
        self.assertEqual(len(stored), 5, stored)
        by_source = {os.path.basename(r["source_path"]): r for r in stored}
        self.assertEqual(sorted(by_source), sorted(FIXTURE_NAMES))
        for path in self.fixtures:
            self.assertEqual(sha256(path), self.fingerprints[path], f"{path} was modified")
        for name, record in by_source.items():
            output = record["output_path"]
            self.assertEqual(os.path.dirname(output), destination, output)
            self.assertTrue(os.path.isfile(output), output)
            self.assertEqual(record["output_fingerprint"], sha256(output), output)
            self.assertEqual(record["source_fingerprint"], self.fingerprints[os.path.join(
                os.path.dirname(self.fixtures[0]), name)], name)
            self.assertEqual(record["target_lufs"], target)
            self.assertEqual(record["ceiling_dbtp"], ceiling)
            self.assertEqual(record["mode"], "PreserveDynamics")
            self.assertEqual(shown[name]["cells"][COLUMN["gain"]].split(" dB")[0] + " dB",
                             gain_text(record["applied_gain_db"]), name)
        self.assertEqual(sorted(os.listdir(destination)), sorted(os.path.basename(r["output_path"]) for r in stored))
        # Each row's inspector against its stored row; the quiet sine's is shown last.
        for name in [n for n in FIXTURE_NAMES if n != wav] + [wav]:
            record, facts = by_source[name], self.inspect(name)["facts"]
            self.assertEqual(facts["Mode:"], record["mode"], name)
            self.assertEqual(facts["Applied Gain:"], gain_text(record["applied_gain_db"]), name)
            self.assertEqual(facts["Output True Peak:"].split(" dBTP")[0] + " dBTP",
                             signed(record["measured_output_dbtp"], "dBTP"), name)
        self.assertEqual(harness.temporary_leftovers(profile.root), [])
        app.settled()  # the inspector's entry and any transition drawn to their end
        shot = app.screenshot("e2e_main_road.png")

        # The list boxes are drawn for the dark page: their light text stays readable.
        for label in ("Peak Ceiling", "Sort tracks by"):
            box = app.driver.execute_script(
                "const r = document.querySelector(`select[aria-label='${arguments[0]}']`).getBoundingClientRect();"
                "return [Math.round(window.screenX + r.x + 4), Math.round(window.screenY + r.y + 4),"
                " Math.round(r.width - 8), Math.round(r.height - 8)];", label)
            self.assertLess(mean_brightness(shot, box), 0.35, f"the {label} list box is drawn light")

        # The next session writes to another folder: the folder dialog cannot be driven here, so
        # the choice is stored as the dialog's answer would store it.
        second_destination = os.path.join(home, "Second Sets")
        os.makedirs(second_destination)
        app.driver.execute_script("localStorage.setItem(arguments[0], arguments[1])", DESTINATION_KEY,
                                  second_destination)

        # A track removed just before the header's close stays gone after a restart.
        removed = "sine_1khz_minus18dbfs.m4a"
        remove = app.driver.find_element(By.CSS_SELECTOR, f"tr.track-row input[aria-label='Select {removed}']") \
            .find_element(By.XPATH, "./ancestor::tr").find_element(By.CSS_SELECTOR, "button.track-remove-btn")
        remove.click()
        self.wait_rows(lambda rs: len(rs) == 4 and removed not in [r["name"] for r in rs], 60,
                       "the removed row is still shown")
        self.assertEqual(app.close_by_header(), 0)

        MainRoadTest.app = app = profile.launch()
        rows = self.wait_rows(lambda rs: len(rs) == 4 and all(r["status"] == "Verified" for r in rs), 60,
                              "the restored library is not shown as verified")
        self.assertEqual(sorted(r["name"] for r in rows), sorted(n for n in FIXTURE_NAMES if n != removed))
        self.wait_rows(lambda rs: any(r["name"] == mp3 and (r["cover"] or "").startswith("data:image/") for r in rs),
                       60, "the MP3's cover is not shown after the restart")
        self.assertEqual(profile.query("SELECT source_path FROM active_session_tracks WHERE source_path LIKE ?",
                                       ("%" + removed,)), [])
        app.screenshot("e2e_main_road_restart.png")
        outputs = self.reprocess_at_a_new_target(second_destination, stored, removed)
        self.same_destination_again(second_destination, outputs)
        print(f"main road: {time.monotonic() - begun:.1f} s", flush=True)

    def process_button(self):
        return self.app.driver.execute_script(PROCESS)

    def reprocess_at_a_new_target(self, destination, first_outputs, removed):
        """The processed tracks come back planned for the new destination, their outputs being
        elsewhere ("Process (4)"); a new target re-plans them, "Process (4)" renders them there
        and the first outputs stay as they were."""
        profile = self.profile
        self.assertTrue(wait_until(lambda: self.destination() == destination, 60),
                        f"destination {self.destination()!r}")
        self.assertTrue(wait_until(lambda: self.process_button() == {
            "text": "Process (4)", "enabled": True, "note": ""}, 60), self.process_button())

        new_target = -9.0
        preset = self.click_when_enabled(".target-presets button:nth-child(3)")
        self.assertEqual(preset.text.strip(), f"{new_target:.1f}")
        self.assertTrue(wait_until(lambda: self.process_button() == {
            "text": "Process (4)", "enabled": True, "note": ""}, 120), self.process_button())
        self.button(".batch-actions .primary-action").click()

        def reprocessed():
            rows = profile.query("SELECT * FROM converted_outputs WHERE target_lufs = ?", (new_target,))
            return rows if len(rows) == 4 else None

        outputs = wait_until(reprocessed, BATCH_SECONDS, interval=0.5)
        self.assertTrue(outputs, profile.query("SELECT output_path, target_lufs FROM converted_outputs"))
        self.wait_rows(lambda rs: len(rs) == 4 and all(r["status"] == "Verified" for r in rs), 60,
                       "the re-processed rows are not shown as verified")
        kept = sorted(n for n in FIXTURE_NAMES if n != removed)
        self.assertEqual(sorted(os.path.basename(r["source_path"]) for r in outputs), kept)
        for record in outputs:
            output = record["output_path"]
            self.assertEqual(os.path.dirname(output), destination, output)
            self.assertEqual(record["output_fingerprint"], sha256(output), output)
        self.assertEqual(sorted(os.listdir(destination)), sorted(os.path.basename(r["output_path"]) for r in outputs))
        # The first batch's outputs are neither replaced nor rewritten.
        for record in first_outputs:
            self.assertEqual(sha256(record["output_path"]), record["output_fingerprint"], record["output_path"])
        for path in self.fixtures:
            self.assertEqual(sha256(path), self.fingerprints[path], f"{path} was modified")
        self.assertTrue(wait_until(lambda: self.process_button() == {
            "text": "Process (0)", "enabled": False, "note": "Already processed at these settings"}, 60),
            self.process_button())
        self.assertEqual(harness.temporary_leftovers(profile.root), [])
        self.app.screenshot("e2e_main_road_reprocessed.png")
        return outputs

    def same_destination_again(self, destination, outputs):
        """A new target with the destination of the last batch: its outputs are all there, so
        the button counts none, the line says why and what to do, and the shortcut starts
        nothing; the rows stay verified with their outputs."""
        profile = self.profile
        recorded = len(profile.query("SELECT * FROM converted_outputs"))
        line = (f"{len(outputs)} outputs already exist in {os.path.basename(destination)}: "
                "choose another destination, or process only the others")
        preset = self.click_when_enabled(".target-presets button:nth-child(4)")
        self.assertEqual(preset.text.strip(), "-6.0")
        self.assertTrue(wait_until(lambda: self.process_button() == {
            "text": "Process (0)", "enabled": False, "note": line}, 120), self.process_button())
        # The button is off; the batch shortcut asks all the same and is answered with the line.
        self.app.driver.execute_script(
            "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', ctrlKey: true, bubbles: true}))")
        toast = self.app.driver.execute_script
        self.assertTrue(wait_until(lambda: toast(
            "return (document.querySelector('.app-toast') || {}).textContent") == line, 60),
            toast("return (document.querySelector('.app-toast') || {}).textContent"))
        rows = self.wait_rows(lambda rs: len(rs) == 4 and all(r["status"] == "Verified" for r in rs), 60,
                              "a row lost its verified output")
        self.assertTrue(all("Output: -9.0 LUFS" in r["cells"][-1] for r in rows), rows)
        self.assertEqual(len(profile.query("SELECT * FROM converted_outputs")), recorded)
        self.assertEqual(sorted(os.listdir(destination)), sorted(os.path.basename(r["output_path"]) for r in outputs))
        for record in outputs:
            self.assertEqual(sha256(record["output_path"]), record["output_fingerprint"], record["output_path"])
        self.app.settled()
        self.app.screenshot("e2e_main_road_same_destination.png")
        self.button(".header-nav button:nth-child(3)").click()
        pills = wait_until(lambda: self.app.driver.execute_script(
            'const g = document.querySelector("[aria-label=\'Filter audit outcomes\']");'
            "return g ? Array.from(g.querySelectorAll('button')).map((b) => b.textContent) : null"), 60)
        # Every row counted once, in the state it is in: verified, none failed.
        self.assertEqual([pills[0], pills[1], pills[3]], ["All (4)", "Verified (4)", "Failed (0)"], pills)
        # The picture of the audit without the passing notice over it.
        self.assertTrue(wait_until(lambda: toast(
            "return (document.querySelector('.app-toast') || {}).textContent") == "", 60))
        self.app.settled()
        self.app.screenshot("e2e_main_road_same_destination_audit.png")

    def _inspector_for(self, name):
        """The inspector once its path line names the file."""
        info = self.app.driver.execute_script(INSPECTOR)
        if not info:
            return None
        path = self.app.driver.execute_script(
            "const p = document.querySelector('aside.track-details-sidebar .inspector-path');"
            "return p ? p.textContent : ''")
        return info if path.endswith(name) and info["verdicts"] else None


if __name__ == "__main__":
    harness.main()

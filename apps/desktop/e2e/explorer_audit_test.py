#!/usr/bin/env python3
"""Saved music roots and the audit report through the real interface: a nested folder on disk,
saved as a root in local storage, loaded from the explorer and counted on its row (a sibling
folder whose name begins with the root's counts only for its own root); after processing, the
JSON audit report is downloaded into the user's download folder, never over an existing file,
and its figures match library.db."""

import json
import os
import time
import unittest

import harness
from harness import sha256, wait_until
from selenium.webdriver.common.by import By

IMPORT_SECONDS = 240
BATCH_SECONDS = 300
FIXED_MS = 1700000000000

STATUSES = """
return Array.from(document.querySelectorAll('tr.track-row')).map((row) => {
  const badge = row.querySelector('.cell-status .badge');
  return badge ? (badge.getAttribute('aria-label') || badge.innerText.trim()) : '';
});
"""

ROOT_COUNTS = """
const counts = {};
for (const item of document.querySelectorAll('.root-explorer .root-item')) {
  counts[item.querySelector('.root-load').getAttribute('title')] = item.querySelector('.root-count').textContent;
}
return counts;
"""

# Export with the page's clock held at one instant, so that the report's name is known.
EXPORT_AT = """
const [label, ms] = arguments;
const button = Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() === label);
const now = Date.now;
Date.now = () => ms;
try { button.click(); } finally { Date.now = now; }
"""


class ExplorerAuditTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("explorer_audit")
        home = cls.profile.env["HOME"]
        with open(os.path.join(cls.profile.dirs["config"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Reports"\n')
        cls.downloads = os.path.join(home, "Reports")
        crate = os.path.join(cls.profile.workdir, "crate")
        cls.root = os.path.join(crate, "Sets")
        cls.sibling = os.path.join(crate, "Sets2")
        os.makedirs(os.path.join(cls.root, "warmup", "deep"))
        os.makedirs(cls.sibling)
        cls.sources = [
            harness.make_tone(os.path.join(cls.root, "warmup", "deep", "low.wav"), frequency=200, gain_db=-20),
            harness.make_tone(os.path.join(cls.root, "peak.wav"), frequency=1000, gain_db=-8),
        ]
        cls.sibling_source = harness.make_tone(os.path.join(cls.sibling, "other.wav"), gain_db=-15)
        cls.fingerprints = {path: sha256(path) for path in cls.sources + [cls.sibling_source]}
        cls.app = cls.profile.launch()

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def script(self, text, *args):
        return self.app.driver.execute_script(text, *args)

    def click(self, css, timeout=60):
        found = wait_until(lambda: [e for e in self.app.driver.find_elements(By.CSS_SELECTOR, css) if e.is_enabled()],
                           timeout)
        self.assertTrue(found, f"no enabled element {css}")
        found[0].click()

    def wait_statuses(self, condition, timeout, what):
        last = []

        def check():
            last[:] = [self.script(STATUSES)]
            return condition(last[0])

        self.assertTrue(wait_until(check, timeout, interval=0.25), f"{what}: {last[0] if last else None}")

    def test_root_import_process_and_audit_report(self):
        begun = time.monotonic()
        # The saved roots, as an earlier run would have left them; the page reads them at start.
        # The WebDriver reload returns once the new page has loaded; a reload started from a script
        # would race the next script against the old page's unload.
        self.script("localStorage.setItem('corvantis_root_music_folders', arguments[0]);",
                    json.dumps([self.root, self.sibling]))
        self.app.driver.refresh()
        self.assertTrue(wait_until(lambda: self.script(
            "return document.readyState === 'complete' && !!document.querySelector('.root-explorer .root-item')"),
            60), "the saved roots are not shown after the reload")

        self.click("button.root-load[aria-label='Load tracks from Sets']")
        self.wait_statuses(lambda s: len(s) == 2 and all(x == "Ready" for x in s), IMPORT_SECONDS,
                           "the root's two nested files did not reach Ready")
        self.click("button.root-load[aria-label='Load tracks from Sets2']")
        self.wait_statuses(lambda s: len(s) == 3 and all(x == "Ready" for x in s), IMPORT_SECONDS,
                           "the sibling root's file did not reach Ready")
        counts = {self.root: "2", self.sibling: "1"}
        self.assertTrue(wait_until(lambda: self.script(ROOT_COUNTS) == counts, 60), self.script(ROOT_COUNTS))
        selected = "//li[contains(@class,'root-item')][.//button[@aria-label='Load tracks from Sets2']]"
        self.assertTrue(wait_until(lambda: "is-selected" in (self.app.driver.find_element(By.XPATH, selected)
                                                             .get_attribute("class") or ""), 60),
                        "the sibling root is not shown selected")
        self.app.screenshot("e2e_explorer_audit_roots.png")

        self.click("button.primary-action[aria-label='Process 3 tracks']")
        self.wait_statuses(lambda s: len(s) == 3 and all(x == "Verified" for x in s), BATCH_SECONDS,
                           "not every row was verified")
        for path, digest in self.fingerprints.items():
            self.assertEqual(sha256(path), digest, f"{path} was modified")

        self.app.driver.find_element(
            By.XPATH, "//nav[@aria-label='Main navigation']//button[normalize-space()='Audit']").click()
        self.assertTrue(wait_until(lambda: self.script(
            "return !!Array.from(document.querySelectorAll('button')).find("
            "(b) => b.textContent.trim() === 'Export JSON Audit' && !b.disabled)")))

        # A file of the same name is already there: it stays, the report takes the next free name.
        name = f"corvantis_audit_report_{FIXED_MS}"
        os.makedirs(self.downloads, exist_ok=True)
        existing = os.path.join(self.downloads, f"{name}.json")
        with open(existing, "w") as f:
            f.write("kept")
        self.script(EXPORT_AT, "Export JSON Audit", FIXED_MS)
        report_path = os.path.join(self.downloads, f"{name} (1).json")
        self.assertTrue(wait_until(lambda: self._complete_json(report_path), 60),
                        f"no report in {self.downloads}: {os.listdir(self.downloads)}")
        with open(existing) as f:
            self.assertEqual(f.read(), "kept")
        self.script(EXPORT_AT, "Export CSV", FIXED_MS)
        csv_path = os.path.join(self.downloads, f"{name}.csv")
        self.assertTrue(wait_until(lambda: os.path.isfile(csv_path) and os.path.getsize(csv_path) > 0, 60))
        with open(csv_path, encoding="utf-8") as f:
            self.assertTrue(f.readline().startswith("FileName,SourcePath,Stage,Method,"))

        with open(report_path, encoding="utf-8") as f:
            report = json.load(f)
        stored = {row["source_path"]: row for row in self.profile.query("SELECT * FROM converted_outputs")}
        self.assertEqual(sorted(entry["path"] for entry in report), sorted(stored))
        self.assertEqual(sorted(stored), sorted(self.fingerprints))
        for entry in report:
            row, verification, plan = stored[entry["path"]], entry["verification"], entry["plan"]
            self.assertEqual(entry["fileName"], os.path.basename(entry["path"]))
            self.assertEqual(entry["sourceFingerprint"], row["source_fingerprint"])
            self.assertEqual(row["source_fingerprint"], self.fingerprints[entry["path"]])
            self.assertEqual(verification["outputFingerprint"], row["output_fingerprint"])
            self.assertEqual(verification["outputFingerprint"], sha256(row["output_path"]))
            self.assertEqual(plan["destinationPath"], row["output_path"])
            self.assertAlmostEqual(plan["appliedGainDb"], row["applied_gain_db"], places=9)
            self.assertAlmostEqual(verification["outputIntegratedLufs"], row["measured_output_lufs"], places=9)
            self.assertAlmostEqual(verification["outputTruePeakDbtp"], row["measured_output_dbtp"], places=9)
            self.assertEqual(verification["verificationStatus"], "Passed")
            self.assertIsNone(entry["error"])
        self.app.screenshot("e2e_explorer_audit.png")
        print(f"explorer and audit: {time.monotonic() - begun:.1f} s", flush=True)

    @staticmethod
    def _complete_json(path):
        try:
            with open(path, encoding="utf-8") as f:
                return isinstance(json.load(f), list)
        except (OSError, ValueError):
            return False


if __name__ == "__main__":
    harness.main()

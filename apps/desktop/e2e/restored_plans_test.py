#!/usr/bin/env python3
"""A library saved at one target comes back processable at once: the prepared demo files
loaded and planned, the target moved to -9.0 (plans of a later settings revision than the
first), the header's close, a restart: the restored tracks are planned for this run's
settings, "Process (5)" is enabled without any change, and the batch renders them at the
target the control bar shows."""

import json
import os
import time
import unittest

import harness
from harness import FIXTURE_NAMES, wait_until
from selenium.webdriver.common.by import By

# Generous bounds: the machine may be busy with other builds.
IMPORT_SECONDS = 240
BATCH_SECONDS = 300

ROWS = """
return Array.from(document.querySelectorAll('tr.track-row')).map((row) => {
  const box = row.querySelector('input[type=checkbox]');
  const badge = row.querySelector('.cell-status .badge');
  return {
    name: box ? box.getAttribute('aria-label').replace(/^Select /, '') : '',
    status: badge ? (badge.getAttribute('aria-label') || badge.innerText.trim()) : '',
  };
});
"""

# The control bar's process button: its text and state.
PROCESS = """
const button = document.querySelector('.batch-actions .primary-action');
return button && { text: button.innerText.trim(), enabled: !button.disabled };
"""


class RestoredPlansTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("restored_plans")
        cls.fixtures = harness.make_prepared_fixtures(os.path.join(cls.profile.workdir, "tests", "fixtures"))
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def rows(self):
        return self.app.driver.execute_script(ROWS)

    def wait_rows(self, condition, timeout, what):
        last = []

        def check():
            last[:] = [self.rows()]
            return condition(last[0])

        if not wait_until(check, timeout, interval=0.25):
            self.fail(f"{what}: {last[0] if last else None}")
        return last[0]

    def element(self, css):
        found = wait_until(lambda: self.app.driver.find_elements(By.CSS_SELECTOR, css), 60)
        self.assertTrue(found, f"no element {css}")
        return found[0]

    def process_button(self):
        return self.app.driver.execute_script(PROCESS)

    def wait_process(self, expected, timeout=60):
        last = []

        def check():
            last[:] = [self.process_button()]
            return last[0] == expected

        self.assertTrue(wait_until(check, timeout, interval=0.25), f"process button {last[0] if last else None}")

    def saved_targets(self):
        """The target of each saved row's plan (None without a plan)."""
        rows = self.profile.query("SELECT plan_json FROM active_session_tracks ORDER BY sort_order")
        return [None if r["plan_json"] is None else json.loads(r["plan_json"])["targetLufs"] for r in rows]

    def test_restored_tracks_are_processable_at_once(self):
        begun = time.monotonic()
        profile = self.profile
        RestoredPlansTest.app = app = profile.launch()
        home = profile.env["HOME"]
        self.assertTrue(wait_until(lambda: (self.element("button.destination-path").get_attribute("title") or "")
                                   .startswith(home + os.sep), 60), "the default destination did not arrive")

        self.element("button[aria-label='Load test fixtures']").click()
        self.wait_rows(lambda rs: len(rs) == 5 and all(r["status"] == "Ready" for r in rs), IMPORT_SECONDS,
                       "five rows did not reach Ready")
        self.wait_process({"text": "Process (5)", "enabled": True})

        preset = self.element(".target-presets button:nth-child(3)")
        self.assertEqual(preset.text.strip(), "-9.0")
        preset.click()
        self.wait_process({"text": "Process (5)", "enabled": True}, 120)
        # The plans of -9.0 are stored before the close, so that only the restart is tested here.
        self.assertTrue(wait_until(lambda: self.saved_targets() == [-9.0] * 5, 60), self.saved_targets())

        close = app.driver.find_element(By.CSS_SELECTOR, "button[aria-label='Close Corvantis']")
        try:
            close.click()
        except Exception:  # the application may end before the driver answers the click
            pass
        self.assertEqual(app.exit_status(120), 0)
        self.assertTrue(wait_until(lambda: not app.running()))
        app.stop()

        RestoredPlansTest.app = app = profile.launch()
        self.wait_rows(lambda rs: sorted(r["name"] for r in rs) == sorted(FIXTURE_NAMES), 60,
                       "the restored library is not shown")
        target = float(self.element(".target-value").text.split()[0])
        # Without a change of any setting the restored tracks can be processed.
        self.wait_process({"text": "Process (5)", "enabled": True})
        app.screenshot("e2e_restored_plans.png")
        self.element(".batch-actions .primary-action").click()
        self.wait_rows(lambda rs: len(rs) == 5 and all(r["status"] == "Verified" for r in rs), BATCH_SECONDS,
                       "not every restored row was verified")
        outputs = profile.query("SELECT source_path, target_lufs FROM converted_outputs")
        self.assertEqual(sorted(os.path.basename(r["source_path"]) for r in outputs), sorted(FIXTURE_NAMES))
        self.assertEqual({r["target_lufs"] for r in outputs}, {target})
        self.assertEqual(harness.temporary_leftovers(profile.root), [])
        print(f"restored plans: {time.monotonic() - begun:.1f} s", flush=True)


if __name__ == "__main__":
    harness.main()

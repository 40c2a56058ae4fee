#!/usr/bin/env python3
"""A saved library that cannot be read back is never written over: the prepared demo files
saved, one stored row damaged behind the program's back, a restart that shows the failure
with "Try again", a close that leaves every stored row as it was, and a new library that keeps
a copy of the old rows before it takes their place."""

import os
import sqlite3
import time
import unittest

import harness
from harness import wait_until
from selenium.webdriver.common.by import By

IMPORT_SECONDS = 240

ALERT = """
const alert = document.querySelector('.restore-banner');
return alert ? alert.innerText : null;
"""

ROWS = "return document.querySelectorAll('tr.track-row').length;"


class RestoreFailureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("restore_failure")
        cls.fixtures = harness.make_prepared_fixtures(os.path.join(cls.profile.workdir, "tests", "fixtures"))
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def element(self, css):
        found = wait_until(lambda: self.app.driver.find_elements(By.CSS_SELECTOR, css), 60)
        self.assertTrue(found, f"no element {css}")
        return found[0]

    def stored(self):
        return self.profile.query("SELECT track_id, selected FROM active_session_tracks ORDER BY sort_order")

    def test_a_failed_restore_keeps_the_stored_library(self):
        begun = time.monotonic()
        profile = self.profile
        RestoreFailureTest.app = app = profile.launch()
        self.element("button[aria-label='Load test fixtures']").click()
        self.assertTrue(wait_until(lambda: app.driver.execute_script(ROWS) == 5, IMPORT_SECONDS))
        self.assertTrue(wait_until(lambda: len(self.stored()) == 5, 60), self.stored())
        self.assertEqual(app.close_by_header(), 0)

        # A value the restore cannot read, written with the program stopped.
        db = sqlite3.connect(profile.library_db)
        try:
            db.execute("UPDATE active_session_tracks SET selected = 1.5 WHERE sort_order = 1")
            db.commit()
        finally:
            db.close()
        damaged = self.stored()

        RestoreFailureTest.app = app = profile.launch()
        shown = wait_until(lambda: app.driver.execute_script(ALERT), 60)
        self.assertTrue(shown, "the failed restore is not shown")
        self.assertIn("Your saved library could not be loaded", shown)
        self.element(".restore-banner button")
        self.assertEqual([b.text for b in app.driver.find_elements(By.CSS_SELECTOR, ".restore-banner button")],
                         ["Try again", "Start a new library"])
        app.screenshot("e2e_restore_failure.png")
        self.assertEqual(app.close_by_header(), 0)
        self.assertEqual(self.stored(), damaged)

        RestoreFailureTest.app = app = profile.launch()
        self.assertTrue(wait_until(lambda: app.driver.execute_script(ALERT), 60), "the failed restore is not shown")
        app.driver.find_elements(By.CSS_SELECTOR, ".restore-banner button")[1].click()
        self.assertTrue(wait_until(lambda: self.stored() == [], 60), self.stored())
        kept = profile.query("SELECT track_id, selected FROM kept_session_tracks ORDER BY copy_number, sort_order")
        self.assertEqual(kept, damaged)
        self.assertIsNone(app.driver.execute_script(ALERT))
        print(f"restore failure: {time.monotonic() - begun:.1f} s", flush=True)


if __name__ == "__main__":
    harness.main()

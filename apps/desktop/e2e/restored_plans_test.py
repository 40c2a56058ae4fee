#!/usr/bin/env python3
"""A library saved at one target comes back processable at once: the prepared demo files
loaded and planned, the target moved to -9.0 (plans of a later settings revision than the
first), the header's close, a restart: the restored tracks are planned for this run's
settings, "Process (5)" is enabled without any change, and the batch renders them at the
target the control bar shows.

Then, on that library, what a DJ's disk does between two starts: every source touched (a copy
to a new drive, a backup restored) and one moved away; the start shows that one missing and
keeps the others' analyses; the file is put back, and at a new folder and target every track is
offered and the folder filled whole. And a logout's SIGTERM while a dropped folder with
subfolders is being analysed: after the restart its tracks are imported again, none failed, and
the dropped folder is its one saved root.

And, on a library processed once and restored at a start, a batch into a new folder ended
midway, by Cancel, by a logout's SIGTERM with a restart and by a reload of the page (a class
and a library each): what the screen then offers (Process, the audit's Retry) fills the new
folder whole, and no track it did not finish counts as done."""

import json
import os
import shutil
import signal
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

# Every row's badges, as their labels or texts (a processed track whose source is gone shows
# "Verified" and the missing-file badge).
ROW_BADGES = """
return Array.from(document.querySelectorAll('tr.track-row')).map((row) => ({
  name: row.querySelector('input[type=checkbox]').getAttribute('aria-label').replace(/^Select /, ''),
  badges: Array.from(row.querySelectorAll('.cell-status .badge'))
    .map((badge) => badge.getAttribute('aria-label') || badge.innerText.trim()),
}));
"""

DROP = """
window.__CORVANTIS__.__emit('corvantis://drag-drop', {paths: [arguments[0]], position: {x: 600, y: 400}},
  window.__CORVANTIS__.windowLabel);
"""

MISSING = "Source missing: File not found on disk"

ROOTS_KEY = "corvantis_root_music_folders"

DESTINATION_KEY = "corvantis_destination_dir"
WORKERS_KEY = "corvantis_worker_count"
# Each output of a batch ended midway takes this long, so that the end comes between outputs.
SLOW_OUTPUT_MS = 2000


class LibraryCase(unittest.TestCase):
    """A user of its own for each class (PROFILE names it), with the prepared demo files, and
    what its cases read off the screen and do on it."""

    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile(cls.PROFILE)
        cls.fixtures = harness.make_prepared_fixtures(os.path.join(cls.profile.workdir, "tests", "fixtures"))
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def rows(self):
        return self.app.driver.execute_script(ROWS)

    def wait_rows(self, condition, timeout, what, read=None):
        """What `read` (each row's name and status) answers once `condition` holds for it."""
        read = read or self.rows
        last = []

        def check():
            last[:] = [read()]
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

    def load_demo_files(self):
        """The first start: the demo files loaded ("Load test fixtures") and planned at -9.0."""
        type(self).app = app = self.profile.launch()
        home = self.profile.env["HOME"]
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
        return app

    def saved_targets(self):
        """The target of each saved row's plan (None without a plan)."""
        rows = self.profile.query("SELECT plan_json FROM active_session_tracks ORDER BY sort_order")
        return [None if r["plan_json"] is None else json.loads(r["plan_json"])["targetLufs"] for r in rows]

    def outputs_in(self, folder):
        """The outputs stored as written into `folder`, by file name, with their targets."""
        rows = self.profile.query("SELECT output_path, target_lufs FROM converted_outputs")
        return {os.path.basename(r["output_path"]): r["target_lufs"] for r in rows
                if os.path.dirname(r["output_path"]) == folder and os.path.exists(r["output_path"])}

    def relaunch(self, how, meanwhile=lambda: None, rows=5):
        """The program's end (the header's close, or a logout's SIGTERM), `meanwhile` while it
        is down, and a start again that shows the library's `rows` rows."""
        app = self.app
        if how == "close":
            try:
                app.driver.find_element(By.CSS_SELECTOR, "button[aria-label='Close Corvantis']").click()
            except Exception:  # the application may end before the driver answers the click
                pass
        else:
            os.kill(app.pid, signal.SIGTERM)
        self.assertEqual(app.exit_status(120), 0)
        self.assertTrue(wait_until(lambda: not app.running()))
        app.stop()
        meanwhile()
        type(self).app = app = self.profile.launch()
        self.wait_rows(lambda rs: len(rs) == rows, 60, "the restored library is not shown")
        return app

    def click(self, css):
        """Clicks as the user would, also under a toast that covers the control bar's corner."""
        self.app.driver.execute_script("arguments[0].click();", self.element(css))

    def navigate(self, screen):
        self.app.driver.find_element(
            By.XPATH, f"//nav[@aria-label='Main navigation']//button[normalize-space()='{screen}']").click()

    def choose_target(self, index):
        preset = self.element(f".target-presets button:nth-child({index})")
        target = float(preset.text.strip())
        preset.click()
        return target

    def badges(self):
        return {row["name"]: row["badges"] for row in self.app.driver.execute_script(ROW_BADGES)}

    def wait_badges(self, condition, timeout, what):
        return self.wait_rows(condition, timeout, what, read=self.badges)


class RestoredPlansTest(LibraryCase):
    PROFILE = "restored_plans"

    def test_restored_tracks_are_processable_at_once(self):
        begun = time.monotonic()
        profile = self.profile
        app = self.load_demo_files()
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

    def test_then_a_job_session_a_reloaded_page_left_open_is_closed(self):
        # A page that had opened a job session and is reloaded before it could close it (its
        # last save's wait ran out while its batch was still ending): the new page can start one.
        if self.app is None:
            self.skipTest("needs the library of the case before")
        app = self.app
        self.assertIsNone(app.value("start_job_session", {"jobId": "job_of_the_page_before"}))
        app.driver.refresh()
        started = wait_until(lambda: app.invoke("start_job_session", {"jobId": "job_of_this_page"}).get("ok"), 60, 0.5)
        self.assertTrue(started, app.invoke("start_job_session", {"jobId": "job_of_this_page"}))
        self.assertIsNone(app.value("end_job_session"))

    def test_touched_sources_and_a_cut_import_lose_nothing(self):
        begun = time.monotonic()
        if self.app is None:
            self.skipTest("needs the library of the case before")
        gone, aside = self.fixtures[0], os.path.join(self.profile.root, "aside.wav")

        def touch_all_and_move_one_away():
            later = time.time() + 120
            for path in self.fixtures:
                os.utime(path, (later, later))
            shutil.move(gone, aside)

        self.relaunch("close", touch_all_and_move_one_away)
        name = os.path.basename(gone)
        shown = self.wait_badges(lambda b: len(b) == 5 and MISSING in b.get(name, []), 60, "the moved source is not missing")
        others = {n: b for n, b in shown.items() if n != name}
        self.assertTrue(all(b[0] == "Verified" and MISSING not in b for b in others.values()), others)

        shutil.move(aside, gone)
        home = self.profile.env["HOME"]
        folder = os.path.join(home, "Set E")
        os.makedirs(folder)
        self.app.driver.execute_script("localStorage.setItem(arguments[0], arguments[1])", DESTINATION_KEY, folder)
        app = self.relaunch("close")
        self.wait_badges(lambda b: len(b) == 5 and all(MISSING not in v for v in b.values()), 60, "the source put back is still missing")
        target = self.choose_target(1)
        self.wait_process({"text": "Process (5)", "enabled": True}, 120)
        self.click(".batch-actions .primary-action")
        self.assertTrue(wait_until(lambda: len(self.outputs_in(folder)) == 5, BATCH_SECONDS), self.outputs_in(folder))
        self.assertEqual(self.outputs_in(folder), {n: target for n in FIXTURE_NAMES})
        self.wait_process({"text": "Process (0)", "enabled": False})
        print(f"touched and returning sources: {time.monotonic() - begun:.1f} s", flush=True)

        # A logout while a dropped folder is analysed: its tracks come back and are imported again.
        crate = os.path.join(home, "New crate")
        names = [f"new-{i}.wav" for i in range(4)]
        for index, new in enumerate(names):
            # The first in the folder, the others in subfolders of their own.
            folder = os.path.join(crate, *([f"part {index}"] if index else []))
            os.makedirs(folder, exist_ok=True)
            harness.make_tone(os.path.join(folder, new), seconds=2, frequency=300 + 100 * index)
        app.value("__test_slow_analyses", {"milliseconds": 60000})
        app.driver.execute_script("localStorage.setItem(arguments[0], '2')", WORKERS_KEY)
        app.driver.execute_script(DROP, crate)
        self.wait_rows(lambda rs: len(rs) == 9 and any(r["status"] == "Measuring" for r in rs), IMPORT_SECONDS,
                       "the dropped tracks are not being analysed")
        # The rows stored before the end (the page saves at most 2 s after a change).
        self.assertTrue(wait_until(lambda: len(self.profile.query("SELECT track_id FROM active_session_tracks")) == 9, 60))
        self.relaunch("logout", rows=9)
        rows = self.wait_rows(lambda rs: len(rs) == 9 and all(r["status"] in ("Ready", "Verified") for r in rs), IMPORT_SECONDS,
                              "the cut import's tracks were not imported again")
        self.assertEqual(sorted(r["name"] for r in rows if r["status"] == "Ready"), sorted(names))
        roots = json.loads(self.app.driver.execute_script("return localStorage.getItem(arguments[0]);", ROOTS_KEY) or "[]")
        self.assertEqual([root for root in roots if root.startswith(crate)], [crate])
        self.assertEqual(harness.temporary_leftovers(self.profile.root), [])
        print(f"touched sources and a cut import: {time.monotonic() - begun:.1f} s", flush=True)


class EndedBatch:
    """A batch into a new folder ended midway on a library processed once at -9.0 and restored at
    a start. ENDING: how it ends, the new folder, the target preset (its place in the row) of the
    batch into it. Each ending is a class of its own, with a library of its own."""

    def test_a_batch_ended_midway_into_a_new_folder_is_offered_again_and_fills_it(self):
        begun = time.monotonic()
        ending, name, preset = self.ENDING
        self.load_demo_files()
        # Processed once: the rows read Verified, for outputs in another folder than the batch's.
        self.click(".batch-actions .primary-action")
        self.wait_rows(lambda rs: len(rs) == 5 and all(r["status"] == "Verified" for r in rs), BATCH_SECONDS,
                       "the library was not processed")
        home = self.profile.env["HOME"]
        folder = os.path.join(home, name)
        os.makedirs(folder)
        # The folder dialog cannot be driven here: the choice is stored as its answer would be.
        self.app.driver.execute_script("localStorage.setItem(arguments[0], arguments[1])", DESTINATION_KEY, folder)
        # One output at a time: the end comes with some written, one under way and some not begun.
        self.app.driver.execute_script("localStorage.setItem(arguments[0], '1')", WORKERS_KEY)
        app = self.relaunch("close")
        # A reload finds an output under way still: its page is gone before that output is.
        slow_ms = SLOW_OUTPUT_MS * (3 if ending == "reload" else 1)
        app.value("__test_slow_processing", {"milliseconds": slow_ms})
        target = self.choose_target(preset)
        self.wait_process({"text": "Process (5)", "enabled": True}, 120)
        self.click(".batch-actions .primary-action")
        self.assertTrue(wait_until(lambda: len(self.outputs_in(folder)) >= 2, BATCH_SECONDS),
                        f"{ending}: no outputs in {name}")
        if ending == "cancel":
            self.click(".batch-actions .cancel-action")
            app.invoke("__test_slow_processing", {"milliseconds": 0})
        elif ending == "reload":
            app.driver.refresh()
            app.invoke("__test_slow_processing", {"milliseconds": 0})
            # The target is not kept across loads of the page either.
            self.choose_target(preset)
        else:
            app = self.relaunch("logout")
            # The target is not kept across starts: the user sets it again.
            self.choose_target(preset)
        self.assertTrue(wait_until(lambda: (self.process_button() or {}).get("enabled") is not None
                                   and not app.driver.find_elements(By.CSS_SELECTOR, ".cancel-action"), 120))
        written = len(self.outputs_in(folder))
        missing = 5 - written
        self.assertGreater(missing, 0, f"{ending}: the batch was not ended midway")

        # What the screen offers: "Process (n)" on the library's control bar, "Retry All
        # Failed (m)" in the audit; together every track the batch did not write.
        def processable():
            text = (self.process_button() or {}).get("text", "")
            return int(text.split("(")[1].rstrip(")")) if text.startswith("Process (") else None
        # The plans of this run's settings are made once the batch's end is taken in.
        self.assertTrue(wait_until(lambda: processable() is not None, 60))
        process_count = processable()
        self.navigate("Audit")
        retry = app.driver.execute_script(
            "const b = document.querySelector('button.audit-retry-all');"
            "return b ? Number(b.innerText.match(/\\((\\d+)\\)/)[1]) : 0;")
        self.assertEqual(process_count + retry, missing,
                         f"{ending}: {written} written, offered Process ({process_count}) and Retry ({retry})")
        if retry > 0:
            self.click("button.audit-retry-all")
        self.navigate("Library")
        self.wait_process({"text": f"Process ({missing})", "enabled": True}, 120)
        self.click(".batch-actions .primary-action")
        # Rows whose outputs are in an earlier folder read Verified already: the batch is over
        # once the folder is full.
        self.assertTrue(wait_until(lambda: len(self.outputs_in(folder)) == 5, BATCH_SECONDS),
                        f"{ending}: {self.outputs_in(folder)}")
        self.wait_rows(lambda rs: len(rs) == 5 and all(r["status"] == "Verified" for r in rs), BATCH_SECONDS,
                       f"{ending}: not every row verified")
        self.assertEqual(self.outputs_in(folder), {n: target for n in FIXTURE_NAMES}, ending)
        self.wait_process({"text": "Process (0)", "enabled": False})
        self.assertEqual(harness.temporary_leftovers(self.profile.root), [])
        print(f"batch ended by {ending}: {written} of 5 written, the rest offered and written;"
              f" {time.monotonic() - begun:.1f} s", flush=True)


class BatchEndedByCancelTest(EndedBatch, LibraryCase):
    PROFILE = "ended_by_cancel"
    ENDING = ("cancel", "Set B", 3)


class BatchEndedByLogoutTest(EndedBatch, LibraryCase):
    PROFILE = "ended_by_logout"
    ENDING = ("logout", "Set C", 4)


class BatchEndedByReloadTest(EndedBatch, LibraryCase):
    PROFILE = "ended_by_reload"
    ENDING = ("reload", "Set D", 1)


if __name__ == "__main__":
    harness.main()

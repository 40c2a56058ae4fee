#!/usr/bin/env python3
"""A library large enough to travel to the shell in many pieces survives the program's end
at the worst moment: SIGTERM (what a logout sends) the moment the last track of an import is
ready, right after a batch, and right after a removal; a reload of the page right after a
change; and SIGKILL (a crash, a power loss) in the middle of a long import, once one of its
saves is stored. After each start again every track is back in its state. Prints the figures of each end: tracks, pieces of a whole-list save, and
the time from SIGTERM to the program's exit.

The cases build on each other (the library one case leaves is the next one's start), so they
run in the order of their names."""

import os
import signal
import struct
import time
import unittest

import harness
from harness import wait_until

TRACKS = int(os.environ.get("CORVANTIS_ENDING_TRACKS", "4000"))
BATCH = 3
RATE = 22050

# Records the pieces of the page's long messages: the highest piece count of one message.
RECORD_PIECES = """
if (window.__pieces) return;
window.__pieces = { most: 0 };
const handler = window.webkit.messageHandlers.corvantis;
const send = handler.postMessage;
handler.postMessage = function (message) {
  const head = /^\\{"kind":"request_piece","call":\\d+,"index":\\d+,"count":(\\d+)\\}/.exec(message);
  if (head) window.__pieces.most = Math.max(window.__pieces.most, Number(head[1]));
  return send.call(this, message);
};
"""

DROP = """
window.__CORVANTIS__.__emit('corvantis://drag-drop', {paths: [arguments[0]], position: {x: 600, y: 400}},
  window.__CORVANTIS__.windowLabel);
"""

# "Process (n)" enabled: every one of n selected tracks is ready and planned.
PROCESS_READY = """
const button = document.querySelector('button.primary-action');
return !!button && !button.disabled && button.textContent.trim() === `Process (${arguments[0]})`;
"""

# The batch is over: the Process button is back, and none of the given tracks' rows reads Ready.
BATCH_OVER = """
const ids = arguments[0];
if (!document.querySelector('button.primary-action') || document.querySelector('.cancel-action')) return false;
return ids.every((id) => {
  const row = document.querySelector(`tr[data-track-id="${id}"]`);
  return !!row && !row.querySelector('[aria-label="Ready"]');
});
"""

ROW = 'tr[data-track-id="{}"]'


CLICK = "arguments[0].click();"


def make_library(folder, count, name="track"):
    """`count` one-second WAV files: one file, linked under `count` names."""
    os.makedirs(folder)
    samples = struct.pack("<h", 3000) * RATE
    header = (b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " +
              struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16) + b"data" + struct.pack("<I", len(samples)))
    first = os.path.join(folder, f"{name}_00000.wav")
    with open(first, "wb") as f:
        f.write(header + samples)
    for i in range(1, count):
        os.link(first, os.path.join(folder, f"{name}_{i:05d}.wav"))
    return [os.path.join(folder, f"{name}_{i:05d}.wav") for i in range(count)]


def kill_at_once(app):
    """SIGKILL to the program, then its web view's processes ended by PID (none is left to a
    program that died without ending them)."""
    helpers = harness.descendants(app.pid)
    os.kill(app.pid, signal.SIGKILL)
    app.exit_status(120)
    for helper in helpers:
        if not wait_until(lambda helper=helper: not harness.alive(helper), 10.0):
            harness.kill_pid(helper)
    app.stop()


def stages(profile):
    return {row["stage"]: row["n"] for row in
            profile.query("SELECT stage, count(*) AS n FROM active_session_tracks GROUP BY stage")}


class LibraryEndingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("ending")
        cls.paths = make_library(os.path.join(cls.profile.workdir, "library"), TRACKS)
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def start(self):
        type(self).app = self.profile.launch()
        return self.app

    def terminate(self, what):
        """SIGTERM now; returns the exit status once the program has ended, and prints the time."""
        begun = time.monotonic()
        os.kill(self.app.pid, signal.SIGTERM)
        status = self.app.exit_status(120)
        seconds = time.monotonic() - begun
        print(f"{what}: {TRACKS} tracks, SIGTERM to exit {seconds:.2f} s", flush=True)
        self.app.stop()
        return status

    def wait_for_process(self, app, count):
        ready = wait_until(lambda: app.driver.execute_script(PROCESS_READY, count), 300, interval=0.05)
        self.assertTrue(ready, f"Process ({count}) never enabled")

    def test_1_an_import_ended_the_moment_it_is_ready_comes_back_whole(self):
        app = self.start()
        app.driver.execute_script(RECORD_PIECES)
        app.driver.execute_script(DROP, os.path.dirname(self.paths[0]))
        self.wait_for_process(app, TRACKS)
        status = self.terminate("import")
        self.assertEqual(status, 0)
        self.assertEqual(stages(self.profile), {"Ready": TRACKS})

        app = self.start()
        app.driver.execute_script(RECORD_PIECES)
        self.wait_for_process(app, TRACKS)
        # The restored list goes out again in the routine save: its pieces are those of the end's.
        pieces = wait_until(lambda: app.driver.execute_script("return window.__pieces.most"), 60)
        print(f"a whole-list save of {TRACKS} tracks travels in {pieces} pieces", flush=True)
        self.assertGreater(pieces, 2)

    def row_element(self, app, track_id, inside=""):
        found = wait_until(lambda: app.driver.find_elements("css selector", f"{ROW.format(track_id)} {inside}"))
        self.assertTrue(found, f"no row for {track_id}")
        return found[0]

    def test_2_a_batch_ended_at_once_keeps_its_outcome(self):
        app = self.app
        batch = self.paths[:BATCH]
        app.driver.execute_script(CLICK, app.driver.find_element("css selector",
                                                                 'button[aria-label="Select all tracks"]'))
        for track_id in batch:
            app.driver.execute_script(CLICK, self.row_element(app, track_id, 'input[type="checkbox"]'))
        self.wait_for_process(app, BATCH)
        app.driver.execute_script(CLICK, app.driver.find_element("css selector", "button.primary-action"))
        over = wait_until(lambda: app.driver.execute_script(BATCH_OVER, batch), 300, interval=0.05)
        self.assertTrue(over, "the batch did not end")
        self.assertEqual(self.terminate("batch"), 0)
        stored = stages(self.profile)
        self.assertEqual(stored.get("Ready"), TRACKS - BATCH, stored)
        self.assertEqual(sum(stored.values()), TRACKS, stored)

        app = self.start()
        processed = wait_until(lambda: app.driver.execute_script(BATCH_OVER, batch), 120)
        self.assertTrue(processed, "a processed track came back as Ready")

    def test_3_a_removal_ended_at_once_stays_removed(self):
        app = self.app
        removed = self.paths[BATCH]
        app.driver.execute_script(CLICK, self.row_element(app, removed, 'button[aria-label="Remove track from library"]'))
        wait_until(lambda: not app.driver.find_elements("css selector", ROW.format(removed)))
        self.assertEqual(self.terminate("removal"), 0)
        ids = [row["track_id"] for row in self.profile.query("SELECT track_id FROM active_session_tracks")]
        self.assertEqual(len(ids), TRACKS - 1)
        self.assertNotIn(removed, ids)

        app = self.start()
        back = wait_until(lambda: app.driver.execute_script(
            "const p = document.querySelector('.track-count-pill'); return p && p.textContent.trim();"), 120)
        self.assertEqual(back, f"{TRACKS - 1}/{TRACKS - 1}")

    def test_4_a_change_right_before_a_reload_is_kept(self):
        app = self.app
        kept = TRACKS - 1
        # After the batch only its tracks are selected: selecting all makes every Ready one count.
        processable = kept - BATCH
        app.driver.execute_script(CLICK, app.driver.find_element("css selector",
                                                                 'button[aria-label="Select all tracks"]'))
        self.wait_for_process(app, processable)
        app.driver.refresh()
        self.wait_for_process(app, processable)
        selected = self.profile.query("SELECT count(*) AS n FROM active_session_tracks WHERE selected = 1")
        self.assertEqual(selected, [{"n": kept}])

    def test_5_an_import_killed_midway_comes_back_from_its_last_save(self):
        app = self.app
        folder = os.path.join(self.profile.workdir, "more")
        make_library(folder, TRACKS, "more")  # names of their own: no two outputs would collide
        app.driver.execute_script(DROP, folder)

        def joining():
            """The stored stages of the new folder's tracks, once a save of them is stored."""
            rows = self.profile.query("SELECT stage, count(*) AS n FROM active_session_tracks "
                                      "WHERE source_path LIKE ? GROUP BY stage", (folder + "/%",))
            return {row["stage"]: row["n"] for row in rows} or None

        joined = wait_until(joining, 60, interval=0.05)
        self.assertTrue(joined, "no save of the import was stored")
        kill_at_once(self.app)
        stored = stages(self.profile)
        total = sum(stored.values())
        new = joining()
        print(f"import killed: {total} tracks stored, of the import {new}", flush=True)
        self.assertLess(new.get("Ready", 0), TRACKS, "the import was over before the kill")

        # Every stored track is back, and each is finished or goes on: the stored import
        # resumes until every one that is not processed yet can be processed.
        app = self.start()
        self.wait_for_process(app, total - BATCH)
        back = wait_until(lambda: app.driver.execute_script(
            "const p = document.querySelector('.track-count-pill'); return p && p.textContent.trim();"), 120)
        self.assertEqual(back, f"{total}/{total}")


if __name__ == "__main__":
    harness.main()

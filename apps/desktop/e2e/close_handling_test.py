#!/usr/bin/env python3
"""Closing the application as a window manager asks it to (WM_DELETE_WINDOW): idle, during
a long waveform preview, during a batch, and with a library save sent by the page's
before-unload handler; and as a logout's termination signals ask it to, SIGHUP then SIGTERM,
while the page's last save waits behind a slow one. Each case is a launch of its own, since
the exit is what it tests."""

import os
import shutil
import signal
import time
import unittest

import harness
from harness import plan_track, sha256, wait_until

# The page's last words, as the interface's before-unload handler sends them: a library save.
# Beside it, an analysis shows that a command sent then runs to its row after the window has
# gone (the close raised the analysis flag, so the handler resets it first). The handler runs
# first and alone: the interface's own one would save its (empty) list as well. The page is kept
# busy in turns of a fifth of a second, as one drawing a long list is: a close that gives the page
# only a moment to answer would go without its last words.
SAVE_ON_UNLOAD = """
const [tracks, path] = arguments;
setInterval(() => { const until = performance.now() + 200; while (performance.now() < until); }, 20);
window.addEventListener('beforeunload', (event) => {
  event.stopImmediatePropagation();
  const bridge = window.__CORVANTIS__;
  bridge.invoke('save_library_session', { tracks }).catch(() => undefined);
  bridge.invoke('reset_cancel_analysis_flag').catch(() => undefined);
  bridge.invoke('analyze_track', { path }).catch(() => undefined);
}, { capture: true });
"""


class CloseCase(unittest.TestCase):
    """A user of its own for each class of cases (PROFILE names it), with a folder of inputs."""

    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile(cls.PROFILE)
        cls.inputs = os.path.join(cls.profile.workdir, "in")
        os.makedirs(cls.inputs)

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def settle(self, launch):
        """Returns once the calls the page has sent so far have been admitted: page messages are
        handled in order on the main thread, so a later synchronous command's reply proves it."""
        launch.value("reset_cancel_analysis_flag")

    def log_since(self, offset):
        with open(self.profile.app_log, errors="replace") as f:
            f.seek(offset)
            return f.read()


class CloseDuringWorkTest(CloseCase):
    """A close while the back end works: a long waveform preview, a batch."""

    PROFILE = "close_during_work"

    def test_close_during_long_preview_ends_it(self):
        long_mp3 = harness.make_long_mp3(os.path.join(self.inputs, "long set.mp3"), 60)
        fingerprint = sha256(long_mp3)
        app = self.profile.launch()
        self.addCleanup(app.stop)
        app.invoke_later("preview", "get_waveform", {"path": long_mp3, "fingerprint": fingerprint,
                                                     "requestId": "preview-1"})
        self.settle(app)
        status, seconds = app.close()
        print(f"close during a preview: exit after {seconds:.2f} s", flush=True)
        self.assertEqual(status, 0)
        # Ended, not finished: a finished preview stores its bins.
        self.assertEqual(self.profile.query("SELECT fingerprint FROM waveform_cache WHERE fingerprint = ?",
                                            (fingerprint,)), [])
        os.remove(long_mp3)

    def test_close_during_batch_cancels_and_keeps_every_committed_row(self):
        short = [harness.make_tone(os.path.join(self.inputs, f"short {i}.wav"), seconds=2) for i in range(2)]
        long_flac = os.path.join(self.inputs, "long 0.flac")
        harness.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", long_flac, "synth", "300", "sine", "440",
                     "gain", "-20"])
        longs = [long_flac]
        for i in range(1, 3):
            longs.append(os.path.join(self.inputs, f"long {i}.flac"))
            shutil.copyfile(long_flac, longs[-1])
        destination = os.path.join(self.profile.workdir, "batch out")
        app = self.profile.launch()
        self.addCleanup(app.stop)
        plans = {path: plan_track(app, path, destination)[2] for path in short + longs}

        app.value("start_job_session", {"jobId": "batch-1"})
        for path in longs + short:
            app.invoke_later(path, "start_processing_track", {"plan": plans[path], "sourcePath": path,
                                                              "jobId": "batch-1"})
        # The short tracks finish while the long ones still run; then the user closes.
        done = wait_until(lambda: all((app.outcome(p) or {}).get("ok") for p in short), 120)
        self.assertTrue(done, [app.outcome(p) for p in short])
        self.assertEqual(app.outcome(longs[0]), {"pending": True})
        status, seconds = app.close(timeout=120)
        print(f"close during a batch: exit after {seconds:.2f} s", flush=True)
        self.assertEqual(status, 0)

        outputs = sorted(os.path.join(destination, name) for name in os.listdir(destination))
        rows = {row["output_path"]: row for row in self.profile.query("SELECT * FROM converted_outputs")}
        committed = [plans[path]["destinationPath"] for path in short]
        self.assertTrue(set(committed) <= set(outputs), outputs)
        self.assertLess(len(outputs), len(short) + len(longs), "the long tracks were not cancelled")
        for output in outputs:
            self.assertIn(output, rows)
            self.assertEqual(rows[output]["output_fingerprint"], sha256(output))
        self.assertEqual(harness.temporary_leftovers(self.profile.root), [])


class CloseHandlingTest(CloseCase):
    """A close with nothing running, and the page's last save: sent from before-unload, never
    finishing, or behind a slow one at a logout."""

    PROFILE = "close"

    def test_idle_close_exits_0_without_a_drain(self):
        app = self.profile.launch()
        self.addCleanup(app.stop)
        logged = os.path.getsize(self.profile.app_log)
        status, seconds = app.close()
        print(f"idle close: exit after {seconds:.2f} s", flush=True)
        self.assertEqual(status, 0)
        # Nothing to wait for: the close does not sit out the drain's deadline, which it would
        # report on its way out.
        with open(self.profile.app_log, errors="replace") as f:
            f.seek(logged)
            self.assertNotIn("Shutdown timeout", f.read())
        self.assertTrue(wait_until(lambda: not app.running(), 60))

    def test_save_sent_from_before_unload_is_stored(self):
        path = harness.make_tone(os.path.join(self.inputs, "last words.wav"), seconds=2)
        app = self.profile.launch()
        self.addCleanup(app.stop)
        source = app.value("probe_file", {"path": path})
        track = {"id": "track-last", "source": source, "stage": "Ready", "selected": True}
        app.driver.execute_script(SAVE_ON_UNLOAD, [track], path)
        status, _ = app.close()
        self.assertEqual(status, 0)
        self.assertEqual(self.profile.query("SELECT source_path FROM analysis_cache WHERE source_path = ?",
                                            (path,)), [{"source_path": path}])
        self.assertEqual(self.profile.query("SELECT track_id, source_path, stage FROM active_session_tracks"),
                         [{"track_id": "track-last", "source_path": path, "stage": "Ready"}])

    def test_a_last_save_that_never_finishes_does_not_hold_the_close_for_good(self):
        app = self.profile.launch()
        self.addCleanup(app.stop)
        # The library registers its own closing save as it mounts, before its request for the
        # saved library goes out: only after that request may the test's task take its place.
        self.assertTrue(wait_until(lambda: app.driver.execute_script(
            "return performance.getEntriesByName('get_saved_library_session asked').length > 0")))
        # A task that never settles, though it could: its promise stays reachable.
        app.driver.execute_script(
            "window.__CORVANTIS__.setClosingTask(() => new Promise((resolve) => { window.__finish = resolve; }));")
        logged = os.path.getsize(self.profile.app_log)
        status, seconds = app.close(timeout=120, patience=120)
        print(f"close past a last save that never finishes: exit after {seconds:.2f} s", flush=True)
        self.assertEqual(status, 0)
        with open(self.profile.app_log, errors="replace") as f:
            f.seek(logged)
            self.assertIn("The page's last save did not finish within", f.read())

    def test_a_logout_during_a_slow_last_save_still_stores_it(self):
        path = harness.make_tone(os.path.join(self.inputs, "logout.wav"), seconds=2)
        app = self.profile.launch()
        self.addCleanup(app.stop)
        self.assertTrue(wait_until(lambda: app.driver.execute_script(
            "return performance.getEntriesByName('get_saved_library_session asked').length > 0")))
        source = app.value("probe_file", {"path": path})
        track = {"id": "track-logout", "source": source, "stage": "Ready", "selected": True}
        # The page's last save: one small list.
        app.driver.execute_script(
            "const tracks = arguments[0]; const bridge = window.__CORVANTIS__;"
            "bridge.setClosingTask(() => bridge.invoke('save_library_session', { tracks }));", [track])
        # Ahead of it in the saves' turn, one that takes longer than the close waits for a page
        # that sends nothing and the process's end waits for work in flight, together.
        app.value("__test_slow_library_saves", {"milliseconds": 20000})
        logged = os.path.getsize(self.profile.app_log)
        begun = time.monotonic()
        os.kill(app.pid, signal.SIGHUP)
        self.assertTrue(wait_until(lambda: "Hangup: the application is closing" in self.log_since(logged)))
        os.kill(app.pid, signal.SIGTERM)
        self.assertTrue(wait_until(lambda: "Terminated: the application is already closing" in self.log_since(logged)))
        status = app.exit_status(120)
        print(f"SIGHUP and SIGTERM behind a 20 s save: exit after {time.monotonic() - begun:.2f} s", flush=True)
        self.assertEqual(status, 0)
        self.assertEqual(self.profile.query("SELECT track_id, source_path FROM active_session_tracks"),
                         [{"track_id": "track-logout", "source_path": path}])
        self.assertNotIn("did not finish within", self.log_since(logged))


if __name__ == "__main__":
    harness.main()

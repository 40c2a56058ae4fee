#!/usr/bin/env python3
"""The desktop shell under the conditions real use brings: a file picker left open, the
termination signals of a logout or a service stop, a crash in the middle of a batch, a start
while the last one is still closing, a slow local client on the single-instance socket, a
dropped file whose name is not UTF-8, and the dock's progress indicator on a session bus."""

import itertools
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time
import unittest

import harness
from desktop_env import IDENTIFIER, TITLE, WAIT_SECONDS, app_windows, close_and_wait, drop_files, request_close
from harness import plan_track, wait_until

PICKER_TITLE = "Select Audio Tracks"


def make_long_flacs(folder, count, seconds=300):
    """Long FLAC sources: their re-encode runs for a while, so a batch is caught in flight."""
    os.makedirs(folder, exist_ok=True)
    first = os.path.join(folder, "long 0.flac")
    harness.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", first, "synth", str(seconds), "sine", "440",
                 "gain", "-20"])
    paths = [first]
    for i in range(1, count):
        paths.append(os.path.join(folder, f"long {i}.flac"))
        shutil.copyfile(first, paths[-1])
    return paths


def start_batch(app, sources, destination, job_id="batch-1"):
    """Plans every source and starts them all at once, as the batch runner does."""
    plans = {path: plan_track(app, path, destination)[2] for path in sources}
    app.value("start_job_session", {"jobId": job_id})
    for path in sources:
        app.invoke_later(path, "start_processing_track", {"plan": plans[path], "sourcePath": path, "jobId": job_id})
    return plans


def log_text(profile):
    with open(profile.app_log, errors="replace") as f:
        return f.read()


def shutting_down(app):
    """Whether the back end has begun to shut down: it then refuses every new worker."""
    reply = app.invoke("get_waveform", {"path": "/nowhere.wav", "fingerprint": "0" * 64, "requestId": "probe"})
    return "shutting down" in str(reply.get("error", ""))


class OneLaunchTest(unittest.TestCase):
    """Conditions one running application meets; one launch serves them all."""

    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("conditions", {"GTK_USE_PORTAL": "0"})
        cls.app = cls.profile.launch()

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def test_commands_are_answered_while_a_picker_is_open(self):
        app = self.app
        app.invoke_later("pick", "pick_files_dialog")
        pickers = wait_until(lambda: app_windows(PICKER_TITLE))
        self.assertEqual(len(pickers), 1, "no picker was shown")
        app.driver.set_script_timeout(WAIT_SECONDS)
        try:
            answered = app.invoke("cancel_analysis")
        finally:
            app.driver.set_script_timeout(120)
        self.assertEqual(answered, {"ok": True, "value": None})
        self.assertEqual(app.value("reset_cancel_analysis_flag"), None)
        # Answered while the picker was still open and its own call still waited.
        self.assertTrue(app_windows(PICKER_TITLE))
        self.assertEqual(app.outcome("pick"), {"pending": True})
        request_close(pickers[0][0])
        outcome = wait_until(lambda: not (app.outcome("pick") or {}).get("pending") and app.outcome("pick"))
        self.assertEqual(outcome, {"ok": True, "value": []})

    def test_a_slow_client_on_the_instance_socket_holds_nothing(self):
        address = os.path.join(self.profile.dirs["runtime"], IDENTIFIER + ".sock")
        trickling, replied = threading.Event(), threading.Event()
        outcome = {}

        def trickle():
            """One byte every 0.3 s, as long as the application takes them; gives up only after
            twice the shared bound, so that a slow reply on a busy machine still comes first."""
            give_up = time.monotonic() + 2 * WAIT_SECONDS
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
                client.connect(address)
                for sent, byte in enumerate(itertools.cycle(b"activate\n")):
                    if time.monotonic() > give_up:
                        break
                    if replied.is_set():
                        outcome["end"] = "the reply came first"
                        return
                    try:
                        client.send(bytes([byte]))
                    except OSError:
                        outcome["end"] = "dropped by the application"
                        return
                    if sent == 2:
                        trickling.set()
                    time.sleep(0.3)
                outcome["end"] = "the client gave up"

        sender = threading.Thread(target=trickle)
        sender.start()
        try:
            self.assertTrue(trickling.wait(WAIT_SECONDS), "the client could not send")
            self.assertEqual(self.app.invoke("reset_cancel_analysis_flag"), {"ok": True, "value": None})
        finally:
            replied.set()
            sender.join(2 * WAIT_SECONDS)
        # Answered while the client was still sending, or after the application had dropped
        # it for taking too long; never only once the client gave up.
        self.assertIn(outcome.get("end"), ("the reply came first", "dropped by the application"), outcome)

    def test_taskbar_progress_without_a_session_bus_is_no_failure(self):
        for args in ({"progress": 40, "status": "Normal"}, {"progress": 100, "status": "Error"}, {"status": "None"}):
            self.assertEqual(self.app.invoke("set_taskbar_progress", args), {"ok": True, "value": None})

    def test_a_dropped_name_that_is_not_utf8_fails_by_name(self):
        folder = os.path.join(self.profile.workdir, "dropped")
        os.makedirs(folder)
        plain = harness.make_tone(os.path.join(folder, "plain.wav"), seconds=1)
        latin1 = os.fsdecode(os.path.join(os.fsencode(folder), b"caf\xe9.wav"))
        shutil.copyfile(plain, latin1)
        shown = os.path.join(folder, "caf\ufffd.wav")
        windows = wait_until(lambda: app_windows(TITLE))
        self.assertTrue(drop_files(windows[0][0], [plain, latin1], 640, 420))
        # The interface imports the drop and keeps the failed file in its saved library.
        rows = wait_until(lambda: len(self.profile.query("SELECT * FROM active_session_tracks")) == 2
                          and self.profile.query("SELECT source_path, error_message FROM active_session_tracks"
                                                 " ORDER BY source_path"), 60)
        self.assertTrue(rows, "the dropped files are not in the library")
        by_path = {row["source_path"]: row["error_message"] for row in rows}
        self.assertEqual(by_path.get(shown), "File name is not valid UTF-8: " + shown, rows)
        self.assertIn(plain, by_path, rows)


class SignalDuringBatchTest(unittest.TestCase):
    """SIGTERM in the middle of a batch of long sources takes the close button's road."""

    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("signals_batch")
        cls.longs = make_long_flacs(os.path.join(cls.profile.workdir, "in"), 3)

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def test_sigterm_during_a_batch_drains_and_leaves_no_temporary_file(self):
        destination = os.path.join(self.profile.workdir, "sigterm out")
        app = self.profile.launch()
        self.addCleanup(app.stop)
        start_batch(app, self.longs, destination)
        self.assertTrue(wait_until(lambda: harness.temporary_leftovers(destination), 120), "no output in flight")
        os.kill(app.pid, signal.SIGTERM)
        status = app.exit_status(90)
        self.assertEqual(status, 0, log_text(self.profile)[-2000:])
        self.assertIn("Terminated: the application is closing", log_text(self.profile))
        self.assertEqual(harness.temporary_leftovers(destination), [])
        # Whatever was committed before the signal is whole and recorded.
        rows = {row["output_path"] for row in self.profile.query("SELECT output_path FROM converted_outputs")}
        for name in os.listdir(destination):
            self.assertIn(os.path.join(destination, name), rows)


class SignalTest(unittest.TestCase):
    """SIGHUP and SIGINT take the close button's road, and a second signal during the close; each
    case ends its launch."""

    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("signals")

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def test_during_the_drain_another_kind_of_signal_waits_and_a_repeated_one_ends_at_once(self):
        app = self.profile.launch()
        self.addCleanup(app.stop)
        app.value("__test_hold_worker")
        os.kill(app.pid, signal.SIGHUP)
        # The first signal began the close; the worker that never ends keeps it draining.
        self.assertTrue(wait_until(lambda: "Hangup: the application is closing" in log_text(self.profile), 60))
        self.assertTrue(app.running())
        # A Ctrl+C on top of a logout's signal does not cut the close short...
        os.kill(app.pid, signal.SIGINT)
        self.assertTrue(wait_until(
            lambda: "Interrupt: the application is already closing" in log_text(self.profile), 60))
        self.assertTrue(app.running())
        # ...a second one does.
        os.kill(app.pid, signal.SIGINT)
        self.assertEqual(app.exit_status(60), 128 + signal.SIGINT)

    def test_ctrl_c_twice_during_the_final_wait_ends_at_once(self):
        app = self.profile.launch()
        self.addCleanup(app.stop)
        self.assertTrue(wait_until(lambda: app.driver.execute_script(
            "return performance.getEntriesByName('get_saved_library_session asked').length > 0")))
        # The close goes straight through: no last save of the page to wait for...
        app.driver.execute_script("window.__CORVANTIS__.setClosingTask(null);")
        # ...and, once the window has gone, a save that outlasts the wait for work in flight.
        app.value("__test_slow_library_saves", {"milliseconds": 120000})
        logged = len(log_text(self.profile))
        os.kill(app.pid, signal.SIGINT)
        self.assertTrue(wait_until(
            lambda: "Waiting up to 5 s for work in flight" in log_text(self.profile)[logged:], 60),
            log_text(self.profile)[logged:])
        os.kill(app.pid, signal.SIGINT)
        self.assertEqual(app.exit_status(60), 128 + signal.SIGINT, log_text(self.profile)[logged:])
        self.assertIn("Interrupt again: ending now", log_text(self.profile)[logged:])


class LeftoverTest(unittest.TestCase):
    """A crash in the middle of a batch, and the next batch into the same folder."""

    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("leftovers")
        cls.longs = make_long_flacs(os.path.join(cls.profile.workdir, "in"), 3)
        cls.short = harness.make_tone(os.path.join(cls.profile.workdir, "in", "short.wav"), seconds=2)

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def test_after_sigkill_the_next_batch_into_the_folder_leaves_no_temporary_file(self):
        destination = os.path.join(self.profile.workdir, "killed out")
        crashed = self.profile.launch()
        self.addCleanup(crashed.stop)
        start_batch(crashed, self.longs, destination)
        leftovers = wait_until(lambda: harness.temporary_leftovers(destination), 120)
        self.assertTrue(leftovers, "no output in flight")
        os.kill(crashed.pid, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: not crashed.running()))
        self.assertTrue(harness.temporary_leftovers(destination), "nothing was left to clean up")
        crashed.stop()

        app = self.profile.launch()
        self.addCleanup(app.stop)
        plans = start_batch(app, [self.short], destination, job_id="batch-2")
        outcome = wait_until(lambda: not (app.outcome(self.short) or {}).get("pending") and app.outcome(self.short),
                             120)
        self.assertTrue(outcome and outcome.get("ok"), outcome)
        self.assertEqual(harness.temporary_leftovers(destination), [])
        self.assertTrue(os.path.isfile(plans[self.short]["destinationPath"]))


class RestartTest(unittest.TestCase):
    """A start while the running instance is closing waits for it and shows its own window."""

    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("restart")

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def test_a_start_during_the_close_shows_a_window(self):
        app = self.profile.launch()
        self.addCleanup(app.stop)
        first = app.pid
        app.value("__test_hold_worker")
        # A close that drains until the test lets the worker go.
        app.request_close()
        self.assertTrue(wait_until(lambda: shutting_down(app)), "the close did not begin")
        second_log = os.path.join(harness.OUT_DIR, "e2e_restart_second_app.log")
        with open(second_log, "w") as log:
            second = subprocess.Popen([harness.APP], env=self.profile.env, cwd=self.profile.workdir,
                                      stdout=subprocess.DEVNULL, stderr=log)
        self.addCleanup(harness.kill_pid, second.pid)
        self.assertTrue(wait_until(lambda: "A new start waits" in log_text(self.profile), 60),
                        "the closing instance took the start over")
        # Not waited on: the drain ends with the release and the page closes with it, so its
        # answer may never come back. The first instance's end below shows the release.
        app.invoke_later("release", "__test_release_workers")
        # The closing instance ends; the new start takes over with a window of its own.
        self.assertTrue(wait_until(lambda: not harness.alive(first), 90), "the first instance did not end")
        self.assertTrue(wait_until(lambda: app_windows(TITLE), 60), "no window after the restart")
        self.assertIsNone(second.poll(), "the new start ended")
        status = close_and_wait(second, app_windows(TITLE)[0][0], 60)
        with open(second_log, errors="replace") as log:
            self.assertEqual(status, 0, log.read()[-2000:])


def launcher_updates(text):
    """The com.canonical.Unity.LauncherEntry Update signals in dbus-monitor's output, each as
    (app URI, {property: value})."""
    updates = []
    for block in text.split("\nsignal ")[1:]:
        if "member=Update" not in block or "application://" not in block:
            continue
        uri = re.search(r'string "(application://[^"]*)"', block).group(1)
        properties = {}
        for key, kind, value in re.findall(r'string "([a-z-]+)"\s+variant\s+(double|boolean)\s+(\S+)', block):
            properties[key] = float(value) if kind == "double" else value == "true"
        updates.append((uri, properties))
    return updates


class TaskbarTest(unittest.TestCase):
    """The dock's progress indicator, recorded on a session bus the test starts."""

    @classmethod
    def setUpClass(cls):
        cls.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        cls.address = cls.bus.stdout.readline().strip()
        cls.record = os.path.join(harness.OUT_DIR, "e2e_taskbar_signals.txt")
        cls.monitor_out = open(cls.record, "w")
        cls.monitor = subprocess.Popen(
            ["dbus-monitor", "--address", cls.address,
             "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
            stdout=cls.monitor_out, stderr=subprocess.STDOUT)
        cls.profile = harness.Profile("taskbar", {"DBUS_SESSION_BUS_ADDRESS": cls.address})

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()
        for process in (cls.monitor, cls.bus):
            harness.kill_pid(process.pid)
            process.wait()
        cls.monitor_out.close()

    def recorded(self):
        with open(self.record) as f:
            return f.read()

    def test_progress_error_and_hidden_reach_the_bus(self):
        self.assertTrue(self.address.startswith("unix:"), self.address)
        # The listener is ready once it has seen a signal of its own kind.
        def probe():
            subprocess.run(["dbus-send", f"--address={self.address}", "--type=signal", "/probe",
                            "com.canonical.Unity.LauncherEntry.Probe"], check=True, timeout=30)
            return "member=Probe" in self.recorded()
        self.assertTrue(wait_until(probe, interval=0.5), "the listener did not start")

        app = self.profile.launch()
        self.addCleanup(app.stop)
        for args in ({"progress": 40, "status": "Normal"}, {"progress": 100, "status": "Error"}, {"status": "None"}):
            self.assertIsNone(app.value("set_taskbar_progress", args))
        updates = wait_until(lambda: len(launcher_updates(self.recorded())) >= 3 and launcher_updates(self.recorded()))
        self.assertTrue(updates, self.recorded()[-2000:])
        uri = f"application://{IDENTIFIER}.desktop"
        self.assertEqual(updates, [
            (uri, {"progress": 0.4, "progress-visible": True, "urgent": False}),
            (uri, {"progress": 1.0, "progress-visible": True, "urgent": True}),
            (uri, {"progress": 1.0, "progress-visible": False, "urgent": False}),
        ])


if __name__ == "__main__":
    harness.main()

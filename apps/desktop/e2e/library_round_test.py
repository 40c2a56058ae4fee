#!/usr/bin/env python3
"""The library through the real bridge: the prepared demo files of the working folder, an
import that reports its progress on a channel before it answers, a saved session that a
restart gives back; the two file dialogs (the in-process GTK chooser) and opening a folder
with the desktop's default handler for folders."""

import os
import unittest

import harness
from desktop_env import app_windows, request_close
from harness import FIXTURE_NAMES, wait_until
from Xlib import display

IMPORT = """
const [paths, done] = arguments;
const bridge = window.__CORVANTIS__;
const seen = [];
const channel = new bridge.Channel();
channel.onmessage = (message) => seen.push(message);
bridge.invoke('discover_files_stream', { paths, recursive: false, requestId: 'import-1', onProgress: channel })
  .then((value) => { seen.push('reply'); done({ seen, value }); },
        (error) => done({ error: String(error) }));
"""

# Only the test's save counts across the restart: the interface's own unload save (of its
# empty list) is kept out.
KEEP_SAVED_SESSION = """
window.addEventListener('beforeunload', (event) => event.stopImmediatePropagation(), { capture: true });
"""

# A handler for folders that records how it was started.
RECORDER = """#!/bin/sh
printf '%s\\n' "$#" "$@" > "$(dirname "$0")/opened.part" && mv "$(dirname "$0")/opened.part" "$(dirname "$0")/opened"
"""


def install_folder_handler(profile):
    """A desktop entry for inode/directory in the user's data folder, made the default."""
    bin_dir = os.path.join(profile.root, "handler")
    os.makedirs(bin_dir)
    script = os.path.join(bin_dir, "record-folder")
    with open(script, "w") as f:
        f.write(RECORDER)
    os.chmod(script, 0o755)
    applications = os.path.join(profile.dirs["data"], "applications")
    os.makedirs(applications)
    with open(os.path.join(applications, "corvantis-test-folders.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Folder recorder\n"
                f"Exec={script} %u\nMimeType=inode/directory;\nNoDisplay=true\n")
    with open(os.path.join(profile.dirs["config"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ninode/directory=corvantis-test-folders.desktop\n")
    return os.path.join(bin_dir, "opened")


def transient_for(window_id):
    """The window a dialog was made transient for (WM_TRANSIENT_FOR), or None."""
    d = display.Display()
    try:
        window = d.create_resource_object("window", window_id)
        prop = window.get_full_property(d.intern_atom("WM_TRANSIENT_FOR"), d.intern_atom("WINDOW"))
        return prop.value[0] if prop else None
    finally:
        d.close()


class LibraryRoundTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("library", {"GTK_USE_PORTAL": "0"})
        cls.fixtures = harness.make_prepared_fixtures(os.path.join(cls.profile.workdir, "tests", "fixtures"))
        cls.opened_record = install_folder_handler(cls.profile)
        cls.app = cls.profile.launch()

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def test_1_import_save_restart_restore(self):
        app = self.app
        self.assertEqual(app.value("resolve_demo_fixtures"), self.fixtures)
        self.assertFalse(os.path.exists(os.path.join(self.profile.data_dir, "demo-fixtures")))

        imported = app.driver.execute_async_script(IMPORT, self.fixtures)
        self.assertNotIn("error", imported)
        seen, result = imported["seen"], imported["value"]
        self.assertEqual(seen[-1], "reply")
        progress = seen[:-1]
        self.assertTrue(progress, "no progress message before the reply")
        self.assertTrue(all(m["requestId"] == "import-1" for m in progress), progress)
        self.assertEqual((progress[-1]["completed"], progress[-1]["total"]), (5, 5), progress[-1])
        self.assertEqual(result["failures"], [])
        sources = result["succeeded"]
        self.assertEqual(sorted(s["fileName"] for s in sources), sorted(FIXTURE_NAMES))

        analysis = app.value("analyze_track", {"path": sources[0]["path"]})
        tracks = [{"id": f"track-{i}", "source": s, "stage": "Ready" if i == 0 else "Queued",
                   "selected": i % 2 == 0, "analysis": analysis if i == 0 else None}
                  for i, s in enumerate(sources)]
        self.assertIsNone(app.value("save_library_session", {"tracks": tracks}))

        app.driver.execute_script(KEEP_SAVED_SESSION)
        self.assertEqual(app.close()[0], 0)
        app.stop()
        LibraryRoundTest.app = app = self.profile.launch()

        restored = app.value("get_saved_library_session")
        self.assertEqual([t["id"] for t in restored], [t["id"] for t in tracks])
        self.assertEqual([t["source"]["path"] for t in restored], [s["path"] for s in sources])
        self.assertEqual([t["selected"] for t in restored], [t["selected"] for t in tracks])
        self.assertEqual([t["stage"] for t in restored], [t["stage"] for t in tracks])
        self.assertEqual(restored[0]["analysis"]["sourceFingerprint"], analysis["sourceFingerprint"])
        # The interface restored them too: their names are on the screen.
        shown = wait_until(lambda: all(name in app.driver.execute_script("return document.body.innerText")
                                       for name in FIXTURE_NAMES), 30)
        self.assertTrue(shown, "the restored tracks are not shown")
        app.screenshot("e2e_library.png")

    def test_2_file_dialogs_are_transient_for_the_window_and_cancel(self):
        app = self.app
        main = app.window_id()
        for command, args, title, cancelled in (
                ("pick_files_dialog", {}, "Select Audio Tracks", []),
                ("pick_folder_dialog", {"initialDir": self.profile.workdir}, "Select Audio Folder", None)):
            app.invoke_later(command, command, args)
            dialogs = wait_until(lambda: app_windows(title), 30)
            self.assertEqual(len(dialogs), 1, f"no dialog titled {title}")
            self.assertEqual(transient_for(dialogs[0][0]), main)
            request_close(dialogs[0][0])
            outcome = wait_until(lambda: (app.outcome(command) or {}).get("pending") is None
                                 and app.outcome(command), 30)
            self.assertEqual(outcome, {"ok": True, "value": cancelled})
            self.assertTrue(wait_until(lambda: not app_windows(title), 30))

    def test_3_open_folder_with_the_default_handler(self):
        folder = os.path.join(self.profile.workdir, "-x y'z")
        self.assertIsNone(self.app.value("open_folder_in_explorer", {"folderPath": folder, "createIfMissing": True}))
        self.assertTrue(os.path.isdir(folder))
        self.assertTrue(wait_until(lambda: os.path.exists(self.opened_record), 30), "the handler was not started")
        with open(self.opened_record) as f:
            argv = f.read().splitlines()
        # One argument, the folder itself (GIO gives a handler a local file's path for %u).
        self.assertEqual(argv, ["1", folder])


if __name__ == "__main__":
    harness.main()

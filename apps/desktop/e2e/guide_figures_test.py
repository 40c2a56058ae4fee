#!/usr/bin/env python3
"""The guide's picture script run once into a temporary folder: every picture is there as a
PNG and a WebP of the window's size, each decodes, and none is blank (a broken screen or an
empty page draws only a few colours). Pixels are not compared with the committed pictures:
fonts and versions shift them."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness
import make_guide_figures

# The fewest distinct colours a real screen of the application draws; a blank or failed page
# draws one or two.
MIN_COLOURS = 16


def png_facts(path):
    """(width, height, distinct colours) of a decoded picture, by ImageMagick."""
    out = subprocess.run(["identify", "-format", "%w %h %k", path], capture_output=True, text=True, timeout=120,
                         check=True).stdout.split()
    return int(out[0]), int(out[1]), int(out[2])


class GuideFiguresTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The pictures show the program's home where a user's is, which takes a mount namespace
        # of its own; a machine that allows none cannot make them.
        if harness.private_mount_prefix(tempfile.gettempdir(), tempfile.gettempdir()) is None:
            raise unittest.SkipTest("no mount namespace of its own can be made here (unshare)")
        cls.folder = tempfile.mkdtemp(prefix="corvantis-guide-figures-")
        cls.notes = make_guide_figures.make_figures(harness.APP, cls.folder, harness.OUT_DIR)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_every_picture_in_both_forms_decodes_and_is_not_blank(self):
        expected = sorted(f"{stem}.{ext}" for stem in make_guide_figures.FIGURES for ext in ("png", "webp"))
        self.assertEqual(sorted(os.listdir(self.folder)), expected)
        size = (make_guide_figures.WIDTH, make_guide_figures.HEIGHT)
        for stem in make_guide_figures.FIGURES:
            with self.subTest(picture=stem):
                png = os.path.join(self.folder, stem + ".png")
                with open(png, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                width, height, colours = png_facts(png)
                self.assertEqual((width, height), size)
                self.assertGreater(colours, MIN_COLOURS, "the PNG is blank")

                webp = os.path.join(self.folder, stem + ".webp")
                with open(webp, "rb") as f:
                    head = f.read(12)
                self.assertEqual((head[:4], head[8:]), (b"RIFF", b"WEBP"))
                decoded = os.path.join(self.folder, stem + ".decoded.png")
                subprocess.run(["dwebp", "-quiet", webp, "-o", decoded], check=True, capture_output=True,
                               timeout=120)
                width, height, colours = png_facts(decoded)
                os.remove(decoded)
                self.assertEqual((width, height), size)
                self.assertGreater(colours, MIN_COLOURS, "the WebP is blank")

    def test_every_screen_looked_as_expected(self):
        self.assertEqual(self.notes, [])

    def test_a_temporary_folder_on_screen_is_found(self):
        root = "/tmp/corvantis-e2e-guide_figures-abc"
        cases = [
            ("Destination /home/dj/Music/Corvantis_Normalized", []),
            (f"Process (5)\n{root}/homes/dj/Music/Corvantis_Normalized", [root, "/tmp"]),
        ]
        for text, found in cases:
            with self.subTest(text=text):
                self.assertEqual(make_guide_figures.temporary_folders_in(text, [root, "/tmp"]), found)


if __name__ == "__main__":
    harness.main()

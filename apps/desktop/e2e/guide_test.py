#!/usr/bin/env python3
"""The user guide in the real application: its figures come from the embedded assets, a
"Read Guide" link opens the matching chapter of the guide in the window and starts no web
browser (the desktop's default web handler is here a desktop entry of the test's own XDG
folders that records its argument), and the page cannot move the main view to another
origin."""

import os
import unittest

import harness
from harness import wait_until
from selenium.webdriver.common.by import By

OUTSIDE = "https://example.org/articles/a.html"
CHAPTERS = ("ch-ceilings", "ch-ceilings", "ch-waveform")

# Whether a chapter's top sits at the top of the guide's scrolling view (below its 16 px
# padding), or the view has run out below it.
CHAPTER_AT_TOP = """
const scroller = document.querySelector('.guide-view');
const offset = document.getElementById(arguments[0]).getBoundingClientRect().top
  - scroller.getBoundingClientRect().top;
const atEnd = Math.ceil(scroller.scrollTop + scroller.clientHeight) >= scroller.scrollHeight;
return Math.abs(offset - 16) <= 2 || (atEnd && offset >= 0);
"""

RECORDER = """#!/bin/sh
# Stands in for the user's web browser: keeps the address it was asked to open.
printf '%s\\n' "$1" >> "{record}"
"""

DESKTOP_ENTRY = """[Desktop Entry]
Type=Application
Name=Recording Browser
Exec={recorder} %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
"""

FIGURES = """
return Array.from(document.querySelectorAll('.guide-figure img')).map((img) => ({
  src: img.currentSrc || img.src, complete: img.complete, width: img.naturalWidth }));
"""


class GuideTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = profile = harness.Profile("guide")
        cls.record = os.path.join(profile.root, "opened-uris.txt")
        recorder = os.path.join(profile.root, "recording-browser")
        with open(recorder, "w") as f:
            f.write(RECORDER.format(record=cls.record))
        os.chmod(recorder, 0o755)
        applications = os.path.join(profile.dirs["data"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "recording-browser.desktop"), "w") as f:
            f.write(DESKTOP_ENTRY.format(recorder=recorder))
        with open(os.path.join(profile.dirs["config"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=recording-browser.desktop\n"
                    "x-scheme-handler/http=recording-browser.desktop\n")
        cls.app = profile.launch()
        cls.driver = cls.app.driver
        cls.origin = cls.driver.execute_script("return location.origin")
        cls.driver.find_element(By.CSS_SELECTOR, "button[aria-label='User Guide Documentation']").click()
        if not wait_until(lambda: cls.driver.find_elements(By.CSS_SELECTOR, ".guide-view")):
            cls.profile.close()
            raise RuntimeError("the help button did not open the guide")

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def opened(self):
        try:
            with open(self.record) as f:
                return f.read().split()
        except OSError:
            return []

    def test_figures_load_from_the_embedded_assets(self):
        def loaded():
            figures = self.driver.execute_script(FIGURES)
            return figures if len(figures) == 5 and all(f["complete"] and f["width"] > 0 for f in figures) else None

        figures = wait_until(loaded)
        self.assertTrue(figures, self.driver.execute_script(FIGURES))
        for figure in figures:
            self.assertTrue(figure["src"].startswith(self.origin + "/guide/"), figure["src"])
            self.assertTrue(figure["src"].endswith(".png"), figure["src"])

    def test_read_guide_opens_the_matching_chapter_in_the_window(self):
        links = self.driver.find_elements(By.XPATH, "//a[contains(normalize-space(.), 'Read Guide')]")
        self.assertEqual([a.get_attribute("href").split("#")[-1] for a in links], list(CHAPTERS))
        self.assertEqual([a.get_attribute("target") for a in links], ["", "", ""])
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", links[1])
        links[1].click()
        # The chapter's heading comes to the top of the guide (the scroll may be animated).
        arrived = wait_until(lambda: self.driver.execute_script(CHAPTER_AT_TOP, CHAPTERS[1]))
        self.assertTrue(arrived, f"{CHAPTERS[1]} did not come to the top of the guide")
        self.assertEqual(self.opened(), [], "a web browser was started")
        self.assertEqual(self.driver.execute_script("return location.origin"), self.origin)
        self.assertEqual(len(self.driver.window_handles), 1)
        self.assertTrue(self.driver.find_element(By.CSS_SELECTOR, ".guide-view").is_displayed())

    def test_the_page_cannot_move_the_main_view_to_another_origin(self):
        self.driver.execute_script("window.__stillHere = true; location.href = arguments[0];", OUTSIDE)
        # A refused navigation leaves no trace: give it time to happen, then find the same page.
        left = wait_until(lambda: not self.driver.execute_script("return window.__stillHere === true"), 3)
        self.assertFalse(left, "the main view left the application")
        self.assertEqual(self.driver.execute_script("return location.origin"), self.origin)
        self.assertNotIn(OUTSIDE, self.opened(), "a navigation of the main view reached the browser")


if __name__ == "__main__":
    harness.main()

#!/usr/bin/env python3
"""The application as its user starts it: the page served from the binary, a stored value
kept across a restart, and the header's close button ending the program."""

import os
import unittest

import harness
from harness import TITLE, wait_until

DESTINATION_KEY = "corvantis_destination_dir"


class ApplicationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("application")
        cls.first = cls.profile.launch()

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def test_1_page_comes_from_the_binary(self):
        driver = self.first.driver
        self.assertEqual(driver.title, TITLE)
        self.assertEqual(driver.execute_script("return location.origin"), "corvantis://localhost")
        self.assertTrue(driver.execute_script("return typeof window.__CORVANTIS__.invoke === 'function'"))
        text = driver.execute_script("return document.body.innerText")
        self.assertNotIn("simulation", text.lower())
        close = driver.find_element("css selector", "button[aria-label='Close Corvantis']")
        self.assertTrue(close.is_enabled())
        self.assertEqual(close.get_attribute("title"), "Close Corvantis safely")
        shot = self.first.screenshot("e2e_application.png")
        self.assertGreater(os.path.getsize(shot), 0)

    def test_2_stored_value_survives_restart_and_header_close_exits_0(self):
        destination = os.path.join(self.profile.root, "Prepared Sets")
        self.first.driver.execute_script("localStorage.setItem(arguments[0], arguments[1])", DESTINATION_KEY,
                                         destination)
        # Clicked a moment after the script returns, so that the driver has its answer first.
        self.first.driver.execute_script(
            "setTimeout(() => document.querySelector(\"button[aria-label='Close Corvantis']\").click(), 200)")
        self.assertEqual(self.first.exit_status(), 0)
        self.assertTrue(wait_until(lambda: not self.first.running(), 30))
        self.first.stop()

        second = self.profile.launch()
        stored = second.driver.execute_script("return localStorage.getItem(arguments[0])", DESTINATION_KEY)
        self.assertEqual(stored, destination)
        # The interface reads it at start-up: the destination is shown.
        shown = wait_until(lambda: destination in second.driver.execute_script(
            "return Array.from(document.querySelectorAll('input')).map((i) => i.value).join('\\n') + "
            "document.body.innerText"), 30)
        self.assertTrue(shown, "the stored destination is not shown")
        self.assertEqual(second.close()[0], 0)


if __name__ == "__main__":
    harness.main()

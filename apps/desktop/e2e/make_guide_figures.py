#!/usr/bin/env python3
"""Makes the user guide's pictures from the real application: one launch of `corvantis`
under Xvfb through WebKitWebDriver, with a fresh home and a 1440 x 900 window, driven
through the interface's own buttons. Every number on the pictures comes from the engine.

The program sees its fresh home at /home/dj (a private mount, see harness.Profile), so the
pictures show the paths a DJ sees: the default destination, the Music folder's
Corvantis_Normalized, and the demo tracks in the data folder. A picture whose screen names a
temporary folder is not taken: the script fails.

Usage (the X screen must hold the window; the private mount needs `unshare`, as root or with
unprivileged user namespaces):

    xvfb-run -a -s "-screen 0 1440x1024x24" /usr/bin/python3 apps/desktop/e2e/make_guide_figures.py \\
        build/rel/apps/desktop/shell/corvantis <output folder> [log folder]

To refresh the pictures the guide shows, write them straight into the web app's public folder,
which the build embeds under "/guide/", then rebuild and commit them:

    xvfb-run -a -s "-screen 0 1440x1024x24" /usr/bin/python3 apps/desktop/e2e/make_guide_figures.py \\
        build/rel/apps/desktop/shell/corvantis apps/desktop/web/public/guide /tmp/guide-logs

Each picture is written as PNG and, through `cwebp` (Debian `webp`), as WebP. The shots, in
order: the empty library; the five demo tracks planned (Advanced mode); the batch runs; one
track's inspector with its inline waveform; the comparison dialog with the cursor set by a
pointer move over a lane; the audit view; the mixer with four decks playing and the master bus
panel open. A screen that does not look as expected is photographed as it stands, and said so
(the test of this script fails on any such note)."""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from desktop_env import state_file  # noqa: E402
from harness import wait_until  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

WIDTH, HEIGHT = 1440, 900

# The pictures, in the order they are taken; each is written as <stem>.png and <stem>.webp.
FIGURES = (
    "01-empty-library-dropzone",
    "02-batch-ingestion-and-planning",
    "03-track-inspector-and-meter",
    "04-waveform-comparison-hud",
    "06-batch-verification-results",
    "07-multi-deck-meter-mixer",
)

# Where the program sees its home, and the destination it then offers by default.
SHOWN_HOME = "/home/dj"
DEFAULT_DESTINATION = f"{SHOWN_HOME}/Music/Corvantis_Normalized"

IMPORT_SECONDS = 240
BATCH_SECONDS = 300
VIEW_SECONDS = 60

ROWS = """
return Array.from(document.querySelectorAll('tr.track-row')).map((row) => {
  const cells = Array.from(row.querySelectorAll('td')).map((cell) => cell.innerText.trim());
  const badge = row.querySelector('.cell-status .badge');
  return { cells, status: badge ? (badge.getAttribute('aria-label') || badge.innerText.trim()) : '' };
});
"""

# Resolves once the fonts are in and two frames have been drawn after the last change.
SETTLED = """
const done = arguments[arguments.length - 1];
document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
"""

# Resolves once the page has drawn arguments[0] more frames: time on the page's own clock,
# which a busy machine slows along with the drawing.
FRAMES = """
const [count, done] = arguments;
let drawn = 0;
const step = () => (++drawn >= count ? done(true) : requestAnimationFrame(step));
requestAnimationFrame(step);
"""

# Every text the screen shows: the page's rendered text and the fields' values.
SHOWN_TEXT = """
const fields = Array.from(document.querySelectorAll('input, textarea')).map((e) => e.value);
return [document.body.innerText, ...fields].join('\\n');
"""

# Whether a deck's peak read-out shows a level (rather than "-∞ dB").
LEVEL_SHOWN = """
return Array.from(document.querySelectorAll('[data-testid^="peak-readout-"]')).some((e) => /\\d/.test(e.textContent));
"""


def temporary_folders_in(text, folders):
    """The folders of `folders` that `text` names."""
    return [folder for folder in folders if folder in text]


def button_with_text(text):
    """XPath of an enabled-or-not button whose visible text holds `text`."""
    return f"//button[contains(normalize-space(.), {json.dumps(text)})]"


class FigureMaker:
    def __init__(self, app, out_dir, temporary_folders):
        self.app = app
        self.driver = app.driver
        self.out_dir = out_dir
        # No picture may show one of these.
        self.temporary_folders = temporary_folders
        self.notes = []
        self.window = app.window_id()
        if self.window is None:
            raise RuntimeError("the application window did not appear")

    # ---- finding and waiting --------------------------------------------------------

    def find(self, by, query, timeout=VIEW_SECONDS):
        found = wait_until(lambda: [e for e in self.driver.find_elements(by, query) if e.is_displayed()], timeout)
        return found[0] if found else None

    def need(self, by, query, timeout=VIEW_SECONDS):
        element = self.find(by, query, timeout)
        if element is None:
            raise RuntimeError(f"not on screen: {query}")
        return element

    def click(self, element, timeout=VIEW_SECONDS):
        if not wait_until(element.is_enabled, timeout):
            raise RuntimeError(f"stays disabled: {element.text!r}")
        element.click()

    def wait_rows(self, condition, timeout, what):
        last = []

        def check():
            last[:] = [self.driver.execute_script(ROWS)]
            return condition(last[0])

        if not wait_until(check, timeout, interval=0.25):
            raise RuntimeError(f"{what}: {last[0] if last else None}")

    def note(self, text):
        self.notes.append(text)
        print(f"note: {text}", flush=True)

    # ---- capture --------------------------------------------------------------------

    def shot(self, stem):
        """The window as PNG (and WebP), once the page has settled; none while the screen
        names a temporary folder."""
        self.driver.execute_async_script(SETTLED)
        shown = temporary_folders_in(self.driver.execute_script(SHOWN_TEXT), self.temporary_folders)
        if shown:
            raise RuntimeError(f"{stem} would show the temporary folder {shown[0]}")
        png = os.path.join(self.out_dir, stem + ".png")
        partial = png + ".part.png"
        subprocess.run(["import", "-window", str(self.window), partial], check=True, capture_output=True,
                       timeout=60)
        os.replace(partial, png)
        webp = os.path.join(self.out_dir, stem + ".webp")
        subprocess.run(["cwebp", "-quiet", "-q", "88", "-m", "6", png, "-o", webp + ".part"], check=True,
                       capture_output=True, timeout=120)
        os.replace(webp + ".part", webp)
        print(f"made {stem}", flush=True)

    # ---- the road -------------------------------------------------------------------

    def empty_library(self):
        self.need(By.CSS_SELECTOR, "button[aria-label='Load test fixtures']")
        self.shot("01-empty-library-dropzone")

    def planned_library(self):
        advanced = self.need(By.XPATH, "//div[@aria-label='Interface mode']/button[normalize-space(.)='Advanced']")
        if advanced.get_attribute("aria-pressed") != "true":
            advanced.click()
        self.click(self.need(By.CSS_SELECTOR, "button[aria-label='Load test fixtures']"))
        self.wait_rows(lambda rows: len(rows) == 5 and all(
            r["status"] == "Ready" and not any(c.startswith("— LUFS") for c in r["cells"]) for r in rows),
            IMPORT_SECONDS, "the five demo tracks were not planned")
        # The path's text as set: the card cuts it with an ellipsis, which WebDriver's text leaves out.
        destination = self.need(By.CSS_SELECTOR, ".destination-card .destination-path").get_attribute("textContent")
        if DEFAULT_DESTINATION not in destination:
            self.note(f"the destination shown is {destination!r}, not the default {DEFAULT_DESTINATION}")
        self.shot("02-batch-ingestion-and-planning")

    def run_batch(self):
        self.click(self.need(By.CSS_SELECTOR, "button.primary-action[aria-label='Process 5 tracks']"))
        self.wait_rows(lambda rows: len(rows) == 5 and all(r["status"] == "Verified" for r in rows),
                       BATCH_SECONDS, "the batch did not verify every track")

    def inspector(self):
        rows = self.driver.find_elements(By.CSS_SELECTOR, "tr.track-row td.cell-title")
        # The dynamic track gives the meter and the waveform the most to show.
        chosen = next((r for r in rows if "dynamic" in r.text.lower()), rows[0])
        chosen.click()
        self.need(By.CSS_SELECTOR, "aside.track-details-sidebar")
        strip = self.find(By.CSS_SELECTOR, ".inline-waveform")
        if strip is None:
            self.note("no inline waveform on the library screen yet; the inspector is photographed without it")
        elif not wait_until(lambda: not self.driver.find_elements(
                By.CSS_SELECTOR, ".inline-waveform[aria-busy='true'], .waveform-pending"), VIEW_SECONDS):
            self.note("the inline waveform was still loading")
        self.shot("03-track-inspector-and-meter")

    def comparison(self):
        opener = self.find(By.XPATH, f'{button_with_text("Expand comparison")} | {button_with_text("Compare waveforms")}')
        if opener is None:
            self.note("no button opens the waveform comparison yet; the library is photographed instead")
            self.shot("04-waveform-comparison-hud")
            return
        self.click(opener)
        panel = self.find(By.CSS_SELECTOR, ".waveform-panel")
        if panel is None:
            self.note("the waveform comparison dialog did not open; the screen is photographed as it stands")
            self.shot("04-waveform-comparison-hud")
            return
        wait_until(lambda: "is-active" not in (panel.get_attribute("class") or ""), VIEW_SECONDS)
        lanes = wait_until(lambda: [c for c in panel.find_elements(By.CSS_SELECTOR, "canvas") if c.is_displayed()],
                           VIEW_SECONDS)
        if lanes:
            lane = lanes[0]
            size = lane.size
            # A pointer move at 60 % of the lane, a little above its middle.
            ActionChains(self.driver).move_to_element_with_offset(
                lane, int(size["width"] * 0.1), -int(size["height"] * 0.1)).perform()
            if not wait_until(lambda: "Cursor:" in panel.text, VIEW_SECONDS):
                self.note("the pointer move over a lane set no cursor read-out")
        else:
            self.note("the comparison dialog shows no lanes")
        self.shot("04-waveform-comparison-hud")
        ActionChains(self.driver).send_keys(Keys.ESCAPE).perform()
        wait_until(lambda: not self.driver.find_elements(By.CSS_SELECTOR, ".waveform-panel"), VIEW_SECONDS)

    def audit(self):
        self.click(self.need(By.XPATH, "//nav[@aria-label='Main navigation']/button[normalize-space(.)='Audit']"))
        if self.find(By.XPATH, "//*[contains(normalize-space(.), 'Library Verification & Audit Reports')]") is None:
            self.note("the audit view's title did not appear")
        self.shot("06-batch-verification-results")

    def mixer(self):
        self.click(self.need(By.XPATH,
                             "//nav[@aria-label='Main navigation']/button[normalize-space(.)='Mixer Preview']"))
        self.expand("button[aria-label='Toggle crates sidebar'][title='Expand crates sidebar']")
        loaders = wait_until(lambda: self.driver.find_elements(By.CSS_SELECTOR, "[data-loader-track-id]"),
                             VIEW_SECONDS) or []
        for row in loaders[:4]:
            row.click()
        if len(loaders) < 4:
            self.note(f"the deck loader listed {len(loaders)} tracks, not four")
        # The master bus shown whole: its rail open and the panel expanded.
        self.expand("button[aria-label='Toggle master bus panel'][title='Expand master bus panel']")
        self.expand("button[aria-label='Expand master bus']")
        play = self.find(By.XPATH, button_with_text("Play All"))
        if play is None:
            self.note("the mixer shows no \"Play All\" button")
        else:
            self.click(play)
            if not self.find(By.XPATH, button_with_text("Pause All")):
                self.note("the decks did not start playing")
            # The meters and their history need signal to draw: a level shown, then a second and
            # a half of the page's frames.
            wait_until(lambda: self.driver.execute_script(LEVEL_SHOWN), VIEW_SECONDS)
            self.driver.execute_async_script(FRAMES, 90)
        self.shot("07-multi-deck-meter-mixer")

    def expand(self, css):
        """Clicks a collapsed panel's toggle when the panel is collapsed."""
        toggles = self.driver.find_elements(By.CSS_SELECTOR, css)
        if toggles and toggles[0].is_displayed():
            toggles[0].click()

    def run(self):
        self.empty_library()
        self.planned_library()
        self.run_batch()
        self.inspector()
        self.comparison()
        self.audit()
        self.mixer()


def make_figures(app_path, out_dir, log_dir):
    """Makes every picture into `out_dir`; returns the notes on screens that did not look as expected."""
    os.makedirs(out_dir, exist_ok=True)
    os.makedirs(log_dir, exist_ok=True)
    harness.APP, harness.OUT_DIR = os.path.abspath(app_path), os.path.abspath(log_dir)
    profile = harness.Profile("guide_figures", shown_home=SHOWN_HOME)
    temporary = list(dict.fromkeys([profile.root, tempfile.gettempdir(), "/tmp"]))
    try:
        os.makedirs(os.path.dirname(state_file(profile.dirs)), exist_ok=True)
        with open(state_file(profile.dirs), "w") as f:
            json.dump({"main": {"width": WIDTH, "height": HEIGHT, "x": 0, "y": 0, "maximized": False,
                                "visible": True, "decorated": True, "fullscreen": False}}, f)
        app = profile.launch()
        maker = FigureMaker(app, out_dir, temporary)
        maker.run()
        return maker.notes
    finally:
        profile.close()


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    log_dir = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="corvantis-guide-logs-")
    notes = make_figures(sys.argv[1], sys.argv[2], log_dir)
    print(f"pictures in {sys.argv[2]}, logs in {log_dir}")
    for text in notes:
        print(f"note: {text}")


if __name__ == "__main__":
    main()

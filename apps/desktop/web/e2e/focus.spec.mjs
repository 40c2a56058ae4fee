// Keyboard focus on the library screen in a real browser: moving through the table with the
// arrow keys opens and changes the inspector while the focus stays on the rows.
import assert from 'node:assert/strict';
import { eventually, test } from './harness.mjs';
import { openApp, seedSession, seededTrack } from './sessions.mjs';

const TRACKS = ['alpha.flac', 'bravo.wav', 'charlie.flac', 'delta.wav'].map((name) => seededTrack(name));

/** The focused element: its row index (rows start at 2), or its accessible label. */
const focused = (page) =>
  page.evaluate(() => {
    const active = document.activeElement;
    return active?.getAttribute('aria-rowindex') ?? active?.getAttribute('aria-label') ?? active?.tagName;
  });

/** Waits until the focus has moved to `wanted` (a row index or a label): it moves in a later render. */
const focusIsOn = (page, wanted) => eventually(async () => assert.equal(await focused(page), wanted));

/** Waits for the inspector to show `name` with its entrance motion over. */
async function inspectorShows(page, name) {
  const inspector = page.getByRole('complementary', { name: 'Track details inspector' });
  await eventually(async () => {
    assert.equal(await inspector.locator('.inspector-identity strong').innerText(), name);
    assert.equal(await inspector.evaluate((el) => el.getAnimations().length), 0);
  });
  return inspector;
}

test('arrow keys open and change the inspector while the focus stays in the table; Space marks the row', async ({ page }) => {
  await seedSession(page, TRACKS);
  await openApp(page);
  const rows = page.locator('.track-row');
  await rows.first().waitFor();
  await rows.first().focus();

  await page.keyboard.press('ArrowDown');
  const inspector = await inspectorShows(page, 'bravo.wav');
  await focusIsOn(page, '3');

  await page.keyboard.press('ArrowDown');
  await inspectorShows(page, 'charlie.flac');
  await focusIsOn(page, '4');

  await page.keyboard.press(' ');
  await eventually(async () => assert.equal(await rows.nth(2).locator('input[type=checkbox]').isChecked(), true));
  assert.equal(await inspector.isVisible(), true);
  assert.equal(await focused(page), '4');

  await page.keyboard.press('ArrowUp');
  await inspectorShows(page, 'bravo.wav');
  await focusIsOn(page, '3');

  // Escape closes the inspector; the focus, still in the table, stays where it is.
  await page.keyboard.press('Escape');
  await inspector.waitFor({ state: 'detached' });
  assert.equal(await focused(page), '3');
});

// The user guide in a real browser: reached from the header, its pictures served by the page's
// own origin with nothing fetched from elsewhere, and its chapter buttons.
import assert from 'node:assert/strict';
import { eventually, test } from './harness.mjs';

const FIGURES = [
  '/guide/01-empty-library-dropzone.png',
  '/guide/02-batch-ingestion-and-planning.png',
  '/guide/03-track-inspector-and-meter.png',
  '/guide/04-waveform-comparison-hud.png',
  '/guide/06-batch-verification-results.png',
];

const CHAPTERS = [
  ['1. Philosophy', 'ch-philosophy'],
  ['2. Quick Start', 'ch-quickstart'],
  ['3. Formats', 'ch-formats'],
  ['4. Loudness', 'ch-loudness'],
  ['5. Modes', 'ch-modes'],
  ['6. Ceilings', 'ch-ceilings'],
  ['7. Batch', 'ch-batch'],
  ['8. Waveform', 'ch-waveform'],
  ['9. Verification', 'ch-verification'],
  ['10. Settings', 'ch-settings'],
  ['FAQ', 'ch-faq'],
];

async function openGuide(page, opener) {
  await page.goto('/?hide_banner');
  await page.getByRole('banner').waitFor();
  await opener(page).click();
  await page.getByRole('heading', { name: 'Corvantis User Guide & Technical Manual' }).waitFor();
}

const OPENERS = [
  ['the Guide navigation button', (page) => page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Guide' })],
  ['the help button', (page) => page.getByRole('button', { name: 'User Guide Documentation' })],
];

for (const [label, opener] of OPENERS) {
  test(`the guide opens from ${label} and returns to the library`, async ({ page }) => {
    await openGuide(page, opener);
    await page.getByTestId('guide-back-btn').click();
    await page.getByRole('button', { name: 'Select audio files' }).waitFor();
    await eventually(async () => assert.equal(await page.locator('.guide-view').count(), 0));
  });
}

test('the guide shows its figures from its own origin and fetches nothing from elsewhere', async ({ page, baseUrl }) => {
  const origin = new URL(baseUrl).origin;
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  await openGuide(page, OPENERS[1][1]);
  const figures = await eventually(async () => {
    const found = await page.locator('.guide-figure img').evaluateAll((images) =>
      images.map((img) => ({ src: img.currentSrc, complete: img.complete, width: img.naturalWidth })),
    );
    assert.ok(found.length === 5 && found.every((f) => f.complete && f.width > 0), JSON.stringify(found));
    return found;
  });
  assert.deepEqual(
    figures.map((f) => f.src),
    FIGURES.map((path) => origin + path),
  );
  const outside = requests.filter((url) => !url.startsWith(origin + '/') && !url.startsWith('data:'));
  assert.deepEqual(outside, []);
});

// Under the reduced-motion preference the jumps are immediate, which keeps this test short.
test('each chapter button brings its own chapter into view', async ({ page }) => {
  await openGuide(page, OPENERS[0][1]);
  const nav = page.getByRole('navigation', { name: 'Guide chapters' });
  for (const [button, id] of CHAPTERS) {
    await nav.getByRole('button', { name: button, exact: true }).click();
    await eventually(async () => {
      const place = await page.evaluate((chapterId) => {
        const scroller = document.querySelector('.guide-view');
        const box = scroller.getBoundingClientRect();
        const section = document.getElementById(chapterId).getBoundingClientRect();
        return {
          offset: section.top - box.top,
          headingShown: section.top >= box.top - 1 && section.top + 40 <= box.bottom,
          atEnd: Math.ceil(scroller.scrollTop + scroller.clientHeight) >= scroller.scrollHeight,
        };
      }, id);
      assert.ok(place.headingShown, `${id}: ${JSON.stringify(place)}`);
      // At the top of the view, unless the page has run out below it.
      assert.ok(Math.abs(place.offset - 16) <= 2 || place.atEnd, `${id}: ${JSON.stringify(place)}`);
    });
  }
}, { reducedMotion: 'reduce' });

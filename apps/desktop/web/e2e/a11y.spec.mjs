// Accessibility of every screen, checked by axe-core in the real browser: no serious or
// critical violation, and the page's landmarks (a banner and one main region) present.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { eventually, test } from './harness.mjs';
import { openApp, seedSession, seededTrack } from './sessions.mjs';

const AXE_SOURCE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

const TRACKS = [
  seededTrack('alpha.flac', { dj: -10, title: 'Alpha Signal' }),
  seededTrack('bravo.wav', { dj: -16, truePeak: 0.4 }),
  seededTrack('delta.mp3', { dj: null, stage: 'Failed', error: 'Media I/O error: unsupported codec' }),
];

/** Waits until every animation that ends has ended (dialogs and panels enter with a motion). */
async function settled(page) {
  await eventually(async () => {
    const running = await page.evaluate(
      () =>
        document
          .getAnimations()
          .filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations !== Infinity).length,
    );
    assert.equal(running, 0);
  });
}

async function checkScreen(page, screen) {
  await settled(page);
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE_SOURCE });
  const result = await page.evaluate(() =>
    window.axe.run(document, { resultTypes: ['violations'] }).then((found) =>
      found.violations.map((v) => ({
        id: v.id,
        impact: v.impact,
        nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(0, 2).join(' ')}`),
      })),
    ),
  );
  // Serious and critical findings, and any content outside the landmarks, fail the screen.
  const failing = result.filter(
    (v) => v.impact === 'serious' || v.impact === 'critical' || v.id === 'region' || v.id.startsWith('landmark-'),
  );
  if (failing.length > 0) assert.fail(`${screen}:\n${JSON.stringify(failing, null, 2)}`);
  const landmarks = await page.evaluate(() => ({
    banner: document.querySelectorAll('header, [role="banner"]').length > 0,
    main: document.querySelectorAll('main, [role="main"]').length,
  }));
  assert.deepEqual(landmarks, { banner: true, main: 1 }, screen);
}

test('accessibility: the empty library, with the simulation banner', async ({ page }) => {
  await openApp(page, '/');
  await page.getByText('DEMO / SIMULATION MODE:').waitFor();
  await page.getByRole('button', { name: 'Select audio files' }).waitFor();
  await checkScreen(page, 'empty library');
});

test('accessibility: the library with tracks, the inspector and the settings dialog', async ({ page }) => {
  await seedSession(page, TRACKS);
  await openApp(page);
  await page.locator('.track-row').first().waitFor();
  await checkScreen(page, 'library with tracks');

  await page.locator('.track-row').first().click();
  await page.getByRole('complementary', { name: 'Track details inspector' }).waitFor();
  await checkScreen(page, 'inspector open');

  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('dialog').waitFor();
  await checkScreen(page, 'settings dialog');
});

test('accessibility: the mixer with decks, the audit and the guide', async ({ page }) => {
  await seedSession(page, TRACKS);
  await openApp(page);
  const nav = page.getByRole('navigation', { name: 'Main navigation' });
  await nav.getByRole('button', { name: 'Mixer Preview' }).click();
  for (const id of ['/music/alpha.flac', '/music/bravo.wav']) await page.locator(`[data-loader-track-id="${id}"]`).click();
  await eventually(async () => assert.equal(await page.locator('.mixer-channel-strip').count(), 2));
  await checkScreen(page, 'mixer with decks');

  await nav.getByRole('button', { name: 'Audit' }).click();
  await page.getByRole('heading', { level: 2 }).first().waitFor();
  await checkScreen(page, 'audit');

  await nav.getByRole('button', { name: 'Guide' }).click();
  await page.getByRole('heading', { name: 'Corvantis User Guide & Technical Manual' }).waitFor();
  await checkScreen(page, 'guide');
});

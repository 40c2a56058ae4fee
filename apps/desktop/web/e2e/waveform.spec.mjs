// The waveform strip and the comparison dialog in a real browser, simulation mode with demo
// waveforms (?demo): a restored demo track with its processed output.
import assert from 'node:assert/strict';
import { eventually, settled, test } from './harness.mjs';

const SOURCE_FP = 'f'.repeat(64);

const DEMO_TRACK = {
  id: 'tests/fixtures/dynamic_dance_model.wav',
  source: {
    id: 'file_dynamic_dance_model.wav',
    path: 'tests/fixtures/dynamic_dance_model.wav',
    fileName: 'dynamic_dance_model.wav',
    fileSizeBytes: 60_416_044,
    modifiedTimestampUtc: 1,
    fingerprint: SOURCE_FP,
    container: 'wav',
    codec: 'pcm_s16le',
    durationSeconds: 342.5,
    sampleRate: 44100,
    channels: 2,
    metadataSummary: { title: null, artist: null, hasCoverArt: false, hasExistingReplayGain: false },
  },
  analysis: {
    schemaVersion: '1.0.0',
    algorithmId: 'itu-r-bs1770-4-dj-v1',
    sourceFingerprint: SOURCE_FP,
    analyzedTimestampUtc: 1,
    integratedLufs: -9.4,
    shortTermMaxLufs: -6.1,
    shortTermPercentileLufs: -8,
    representativeDjLufs: -8.2,
    samplePeakDbfs: -0.4,
    truePeakDbtp: 0.2,
    isSilentOrInsufficient: false,
    warnings: [],
    analyzerVersion: '1.4.1',
  },
  stage: 'Completed',
  selected: false,
  completedOutput: {
    passId: 'job_1:tests/fixtures/dynamic_dance_model.wav',
    path: '/out/processed/dynamic_dance_model.wav',
    fingerprint: 'e'.repeat(64),
    sourceFingerprint: SOURCE_FP,
    targetLufs: -14,
    ceilingDbtp: -1,
    mode: 'PreserveDynamics',
  },
};

async function openDemo(page) {
  await page.addInitScript((track) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('corvantis_saved_session_tracks', JSON.stringify([track]));
      sessionStorage.setItem('seeded', '1');
    }
  }, DEMO_TRACK);
  await page.goto('/?demo');
  await page.getByRole('banner').waitFor();
}

/** Whether the canvas holds any drawn pixel of the given colour (r, g, b within 8). */
function hasColour(canvas, [r, g, b]) {
  return canvas.evaluate(
    (element, rgb) => {
      const { data } = element.getContext('2d').getImageData(0, 0, element.width, element.height);
      for (let i = 0; i < data.length; i += 4) {
        if (Math.abs(data[i] - rgb[0]) < 8 && Math.abs(data[i + 1] - rgb[1]) < 8 && Math.abs(data[i + 2] - rgb[2]) < 8) return true;
      }
      return false;
    },
    [r, g, b],
  );
}

const windowText = (dialog) => dialog.locator('.waveform-window').innerText();

test('the inline strip draws the demo envelope at the pixel ratio and captions it', async ({ page }) => {
  await openDemo(page);
  const strip = page.getByRole('region', { name: 'Original audio waveform' });
  const lane = strip.getByRole('img', { name: /^Original dynamic_dance_model\.wav: decoded sample envelope, 342\.500 seconds\./ });
  await lane.waitFor();
  await eventually(async () => {
    await settled(lane);
    const size = await lane.evaluate((canvas) => ({
      backing: [canvas.width, canvas.height],
      css: [canvas.clientWidth, canvas.clientHeight],
    }));
    assert.ok(size.css[0] > 300 && size.css[1] > 60, `lane size ${size.css}`);
    assert.deepEqual(size.backing, [size.css[0] * 2, size.css[1] * 2]);
  });
  await eventually(async () => assert.ok(await hasColour(lane, [0, 212, 200])));
  await eventually(async () =>
    assert.equal(
      await strip.locator('.inline-waveform-caption').innerText(),
      '342.50 s · Stereo: L / R · ±1.00 amplitude · Overview envelope; audio unchanged',
    ),
  );

  await strip.getByRole('button', { name: 'After' }).click();
  const after = page.getByRole('region', { name: 'Processed audio waveform' });
  await after.getByRole('img', { name: /^Processed dynamic_dance_model\.wav/ }).waitFor();
  await eventually(async () => assert.ok(await hasColour(after.getByRole('img'), [167, 139, 250])));
  await eventually(async () =>
    assert.match(await after.locator('.inline-waveform-caption').innerText(), /; actual output file$/),
  );
}, { deviceScaleFactor: 2 });

test('"Expand comparison": cursor 01:15.000 with both read-outs, zoom and pan by keys and buttons, Escape returns the focus', async ({ page }) => {
  await openDemo(page);
  const expand = page.getByRole('button', { name: 'Expand comparison' });
  await expand.click();
  const dialog = page.getByRole('dialog', { name: 'Waveform comparison' });
  await dialog.waitFor();
  await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Close'));
  await eventually(async () =>
    assert.equal(
      await page.locator('.inline-waveform-caption').innerText(),
      'Preview decoding paused while processing or comparing.',
    ),
  );

  await dialog.getByText('Cursor: 01:15.000').waitFor();
  await eventually(async () => {
    assert.match(await dialog.getByText(/^Source bin sample peak:/).innerText(), /^Source bin sample peak: -\d+\.\d dBFS$/);
    assert.match(await dialog.getByText(/^Output bin sample peak:/).innerText(), /^Output bin sample peak: -\d+\.\d dBFS$/);
  });
  await dialog.getByRole('img', { name: /^Original: decoded sample envelope, 342\.500 seconds/ }).waitFor();
  const output = dialog.getByRole('img', { name: /^Processed output: decoded sample envelope/ });
  await eventually(async () => assert.ok(await hasColour(output, [255, 106, 61])));
  const shows = (text) => eventually(async () => assert.equal(await windowText(dialog), text));
  await shows('00:00.000 – 05:42.500');

  // Keys: zoom in twice (4x), pan right twice (0.2 of the rest), zoom out once. Each step
  // waits for the one before, since each starts from the view the last one left.
  const zoomShown = (label) =>
    eventually(async () => assert.equal(await dialog.getByRole('button', { name: label }).getAttribute('aria-pressed'), 'true'));
  await page.keyboard.press('+');
  await zoomShown('2x');
  await page.keyboard.press('=');
  await zoomShown('4x');
  const zoomed = await windowText(dialog);
  await page.keyboard.press('ArrowRight');
  await eventually(async () => assert.notEqual(await windowText(dialog), zoomed));
  await page.keyboard.press('ArrowRight');
  await shows('00:51.375 – 02:17.000');
  await page.keyboard.press('-');
  await shows('00:34.250 – 03:25.500');

  // Buttons: 8x, then "Later" to the end, "Earlier" once, "Fit track".
  await dialog.getByRole('button', { name: '8x' }).click();
  await eventually(async () => assert.equal(await dialog.getByRole('button', { name: 'Zoom in' }).isDisabled(), true));
  const later = dialog.getByRole('button', { name: 'Later' });
  for (let i = 0; i < 5; i += 1) {
    const before = await windowText(dialog);
    if (await later.isDisabled()) break;
    await later.click();
    await eventually(async () => assert.notEqual(await windowText(dialog), before));
  }
  await shows('04:59.688 – 05:42.500');
  await dialog.getByRole('button', { name: 'Earlier' }).click();
  await shows('03:59.750 – 04:42.563');
  await dialog.getByRole('button', { name: 'Fit track' }).click();
  await shows('00:00.000 – 05:42.500');
  await eventually(async () => assert.equal(await dialog.getByRole('button', { name: 'Earlier' }).isDisabled(), true));

  // Ctrl+wheel zooms the view, not the page.
  await dialog.hover();
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -100);
  await page.keyboard.up('Control');
  await zoomShown('2x');
  assert.equal(await page.evaluate(() => window.visualViewport?.scale ?? 1), 1);

  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await eventually(async () => assert.equal(await expand.evaluate((element) => element === document.activeElement), true));
  await eventually(async () =>
    assert.match(await page.locator('.inline-waveform-caption').innerText(), /^342\.50 s · Stereo/),
  );
});

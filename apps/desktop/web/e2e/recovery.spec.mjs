// Faults in a real browser, with a stand-in desktop shell: a malformed waveform reply is
// reported in the comparison, and a fault while drawing shows a way back instead of an
// empty window.
import assert from 'node:assert/strict';
import { eventually, test } from './harness.mjs';
import { seededTrack } from './sessions.mjs';

/**
 * Installs a desktop shell bridge before the page's scripts run: each command answers from
 * `answers` (a list is answered one entry per call, its last entry from then on).
 */
function installShell(page, answers) {
  return page.addInitScript((table) => {
    const calls = {};
    const answer = (name) => {
      const value = table[name];
      if (!Array.isArray(value?.each)) return value ?? null;
      calls[name] = (calls[name] ?? 0) + 1;
      return value.each[Math.min(calls[name], value.each.length) - 1];
    };
    window.__CORVANTIS__ = {
      invoke: async (name) => structuredClone(answer(name)),
      Channel: class {
        onmessage = null;
      },
      listen: async () => () => undefined,
      closeWindow: async () => undefined,
      notificationPermission: async () => 'granted',
      requestNotificationPermission: async () => 'granted',
      notify: () => undefined,
      fileUrl: (path) => `/missing${path}`,
    };
  }, answers);
}

const SHELL = {
  get_default_output_dir: '/home/dj/Music/Corvantis_Normalized',
  check_encoder_availability: { ffmpegAvailable: true, ffmpegPath: '/usr/bin/ffmpeg', nativeFormats: [], ffmpegFormats: [] },
};
const INVALID = 'Error: Waveform identity or audio data is invalid. Re-import this track.';

test('a malformed waveform reply is reported in the strip and the comparison, and the window keeps working', async ({ page }) => {
  await installShell(page, {
    ...SHELL,
    get_saved_library_session: [seededTrack('alpha.wav')],
    get_waveform: { schemaVersion: 1, fingerprint: 'f'.repeat(64), sampleRate: 44100, channels: 2, decodedFrames: 4096, framesPerBin: 2048, bins: 5 },
  });
  await page.goto('/');
  await page.locator('.track-row').first().waitFor();
  await page.getByRole('region', { name: 'Original audio waveform' }).getByRole('alert').getByText(INVALID).waitFor();

  await page.getByRole('button', { name: 'Expand comparison' }).click();
  const dialog = page.getByRole('dialog', { name: 'Waveform comparison' });
  await dialog.getByRole('alert').getByText(INVALID).waitFor();
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('.track-row').first().waitFor();
});

test('a fault while drawing shows the error and a way back, not an empty window', async ({ context }) => {
  // React reports the caught fault on the console; this page is watched here, not by the runner.
  const page = await context.newPage();
  const logged = [];
  page.on('console', (message) => {
    if (message.type() === 'error') logged.push(message.text());
  });
  const broken = { ...seededTrack('alpha.wav'), source: null };
  await installShell(page, { ...SHELL, get_saved_library_session: { each: [[broken], []] } });
  await page.goto('/');

  const alert = page.getByRole('main').getByRole('alert');
  await alert.getByRole('heading', { name: 'Corvantis ran into a problem' }).waitFor();
  assert.match(await alert.innerText(), /Cannot read properties of null/);
  await eventually(async () => assert.ok(logged.some((text) => text.includes('The interface stopped drawing:')), logged.join('\n')));

  await alert.getByRole('button', { name: 'Reload the interface' }).click();
  await page.getByRole('button', { name: 'Select audio files' }).waitFor();
  assert.equal(await page.getByRole('alert').count(), 0);
  await page.close();
});

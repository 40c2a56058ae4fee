// Specs of the mixer as a DJ uses it, on real Web Audio: the whole screen (view.tsx) driven by
// pointer input, the shell's drops, and the trim on a normalized deck's meter.
import assert from 'node:assert/strict';
import { settled as still } from '../harness.mjs';
import { call, eventually, near, settled, spec, start, state } from './specs.mjs';

const SCREEN = { viewport: { width: 1440, height: 900 } };

/** Opens the page with the whole mixer screen (`shell`: the desktop shell's bridge stand-in) and mounts the decks. */
async function openScreen(page, site, decks, shell) {
  const query = shell ? `view&shell=${encodeURIComponent(shell)}` : 'view';
  await page.goto(`${site}/index.html?${query}`);
  await page.waitForFunction(() => document.title === 'ready' && 'mixerView' in window);
  return page.evaluate((d) => window.mixerView.mount(d), decks);
}

/** The number a strip's peak readout shows ("-6.0 dB"), or -Infinity for "-∞ dB". */
async function readout(page, selector) {
  const text = (await page.locator(selector).textContent()) ?? '';
  if (text.startsWith('-∞')) return -Infinity;
  const value = Number.parseFloat(text);
  assert.ok(Number.isFinite(value), `${selector} reads ${text}`);
  return value;
}

const peakOf = (page, id) => readout(page, `[data-testid="peak-readout-${id}"]`);
const inspected = (page) => page.locator('[data-testid="channel-inspector"] header span').textContent();

spec('a normalized deck shows its trim above the ceiling, with OVER and the master clip', async ({ page, media }) => {
  // -20 LUFS / -10 dBTP to -14 LUFS: +6 dB planned, so the -6 dB sine arrives at about 0 dB.
  const [id] = await start(page, [{ url: `${media}/other.wav`, normalized: true, sourceLufs: -20, sourceTruePeak: -10 }]);
  await call(page, 'togglePlayAll');
  const { deck } = await settled(page);
  near(deck.lPeak, -1, 0.05, 'capped at the ceiling');
  assert.equal(deck.clipped, false, 'no OVER under the ceiling');
  await call(page, 'updateChannelTrim', id, 6);
  await eventually(async () => {
    const s = await state(page);
    near(s.channels[0].lPeak, -1 + 6, 0.05, 'capped at ceiling + trim, above full scale');
    assert.equal(s.channels[0].clipped, true, 'OVER');
    assert.equal(s.masterMeter.clipped, true, 'master clip');
  });
  await call(page, 'updateChannelFader', id, -4);
  await eventually(async () => near((await state(page)).channels[0].lPeak, -1 + 6 - 4, 0.05, 'capped at ceiling + trim + fader'));
});

spec(
  'dragging a fader keeps the meters moving: the stopped deck falls to -60 and the master peak follows',
  async ({ page, site, media }) => {
    const [dragged, stopped] = await openScreen(page, site, [{ path: `${media}/other.wav` }, { path: `${media}/long.wav` }]);
    await page.getByRole('button', { name: '▶ Play All' }).click();
    await eventually(async () => {
      near(await peakOf(page, dragged), -6, 0.15, 'deck 1 plays');
      near(await peakOf(page, stopped), -6, 0.15, 'deck 2 plays');
    });
    await page.locator(`#strip-${stopped} button[aria-label="Pause deck"]`).click();

    // Press on the fader, pull it to about -20 dB and keep the hand moving, one move in every frame.
    const track = await still(page.locator(`#strip-${dragged} [data-testid="dj-fader"]`));
    const x = track.x + track.width / 2;
    await page.mouse.move(x, track.y + track.height * 0.22);
    await page.mouse.down();
    const y = track.y + track.height * 0.603;
    await page.mouse.move(x, y, { steps: 5 });
    await page.evaluate(([px, py]) => window.mixerView.startJiggle(px, py), [x, y]);
    try {
      await eventually(async () => {
        const level = await peakOf(page, dragged);
        assert.ok(level < -24 && level > -28, `deck 1 reads ${level} dB`);
        assert.equal(await peakOf(page, stopped), -Infinity, 'the stopped deck falls to -60');
        const truePeak = Number.parseFloat((await page.getByTestId('master-true-peak').textContent()) ?? '');
        assert.ok(truePeak < level + 1, `master true peak ${truePeak} dBTP stays above deck 1 at ${level} dB`);
        assert.match((await page.locator(`#strip-${dragged} [data-testid^="fader-readout-"]`).textContent()) ?? '', /^-(19|20|21)\.\ddB$/);
      });
    } finally {
      await page.evaluate(() => window.mixerView.stopJiggle());
      await page.mouse.up();
    }
  },
  { opensItself: true, pageOptions: SCREEN },
);

spec(
  "a deck's Original/Converted switch plays the source and the output; a click in its compare panel selects it",
  async ({ page, site, media }) => {
    const [, converted] = await openScreen(page, site, [
      { path: `${media}/other.wav` },
      { path: `${media}/source.wav`, outputPath: `${media}/source-out.wav`, normalized: true },
    ]);
    await page.getByRole('button', { name: '▶ Play All' }).click();
    await eventually(async () => near(await peakOf(page, converted), -6, 0.15, 'the output plays'));
    assert.equal(await inspected(page), 'CH 01');
    const strip = page.locator(`#strip-${converted}`);
    await strip.locator('button[aria-expanded]').click();
    await eventually(async () => assert.equal(await inspected(page), 'CH 02', 'the compare header selects its deck'));

    await strip.getByRole('button', { name: 'Original', exact: true }).click();
    await eventually(async () => near(await peakOf(page, converted), -12, 0.15, 'the source plays raw'));
    assert.equal(await strip.locator('button[aria-label="Pause deck"]').count(), 1, 'still playing');
    await strip.getByRole('button', { name: 'Converted', exact: true }).click();
    await eventually(async () => near(await peakOf(page, converted), -6, 0.15, 'the output again'));
    assert.equal(await strip.locator('button[aria-label="Pause deck"]').count(), 1, 'still playing');
  },
  { opensItself: true, pageOptions: SCREEN },
);

spec(
  "a desktop drop onto deck 2 loads deck 2 (at twice the device pixel ratio); elsewhere it is the window's import",
  async ({ page, site, media }) => {
    const [, second] = await openScreen(page, site, [{ path: '/other.wav' }, { path: '/long.wav' }], `${media}`);
    assert.equal(await page.evaluate(() => window.devicePixelRatio), 2);
    // The shell sends the web view's point, which is the page's CSS pixels.
    const title = await still(page.locator(`#strip-${second} [data-testid="strip-title"]`));
    const onDeck = { x: title.x + title.width / 2, y: title.y + title.height / 2 };
    await page.evaluate((position) => window.shellEmit('corvantis://drag-drop', { paths: ['/stereo.wav', '/notes.txt'], position }), onDeck);
    const titles = () => page.locator('[data-testid="strip-title"]').allTextContents();
    await eventually(async () => assert.deepEqual(await titles(), ['other', 'stereo']));
    const loaded = page.locator('.mixer-channel-strip').nth(1);
    assert.equal(await loaded.getAttribute('data-deck-number'), '2');
    await eventually(async () =>
      assert.deepEqual(await page.evaluate(() => window.mixerView.record), { added: [['/stereo.wav']], windowImports: [] }),
    );
    await eventually(async () => assert.equal(await inspected(page), 'CH 02', 'the loaded deck is selected'));

    await loaded.locator('button[aria-label="Play deck"]').click();
    const id = (await loaded.getAttribute('id')).slice('strip-'.length);
    // A dropped deck is normalized at the default plan: -14 LUFS, 0 dBTP under a -1 dBTP ceiling gets -1 dB.
    await eventually(async () => near(await peakOf(page, id), -7, 0.15, 'the dropped file plays on deck 2'));

    const header = await still(page.getByRole('button', { name: 'Clear Clips' }));
    await page.evaluate(
      (position) => window.shellEmit('corvantis://drag-drop', { paths: ['/mono.wav'], position }),
      { x: header.x + header.width / 2, y: header.y + header.height / 2 },
    );
    await eventually(async () =>
      assert.deepEqual(await page.evaluate(() => window.mixerView.record.windowImports), [['/mono.wav']]),
    );
    assert.deepEqual(await titles(), ['other', 'stereo']);
  },
  { opensItself: true, pageOptions: { ...SCREEN, deviceScaleFactor: 2 } },
);

// Specs of the mixer engine on real Web Audio. Levels are read from the engine's published
// state after the meters settle; tolerances are those a 512-sample analyser window allows.
import assert from 'node:assert/strict';
import { eventually } from '../harness.mjs';

export const specs = [];
function spec(name, fn, options = {}) {
  specs.push({ name, fn, ...options });
}

const PLAN = { targetLufs: -14, peakCeiling: -1, algorithmMode: 'preserve' };

const start = (page, decks, plan = PLAN) => page.evaluate(([d, p]) => window.mixerTest.start(d, p), [decks, plan]);
const state = (page) => page.evaluate(() => window.mixerTest.state());
const call = (page, op, ...args) => page.evaluate(([o, a]) => window.mixerTest.call(o, ...a), [op, args]);

function near(actual, expected, tolerance, what) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
}

// How long the levels must hold still to count as settled, in the page's own meter frames
// (about half a second at 60 frames a second, five publications of the state): a stalled page
// runs no frames, so reads that agree while it stalls do not count. Two equal reads in a row,
// or a time on the driver's clock, can agree before the meters have moved.
const SETTLED_FRAMES = 30;

/**
 * Waits until deck `index` (or every deck of a list of indices, in the same reads) is measured
 * and its levels hold still; returns the first such deck and the state read then. Decks that
 * are compared with each other are waited for together: one settled earlier may since have
 * dipped (a loop's restart on a busy machine) while the other settled.
 */
async function settled(page, index = 0) {
  const indices = [index].flat();
  let run = null; // the first read of the current still run, and the page's frame count then
  return eventually(async () => {
    const s = await state(page);
    const decks = indices.map((i) => s.channels[i]);
    decks.forEach((deck, k) =>
      assert.equal(deck.audioStatus, 'playing', `deck ${indices[k] + 1} is ${deck.audioStatus} ${deck.audioError ?? ''}`),
    );
    const now = decks.flatMap((deck) => [deck.lPeak, deck.lRms, deck.rRms]);
    const audible = decks.every((deck) => deck.lPeak > -59);
    const still = run !== null && now.every((v, i) => Math.abs(v - run.levels[i]) < 0.05) && audible;
    if (!still) run = { levels: now, frame: s.framesRun };
    assert.ok(still && s.framesRun - run.frame >= SETTLED_FRAMES, `deck(s) ${indices.map((i) => i + 1)} levels still moving (${now})`);
    return { deck: decks[0], state: s };
  });
}

/**
 * Waits for deck `index`'s element to report `type` ('pause' or 'playing') after the first
 * `since` events, and answers that event with the position it had then.
 */
function mediaEvent(page, since, index, type) {
  return eventually(async () => {
    const found = (await state(page)).mediaEvents.slice(since).find((e) => e.deck === index && e.type === type);
    assert.ok(found, `deck ${index + 1} reported no ${type}`);
    return found;
  });
}

const eventCount = async (page) => (await state(page)).mediaEvents.length;

/** Waits until deck `index` has played `seconds` beyond `from`. */
const playedPast = (page, index, from, seconds) =>
  eventually(async () => {
    const { time } = (await state(page)).positions[index];
    assert.ok(time >= from + seconds, `deck ${index + 1} at ${time}, waiting for ${from + seconds}`);
  });

spec('a stereo sine reads its peaks and RMS per side', async ({ page, media }) => {
  await start(page, [{ url: `${media}/stereo.wav` }]);
  await call(page, 'togglePlayAll');
  const { deck } = await settled(page);
  near(deck.lPeak, -6.02, 0.2, 'left peak');
  near(deck.rPeak, -12.04, 0.2, 'right peak');
  near(deck.lRms, -9.03, 0.2, 'left RMS');
  near(deck.rRms, -15.05, 0.2, 'right RMS');
});

spec('a mono file reads the same on both sides', async ({ page, media }) => {
  await start(page, [{ url: `${media}/mono.wav` }]);
  await call(page, 'togglePlayAll');
  const { deck } = await settled(page);
  near(deck.lPeak, -6.02, 0.2, 'left peak');
  near(deck.rPeak, deck.lPeak, 0.01, 'right peak');
  near(deck.rRms, deck.lRms, 0.01, 'right RMS');
});

spec('fader -6 dB lowers the meters by 6 dB; the meters move with the monitor off', async ({ page, media }) => {
  const [id] = await start(page, [{ url: `${media}/other.wav` }]);
  await call(page, 'togglePlayAll');
  const before = (await settled(page)).deck;
  assert.equal((await state(page)).audioMonitorEnabled, false);
  await call(page, 'updateChannelFader', id, -6);
  await eventually(async () => near((await state(page)).channels[0].lPeak, before.lPeak - 6, 0.2, 'peak after fader'));
  await eventually(async () => near((await state(page)).channels[0].lRms, before.lRms - 6, 0.2, 'RMS after fader'));
  const after = (await settled(page)).deck;
  near(after.lRms, before.lRms - 6, 0.2, 'RMS after fader, settled');
});

spec('a normalized deck adds the preview gain and never shows above ceiling + fader', async ({ page, media }) => {
  // -20 LUFS / -10 dBTP to -14 LUFS: +6 dB wanted, +9 dB headroom: +6 dB applied.
  const [id] = await start(page, [{ url: `${media}/stereo.wav`, normalized: true, sourceLufs: -20, sourceTruePeak: -10 }]);
  await call(page, 'togglePlayAll');
  const { deck } = await settled(page);
  near(deck.lPeak, -1, 0.05, 'left peak capped at the ceiling');
  near(deck.rPeak, -12.04 + 6, 0.2, 'right peak with +6 dB');
  await call(page, 'updateChannelFader', id, -3);
  await eventually(async () => near((await state(page)).channels[0].lPeak, -4, 0.05, 'cap follows the fader'));
  await call(page, 'updateChannelTrim', id, 2);
  await eventually(async () => near((await state(page)).channels[0].rPeak, -12.04 + 6 + 2 - 3, 0.2, 'right peak with trim'));
  // Read once the levels hold still: a read during a loop restart's silence has no RMS below its peak.
  const capped = (await settled(page)).deck;
  assert.ok(capped.lPeak <= -1 + 2 - 3 + 1e-9, `left peak ${capped.lPeak} above ceiling + trim + fader`);
  assert.ok(capped.lRms <= capped.lPeak - 1.5 + 1e-9, 'RMS above peak - 1.5');
});

spec('two decks sum into the master by the formula', async ({ page, media }) => {
  await start(page, [{ url: `${media}/other.wav` }, { url: `${media}/long.wav` }]);
  await call(page, 'togglePlayAll');
  const { state: s } = await settled(page, [0, 1]);
  const lin = (db) => 10 ** (db / 20);
  const [a, b] = s.channels;
  const peak = 20 * Math.log10((lin(a.lPeak) + lin(b.lPeak)) / Math.SQRT2);
  const rms = 20 * Math.log10(Math.sqrt((lin(a.lRms) ** 2 + lin(b.lRms) ** 2) / 2));
  near(s.masterMeter.lPeak, peak, 0.1, 'master peak');
  near(s.masterMeter.lRms, rms, 0.1, 'master RMS');
  near(s.masterMeter.lPeak, -2.99, 0.25, 'two -6 dB decks');
  assert.ok(s.scopeHistory.length >= 2, 'the scope history grows');
});

spec('a raw deck over 0 dB sets OVER; stopping clears it, decays to -60 and stops the loop', async ({ page, media }) => {
  const [id] = await start(page, [{ url: `${media}/other.wav` }]);
  await call(page, 'updateChannelTrim', id, 6);
  await call(page, 'updateChannelFader', id, 3);
  await call(page, 'togglePlayAll');
  await eventually(async () => {
    const s = await state(page);
    assert.equal(s.channels[0].clipped, true, 'deck clip');
    assert.equal(s.masterMeter.clipped, true, 'master clip');
    near(s.channels[0].lPeak, 2.98, 0.2, 'peak above full scale');
  });
  await call(page, 'togglePlayAll');
  await eventually(async () => {
    const s = await state(page);
    assert.equal(s.channels[0].clipped, false);
    assert.equal(s.masterMeter.clipped, false);
    assert.deepEqual(
      [s.channels[0].lPeak, s.channels[0].rRms, s.channels[0].lHold, s.masterMeter.rPeak, s.masterMeter.lHold],
      [-60, -60, -60, -60, -60],
    );
    assert.equal(s.loopRunning, false, 'the meter loop stopped');
  });
});

spec('mute and cue pause a deck and resume it at the same position', async ({ page, media }) => {
  const [a, b] = await start(page, [{ url: `${media}/long.wav` }, { url: `${media}/long2.wav` }]);
  await call(page, 'togglePlayAll');
  await settled(page, 0);
  await settled(page, 1);
  let since = await eventCount(page);
  await call(page, 'toggleChannelMute', a);
  const muted = (await mediaEvent(page, since, 0, 'pause')).time;
  await eventually(async () => assert.equal((await state(page)).positions[0].paused, true));
  // While the other deck plays on for 0.4 s, the muted one stays where it paused.
  await playedPast(page, 1, (await state(page)).positions[1].time, 0.4);
  near((await state(page)).positions[0].time, muted, 0.01, 'muted deck holds its position');
  since = await eventCount(page);
  await call(page, 'toggleChannelMute', a);
  const resumed = (await mediaEvent(page, since, 0, 'playing')).time;
  near(resumed, muted, 0.3, 'resumes where it paused');
  await eventually(async () => assert.equal((await state(page)).positions[0].paused, false));

  since = await eventCount(page);
  await call(page, 'toggleChannelSolo', a);
  const cued = (await mediaEvent(page, since, 1, 'pause')).time;
  await eventually(async () => {
    const s = await state(page);
    assert.deepEqual([s.positions[0].paused, s.positions[1].paused], [false, true]);
  });
  since = await eventCount(page);
  await call(page, 'toggleChannelSolo', a);
  near((await mediaEvent(page, since, 1, 'playing')).time, cued, 0.3, 'the other deck resumes where it paused');
  await eventually(async () => assert.equal((await state(page)).positions[1].paused, false));
});

spec('switching a deck from source to output keeps its position', async ({ page, media }) => {
  const [id] = await start(page, [{ url: `${media}/source.wav`, outputUrl: `${media}/source-out.wav`, normalized: false }]);
  await call(page, 'togglePlayAll');
  await settled(page);
  await playedPast(page, 0, 0, 1.5);
  const since = await eventCount(page);
  // The position and the switch in one step of the page, so that no playing time comes between.
  const before = await page.evaluate((deck) => {
    const { time } = window.mixerTest.state().positions[0];
    window.mixerTest.call('toggleChannelNormalized', deck);
    return time;
  }, id);
  const restarted = await eventually(async () => {
    const found = (await state(page)).mediaEvents.slice(since).find((e) => e.type === 'playing' && /source-out\.wav$/.test(e.src));
    assert.ok(found, 'the output never started playing');
    return found.time;
  });
  assert.ok(restarted >= before, `restarted at ${restarted}, was ${before}`);
  near(restarted, before, 1.5, 'position kept across the switch');
  await eventually(async () => {
    const s = await state(page);
    // The switch gives the deck a new element; the old one has let go of its file.
    const [old, output] = s.positions;
    assert.equal(old.src, null);
    assert.match(output.src, /source-out\.wav$/);
    assert.equal(output.paused, false);
    assert.ok(output.time >= before, `at ${output.time}, was ${before}`);
    near(s.channels[0].lPeak, -6.02, 0.2, 'the output plays');
  });
});

spec('an AIFF deck is unsupported and never requested; a corrupt WAV gives the decoder text', async ({ page, media, requested }) => {
  const before = requested.length;
  await start(page, [{ url: `${media}/set.aiff` }, { url: `${media}/corrupt.wav` }]);
  await call(page, 'togglePlayAll');
  await eventually(async () => {
    const [aiff, corrupt] = (await state(page)).channels;
    assert.equal(aiff.audioStatus, 'unsupported');
    assert.equal(
      aiff.audioError,
      'Format preview is not supported natively in WebView; DSP analysis & batch processing are unaffected.',
    );
    assert.equal(corrupt.audioStatus, 'error');
    assert.equal(corrupt.audioError, 'Audio container not supported by system WebView decoder');
  });
  assert.ok(!requested.slice(before).includes('set.aiff'), 'the AIFF file was requested');
  const aiff = (await state(page)).channels[0];
  assert.equal(aiff.lPeak, -60);
});

spec(
  'without the autoplay flag a deck is blocked until a click',
  async ({ page, site, media }) => {
    const statuses = [];
    page.on('console', (message) => {
      if (message.text().startsWith('status:')) statuses.push(message.text().slice(7));
    });
    await page.goto(`${site}/index.html?play=${encodeURIComponent(`${media}/other.wav`)}`);
    await eventually(() => assert.ok(statuses.includes('blocked'), `statuses ${statuses}`));
    assert.ok(!statuses.includes('playing'), 'played without a gesture');
    await eventually(async () =>
      assert.equal((await state(page)).channels[0].audioError, 'Click Play All or anywhere in mixer to start audio preview.'),
    );
    await page.click('#unlock');
    const { deck: playing } = await settled(page);
    near(playing.lPeak, -6.02, 0.2, 'plays after the click');
  },
  { withoutAutoplay: true, opensItself: true },
);

const SHADES = {
  green: ['#14f1d9', '#0ea596', '#0d1b1e'],
  amber: ['#fbbf24', '#f59e0b', '#241b0e'],
  red: ['#ff6b6b', '#ef4444', '#261215'],
};

spec('meter canvases: segment count, bands and shades, hold and ceiling colours', async ({ page }) => {
  const draw = (w, h, levels, ceiling = -1, normalized = true, simple = false) =>
    page.evaluate(([a, b, c, d, e, f]) => window.mixerTest.meterSegments(a, b, c, d, e, f), [w, h, levels, ceiling, normalized, simple]);
  const rest = { lPeak: -60, rPeak: -60, lRms: -60, rRms: -60, lHold: -60, rHold: -60 };
  const pos = (db) => (db <= -48 ? 0 : db >= 3 ? 1 : db >= -18 ? 0.35 + ((db + 18) / 21) * 0.65 : ((db + 48) / 30) * 0.35);
  const band = (i, n) => ((i + 1) / n > pos(0) ? 'red' : (i + 1) / n > pos(-3.5) ? 'amber' : 'green');

  const silent = await draw(60, 400, rest);
  assert.equal(silent.count, 70);
  silent.segments.forEach((colour, i) => assert.equal(colour, SHADES[band(i, 70)][2], `segment ${i} at rest`));
  assert.equal((await draw(60, 150, rest)).count, 36);

  const loud = await draw(60, 400, { ...rest, lPeak: 1, lRms: -12 });
  loud.segments.forEach((colour, i) => {
    const lower = i / 70;
    const shade = pos(-12) >= lower ? 0 : pos(1) >= lower ? 1 : 2;
    assert.equal(colour, SHADES[band(i, 70)][shade], `segment ${i} with a +1 dB peak`);
  });
  assert.deepEqual(loud.segments.slice(63, 67), [SHADES.red[1], SHADES.red[1], SHADES.red[1], SHADES.red[2]], '+1 dB reaches the red band');

  const holdY = (db) => Math.floor(6 + 388 * (1 - pos(db)));
  for (const [hold, colour] of [
    [1, '239,68,68,255'],
    [-2, '251,191,36,255'],
    [-20, '255,255,255,255'],
  ]) {
    await draw(60, 400, { ...rest, lHold: hold });
    assert.equal(await page.evaluate(([x, y]) => window.mixerTest.pixelAt(x, y), [10, holdY(hold)]), colour, `hold at ${hold} dB`);
  }
  await draw(60, 400, { ...rest, lHold: -47 });
  const offAt47 = await page.evaluate(([x, y]) => window.mixerTest.pixelAt(x, y), [10, holdY(-47)]);
  assert.notEqual(offAt47, '255,255,255,255', 'no marker at -47 dB');

  const ceilingY = Math.floor(6 + 388 * (1 - pos(-1)));
  await draw(60, 400, rest, -1, true);
  const rgba = async () => (await page.evaluate(([y]) => window.mixerTest.pixelAt(5, y), [ceilingY])).split(',').map(Number);
  const cyan = await rgba();
  assert.ok(cyan[3] > 100 && Math.abs(cyan[0] - 20) < 6 && Math.abs(cyan[1] - 241) < 6 && Math.abs(cyan[2] - 217) < 6, `cyan ceiling, got ${cyan}`);
  await draw(60, 400, rest, -1, false);
  const violet = await rgba();
  assert.ok(violet[3] > 0 && violet[3] < cyan[3] && Math.abs(violet[0] - 168) < 12 && Math.abs(violet[2] - 247) < 12, `faint violet ceiling, got ${violet}`);

  const simple = await draw(60, 400, { ...rest, lPeak: -6, rPeak: -20, lRms: -12, rRms: -14 }, -1, true, true);
  simple.segments.forEach((colour, i) => {
    const lower = i / 70;
    const shade = pos(-13) >= lower ? 0 : pos(-6) >= lower ? 1 : 2;
    assert.equal(colour, SHADES[band(i, 70)][shade], `simple segment ${i}`);
  });
});

/** Checks a rendered step against a first-order approach from `from` to `to` starting at `startS`. */
function checkApproach({ rate, startS, samples }, from, to, timeConstantS) {
  const first = Math.round(startS * rate);
  assert.ok(first > 0 && first < samples.length - rate * 0.1, `the change at ${startS} s`);
  for (let i = first - 64; i < first; i++) near(samples[i], from, 1e-6, `before the change, sample ${i}`);
  const steepest = (Math.abs(from - to) / timeConstantS / rate) * 1.05;
  for (let i = first; i < samples.length; i++) {
    const t = (i - first) / rate;
    const covered = (samples[i] - from) / (to - from);
    near(covered, 1 - Math.exp(-t / timeConstantS), 1e-3, `covered at ${t.toFixed(5)} s`);
    assert.ok(Math.abs(samples[i] - samples[i - 1]) <= steepest, `a jump at sample ${i}`);
  }
}

spec('offline: a fader step from 0 to -20 dB is a 0.02 s first-order approach without a jump', async ({ page }) => {
  const rendered = await page.evaluate(() => window.mixerTest.offlineDeckStep(-20, 128 * 40 / 48000));
  checkApproach(rendered, 1, 0.1, 0.02);
});

spec('offline: the monitor switch ramps the master with 0.03 s', async ({ page }) => {
  const rendered = await page.evaluate(() => window.mixerTest.offlineMonitor(128 * 40 / 48000));
  checkApproach(rendered, 0, 0.8 * 0.25, 0.03);
});

spec('ending the engine keeps positions, twice is harmless, and one context is open at a time', async ({ page, media }) => {
  await start(page, [{ url: `${media}/long.wav` }]);
  await call(page, 'togglePlayAll');
  await settled(page);
  await playedPast(page, 0, 0, 1.2);
  const positions = await page.evaluate(() => window.mixerTest.restart());
  assert.ok(positions[0] > 1, `position ${positions[0]} was not kept`);
  assert.deepEqual(await page.evaluate(() => window.mixerTest.contexts()), { open: 0, made: 1 });
  await call(page, 'togglePlayAll');
  await call(page, 'togglePlayAll');
  await eventually(async () => {
    const s = await state(page);
    const element = s.positions[s.positions.length - 1];
    assert.equal(element.paused, false);
    assert.ok(element.time >= positions[0] - 0.05, `resumed at ${element.time}, stopped at ${positions[0]}`);
  });
  assert.deepEqual(await page.evaluate(() => window.mixerTest.contexts()), { open: 1, made: 2 });
});

spec("a deck's clip badge clears only that deck's latch and holds", async ({ page, media }) => {
  const [loud, quiet] = await start(page, [{ url: `${media}/other.wav`, trimDb: 6, faderDb: 3 }, { url: `${media}/long.wav`, trimDb: 6, faderDb: 3 }]);
  await call(page, 'togglePlayAll');
  await eventually(async () => assert.deepEqual((await state(page)).channels.map((c) => c.clipped), [true, true]));
  await call(page, 'updateChannelFader', loud, -20);
  await call(page, 'updateChannelFader', quiet, -20);
  await eventually(async () => near((await state(page)).channels[0].lPeak, -20.02, 0.3, 'peak after the fader'));
  assert.deepEqual((await state(page)).channels.map((c) => c.clipped), [true, true], 'the latch holds while playing');
  await call(page, 'clearChannelClip', loud);
  await eventually(async () => {
    const [a, b] = (await state(page)).channels;
    assert.deepEqual([a.clipped, b.clipped], [false, true]);
    near(a.lHold, a.lPeak, 0.3, 'the cleared hold follows the level again');
  });
});

// For the specs of the whole mixer screen (screenSpecs.mjs).
export { spec, eventually, near, settled, start, state, call };

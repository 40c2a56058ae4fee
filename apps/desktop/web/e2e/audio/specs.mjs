// Specs of the mixer engine on real Web Audio. Levels are read from the engine's published
// state after the meters settle; tolerances are those a 512-sample analyser window allows.
import assert from 'node:assert/strict';

export const specs = [];
function spec(name, fn, options = {}) {
  specs.push({ name, fn, ...options });
}

const PLAN = { targetLufs: -14, peakCeiling: -1, algorithmMode: 'preserve' };

async function eventually(probe, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await probe();
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

const start = (page, decks, plan = PLAN) => page.evaluate(([d, p]) => window.mixerTest.start(d, p), [decks, plan]);
const state = (page) => page.evaluate(() => window.mixerTest.state());
const call = (page, op, ...args) => page.evaluate(([o, a]) => window.mixerTest.call(o, ...a), [op, args]);

function near(actual, expected, tolerance, what) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
}

/** Waits until deck `index` is measured and its peak holds still, then returns it. */
async function settled(page, index = 0) {
  let previous = null;
  return eventually(async () => {
    const s = await state(page);
    const deck = s.channels[index];
    assert.equal(deck.audioStatus, 'playing', `deck ${index + 1} is ${deck.audioStatus} ${deck.audioError ?? ''}`);
    const now = deck.lPeak;
    const stable = previous !== null && Math.abs(now - previous) < 0.05 && now > -59;
    previous = now;
    assert.ok(stable, `deck ${index + 1} peak still moving (${now})`);
    return { deck, state: s };
  }, 8000);
}

spec('a stereo sine reads its peaks and RMS per side', async ({ page, media }) => {
  await start(page, [{ url: `${media}/stereo.wav` }]);
  await call(page, 'togglePlayAll');
  const { deck } = await settled(page);
  near(deck.lPeak, -6.02, 0.2, 'left peak');
  near(deck.rPeak, -12.04, 0.2, 'right peak');
  near(deck.lRms, -9.03, 0.2, 'left RMS');
  near(deck.rRms, -15.05, 0.2, 'right RMS');
});

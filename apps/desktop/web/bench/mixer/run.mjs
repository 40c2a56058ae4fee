// node bench/mixer/run.mjs: the mixer's figures in Debian's chromium, each against its
// reference measured in the same run. Not a test: it prints the table and the targets.
//
// The engine and the bare loop run in alternating rounds and their frame times are pooled, so a
// change of the machine's load falls on both. Each round plays its decks for BENCH_WARM_SECONDS
// first: a step that runs 60 times a second takes seconds to reach the optimising compiler, and
// a DJ's session runs for minutes. The screen's frames are likewise taken in alternating
// stretches with and without a fader drag.
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { buildPage, chromiumPath } from '../../e2e/pages.mjs';
import { serve, sineWav } from '../../e2e/audio/media.mjs';

const seconds = Number(process.env.BENCH_SECONDS ?? 4);
const warmSeconds = Number(process.env.BENCH_WARM_SECONDS ?? 8);
const rounds = Number(process.env.BENCH_ROUNDS ?? 3);

const dist = await buildPage(new URL('.', import.meta.url));
const media = await mkdtemp(join(tmpdir(), 'corvantis-mixer-bench-'));
for (let i = 1; i <= 8; i++) await writeFile(join(media, `deck${i}.wav`), sineWav([0.3 + i * 0.05, 0.25], 30));
// Cross-origin isolated: the page's timer then resolves microseconds (else 0.1 ms).
const site = await serve(dist, media, { isolated: true });
const browser = await chromium.launch({
  executablePath: chromiumPath(),
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--autoplay-policy=no-user-gesture-required',
    '--enable-precise-memory-info',
    '--js-flags=--expose-gc',
  ],
});

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] ?? 0;
  return { count: sorted.length, mean: sorted.reduce((s, v) => s + v, 0) / Math.max(1, sorted.length), median: at(0.5), p99: at(0.99) };
}

/** Long frames among frame intervals: more than twice the median interval. */
function longFrames(intervals) {
  const { median } = stats(intervals);
  const long = intervals.filter((v) => v > 2 * median).length;
  return { frames: intervals.length, median, long, percent: (100 * long) / Math.max(1, intervals.length) };
}

const ms = (v) => v.toFixed(4);
const load = () => loadavg().map((v) => v.toFixed(2)).join(' ');

try {
  const fresh = async () => {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1000 } });
    page.on('pageerror', (error) => console.error('page error:', error.message));
    await page.goto(`${site.url}/index.html`);
    await page.waitForFunction(() => document.title === 'ready');
    return page;
  };
  const base = `${site.url}/media`;
  const probe = await fresh();
  const isolated = await probe.evaluate(() => globalThis.crossOriginIsolated);
  await probe.close();
  console.log(
    `load average ${load()} (${cpus().length} cores); timer isolated: ${isolated}; ` +
      `${rounds} alternating rounds of ${seconds} s after ${warmSeconds} s of play`,
  );

  for (const n of [4, 8]) {
    const pooled = { engine: { times: [], scheduling: [], playing: [] }, bare: { times: [], scheduling: [] } };
    for (let round = 0; round < rounds; round++) {
      const order = round % 2 === 0 ? ['engine', 'bare'] : ['bare', 'engine'];
      for (const kind of order) {
        const page = await fresh();
        const fn = kind === 'engine' ? 'engineFrames' : 'bareFrames';
        const run = await page.evaluate(([f, b, k, s, w]) => window.mixerBench[f](b, k, s, w), [fn, base, n, seconds, warmSeconds]);
        await page.close();
        pooled[kind].times.push(...run.times);
        pooled[kind].scheduling.push(...run.scheduling);
        if (kind === 'engine') pooled.engine.playing.push(run.playing);
      }
    }
    const engine = stats(pooled.engine.times);
    const bare = stats(pooled.bare.times);
    const engineAsk = stats(pooled.engine.scheduling);
    const bareAsk = stats(pooled.bare.scheduling);
    console.log(
      `frame step, ${n} decks (measured per round: ${pooled.engine.playing.join(', ')}): ` +
        `engine mean ${ms(engine.mean)} median ${ms(engine.median)} p99 ${ms(engine.p99)} ms (${engine.count} frames); ` +
        `bare copy-and-measure mean ${ms(bare.mean)} median ${ms(bare.median)} p99 ${ms(bare.p99)} ms (${bare.count} frames); ` +
        `ratio mean ${(engine.mean / bare.mean).toFixed(2)}x, median ${(engine.median / bare.median).toFixed(2)}x, ` +
        `p99 ${(engine.p99 / bare.p99).toFixed(2)}x (target <= 1.5x); ` +
        `next-frame request, timed apart: engine mean ${ms(engineAsk.mean)} ms, bare mean ${ms(bareAsk.mean)} ms`,
    );
  }

  let page = await fresh();
  const heapSeconds = Number(process.env.BENCH_HEAP_SECONDS ?? 10);
  const h = await page.evaluate(([b, s]) => window.mixerBench.heap(b, 8, s), [base, heapSeconds]);
  await page.close();
  console.log(
    `heap over ${heapSeconds} s with 8 decks: ${(h.beforeBytes / 1024).toFixed(0)} KiB -> ${(h.afterBytes / 1024).toFixed(0)} KiB ` +
      `(max ${(h.maxBytes / 1024).toFixed(0)} KiB, gc ${h.gc}); target flat`,
  );

  page = await fresh();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const layouts = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'LayoutCount').value;
  const screenRun = page.evaluate(([b, s]) => window.mixerBench.screenFrames(b, 8, s), [base, seconds]);
  await new Promise((resolve) => setTimeout(resolve, 6200));
  const layoutsBefore = await layouts();
  const started = Date.now();
  const screen = await screenRun;
  const layoutRate = ((await layouts()) - layoutsBefore) / ((Date.now() - started) / 1000);
  const playing = [...screen.intervals];
  const dragging = [];
  let fader = '';
  for (let round = 0; round < rounds; round++) {
    const drag = await page.evaluate((s) => window.mixerBench.dragFrames(s), seconds);
    dragging.push(...drag.intervals);
    fader = drag.fader;
    if (round < rounds - 1) playing.push(...(await page.evaluate((s) => window.mixerBench.playingFrames(s), seconds)).intervals);
  }
  await page.close();
  const still = longFrames(playing);
  const moving = longFrames(dragging);
  console.log(
    `screen with 8 playing decks: ${still.frames} frames, median interval ${still.median.toFixed(2)} ms ` +
      `(same screen stopped: ${screen.idleMedianMs.toFixed(2)} ms; blank page: ${screen.blankMedianMs.toFixed(2)} ms), ` +
      `long frames (> 2x median) ${still.long} = ${still.percent.toFixed(2)} % (target < 1 %); ` +
      `layouts ${layoutRate.toFixed(1)}/s (target <= view updates, about 10/s); peaks ${screen.peaks.join(' ')}`,
  );
  console.log(
    `same screen while deck 1's fader is dragged (a move in every frame; fader at the end ${fader}): ${moving.frames} frames, ` +
      `median interval ${moving.median.toFixed(2)} ms, long frames ${moving.long} = ${moving.percent.toFixed(2)} % ` +
      `(target: none added, against ${still.percent.toFixed(2)} % in the alternating stretches without the drag)`,
  );
  console.log(`load average at the end ${load()}`);
} finally {
  await browser.close();
  await site.close();
  await rm(media, { recursive: true, force: true });
}

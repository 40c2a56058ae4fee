// node bench/mixer/run.mjs: the mixer's figures in Debian's chromium, each against its
// reference measured in the same run. Not a test: it prints the table and the targets.
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { buildPage, chromiumPath } from '../../e2e/pages.mjs';
import { serve, sineWav } from '../../e2e/audio/media.mjs';

const dist = await buildPage(new URL('.', import.meta.url));
const media = await mkdtemp(join(tmpdir(), 'corvantis-mixer-bench-'));
for (let i = 1; i <= 8; i++) await writeFile(join(media, `deck${i}.wav`), sineWav([0.3 + i * 0.05, 0.25], 30));
const site = await serve(dist, media);
const executablePath = chromiumPath();
const browser = await chromium.launch({
  executablePath,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--autoplay-policy=no-user-gesture-required',
    '--enable-precise-memory-info',
    '--js-flags=--expose-gc',
  ],
});
const seconds = Number(process.env.BENCH_SECONDS ?? 5);
try {
  const fresh = async () => {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1000 } });
    page.on('pageerror', (error) => console.error('page error:', error.message));
    await page.goto(`${site.url}/index.html`);
    await page.waitForFunction(() => document.title === 'ready');
    return page;
  };
  const base = `${site.url}/media`;
  const rows = [];
  for (const n of [4, 8]) {
    let page = await fresh();
    const bare = await page.evaluate(([b, k, s]) => window.mixerBench.bareFrames(b, k, s), [base, n, seconds]);
    await page.close();
    page = await fresh();
    const engine = await page.evaluate(([b, k, s]) => window.mixerBench.engineFrames(b, k, s), [base, n, seconds]);
    await page.close();
    rows.push({ decks: n, engine, bare, ratio: engine.meanMs / bare.meanMs });
  }
  for (const { decks, engine, bare, ratio } of rows) {
    console.log(
      `frame step, ${decks} decks (${engine.playing} measured): engine mean ${engine.meanMs.toFixed(4)} ms ` +
        `median ${engine.medianMs.toFixed(4)} ms p99 ${engine.p99Ms.toFixed(4)} ms (${engine.frames} frames); ` +
        `bare copy-and-measure mean ${bare.meanMs.toFixed(4)} ms median ${bare.medianMs.toFixed(4)} ms p99 ${bare.p99Ms.toFixed(4)} ms; ` +
        `ratio ${ratio.toFixed(2)}x (target <= 1.5x)`,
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
  await page.close();
  console.log(
    `screen with 8 playing decks: ${screen.frames} frames, median interval ${screen.medianMs.toFixed(2)} ms ` +
      `(same screen stopped: ${screen.idleMedianMs.toFixed(2)} ms; blank page: ${screen.blankMedianMs.toFixed(2)} ms), ` +
      `long frames (> 2x median) ${screen.longFrames} = ${screen.longPercent.toFixed(2)} % (target < 1 %); ` +
      `layouts ${layoutRate.toFixed(1)}/s (target <= view updates, about 10/s); peaks ${screen.peaks.join(' ')}`,
  );
} finally {
  await browser.close();
  await site.close();
  await rm(media, { recursive: true, force: true });
}

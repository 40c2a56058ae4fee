// npm run bench (second part): builds the waveform benchmark page, opens it in Debian's
// chromium and prints the comparison lanes' drawing time at zoom 8 against zoom 1 of the same
// run, and how often a 2 s pan drag redraws per animation frame.
import { chromium } from 'playwright-core';
import { buildPage, chromiumPath } from '../../e2e/pages.mjs';
import { serveDirectory } from '../../e2e/server.mjs';

const ZOOM_BUDGET = 0.3;
const DRAG_MS = 2000;

const dist = await buildPage(new URL('.', import.meta.url));

const executablePath = chromiumPath();
const site = await serveDirectory(dist);
const browser = await chromium.launch({ executablePath, args: ['--headless', '--no-sandbox', '--disable-gpu'] });
let lanes;
let drag;
let moves = 0;
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 1000 }, deviceScaleFactor: 2 });
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(`${site.url}/index.html`);
  await page.waitForFunction(() => document.title.endsWith('ready'));
  lanes = await page.evaluate(() => window.runLaneBench());

  await page.evaluate(() => window.openDialog());
  await page.getByRole('button', { name: '8x' }).click();
  await page.evaluate(() => window.startCounting());
  moves = await page.evaluate((ms) => window.dragLane(ms), DRAG_MS);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  drag = await page.evaluate(() => window.stopCounting());
} finally {
  await browser.close();
  await site.close();
}

const ratio = lanes.zoom8Ms / lanes.zoom1Ms;
const zoomOk = ratio <= ZOOM_BUDGET;
const dragOk = drag.maxDrawsPerCanvasPerFrame <= 1 && drag.panStart !== drag.panEnd;
console.log(`waveform comparison lanes, ${lanes.bins} bins, ${lanes.widthPx} px at pixel ratio ${lanes.pixelRatio}`);
console.log(`  zoom 1 (reference)  ${lanes.zoom1Ms.toFixed(2).padStart(8)} ms per pair`);
console.log(`  zoom 8              ${lanes.zoom8Ms.toFixed(2).padStart(8)} ms per pair  ${ratio.toFixed(3)}x  (budget ${ZOOM_BUDGET}x) ${zoomOk ? 'ok' : 'OVER'}`);
console.log(
  `  pan drag ${DRAG_MS / 1000} s: ${moves} pointer moves, ${drag.frames} frames, ${drag.draws} lane drawings, ` +
    `at most ${drag.maxDrawsPerCanvasPerFrame} per lane per frame ${dragOk ? 'ok' : 'OVER'} (window ${drag.panStart} → ${drag.panEnd})`,
);
process.exit(zoomOk && dragOk ? 0 : 1);

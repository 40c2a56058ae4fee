// npm run bench: builds the benchmark page, opens it in Debian's chromium and prints the
// track table's figures against the plain-table reference measured in the same run.
import { chromium } from 'playwright-core';
import { buildPage, chromiumPath } from '../e2e/pages.mjs';
import { serveDirectory } from '../e2e/server.mjs';

// The application's Vite configuration, rooted at this folder: the page goes to bench/dist only.
const dist = await buildPage(new URL('.', import.meta.url));

const executablePath = chromiumPath();
const site = await serveDirectory(dist);
const browser = await chromium.launch({ executablePath, args: ['--headless', '--no-sandbox', '--disable-gpu'] });
let figures;
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(`${site.url}/index.html?step=${process.env.BENCH_SCROLL_STEP_PX ?? ''}`);
  await page.waitForFunction(() => document.title.endsWith('ready'));
  figures = await page.evaluate(() => window.runBench());
} finally {
  await browser.close();
  await site.close();
}

const ref = figures.referenceMs;
const rows = [
  // name, measured ms, ratio base ms, budget ratio
  ['first render', figures.firstRenderMs, ref, 1.5],
  ['sort change', figures.sortChangeMs, ref, 1],
  ['direction flip', figures.directionFlipMs, ref, 1],
  ['filter pill', figures.filterPillMs, ref, 1],
  ['search result', figures.searchResultMs, ref, 1],
  ['search keystroke', figures.keystrokeMs, ref, 0.1],
  ['scroll p95 frame', figures.tableScrollP95Ms, figures.referenceScrollP95Ms, 1.5],
];
console.log(`track table, ${figures.tracks} tracks; reference build-and-paint ${ref.toFixed(1)} ms, reference scroll p95 ${figures.referenceScrollP95Ms.toFixed(1)} ms`);
let over = 0;
for (const [name, ms, base, budget] of rows) {
  const ratio = ms / base;
  if (ratio > budget) over += 1;
  console.log(`  ${name.padEnd(18)} ${ms.toFixed(1).padStart(8)} ms  ${ratio.toFixed(3).padStart(7)}x  (budget ${budget}x) ${ratio <= budget ? 'ok' : 'OVER'}`);
}
console.log(`  covers requested: ${figures.coversAfterFirstRender} after the first render (${figures.renderedRows} rows rendered), ${figures.coversAfterJump} after a jump to the middle (${figures.rowsAfterJump} rows rendered), ${figures.coversDuringScroll} of ${figures.tracks} while scrolling the whole list`);
console.log(`  scroll: ${figures.scrollStepPx} px per frame, reference ${figures.scrollFrames[0]} frames, table ${figures.scrollFrames[1]}; row heights ${figures.rowHeights.join('-')} px`);
process.exit(over === 0 ? 0 : 1);

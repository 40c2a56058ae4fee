// node bench/library/run.mjs: the whole page in desktop mode over a stand-in back end, in
// Debian's chromium. A restore of 10,000 tracks and an import of 10,000 files, each with every
// animation-frame gap and long task recorded, then the table scrolled against a plain table of
// the same rows in the same page. BENCH_PROFILE=1 also writes a CPU profile of each phase to
// bench/library/profiles/ and prints where the time of the long tasks went; BENCH_TRACE=1 traces
// the page's main thread and prints its busy time by what the browser did (scripts, style,
// layout, paint, collection; the trace goes to bench/library/profiles/); BENCH_CPU_SLOWDOWN=4 runs the page's thread that many times
// slower (a slower web view, a busy machine).
// Options (environment): BENCH_SCENARIOS (restore,import), BENCH_TRACKS, BENCH_ANALYSIS_MS, BENCH_PROBE_MS, BENCH_SCROLL_STEP_PX.
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { chromium } from 'playwright-core';
import { buildPage, chromiumPath } from '../../e2e/pages.mjs';
import { serveDirectory } from '../../e2e/server.mjs';
import { startProfile, summarizeProfile } from './profile.mjs';
import { startTrace, summarizeTrace } from './trace.mjs';

const MAX_GAP_MS = 100;
const P99_GAP_MS = 20;
const SCROLL_RATIO = 1.2;

const query = new URLSearchParams();
for (const [key, env] of [['tracks', 'BENCH_TRACKS'], ['analysisMs', 'BENCH_ANALYSIS_MS'], ['probeMs', 'BENCH_PROBE_MS'], ['step', 'BENCH_SCROLL_STEP_PX']]) {
  if (process.env[env]) query.set(key, process.env[env]);
}
const profiling = process.env.BENCH_PROFILE === '1';
const tracing = process.env.BENCH_TRACE === '1';
const slowdown = Number(process.env.BENCH_CPU_SLOWDOWN) || 1;
const profileDir = new URL('./profiles/', import.meta.url);
if (profiling) mkdirSync(profileDir, { recursive: true });

const dist = await buildPage(new URL('.', import.meta.url), profiling ? { minify: false } : {});
const site = await serveDirectory(dist);
const browser = await chromium.launch({ executablePath: chromiumPath(), args: ['--headless', '--no-sandbox', '--disable-gpu'] });
const loadBefore = loadavg()[0];
const results = {};
try {
  for (const scenario of (process.env.BENCH_SCENARIOS ?? 'restore,import').split(',')) {
    const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
    page.on('pageerror', (error) => console.error(`${scenario}: page error:`, error.message));
    if (slowdown > 1) {
      const session = await page.context().newCDPSession(page);
      await session.send('Emulation.setCPUThrottlingRate', { rate: slowdown });
    }
    const profile = profiling ? await startProfile(page) : null;
    const trace = tracing ? await startTrace(page) : null;
    query.set('scenario', scenario);
    await page.goto(`${site.url}/index.html?${query}`);
    await page.waitForFunction(() => document.title.endsWith('ready'));
    const figures = await page.evaluate((name) => (name === 'restore' ? window.bench.runRestore() : window.bench.runImport()), scenario);
    if (profile) {
      const data = await profile.stop();
      writeFileSync(new URL(`${scenario}.cpuprofile`, profileDir), JSON.stringify(data.profile));
      figures.profile = summarizeProfile(data, figures.frames.longTasks, figures.clockMarkAt);
    }
    if (trace) {
      const events = await trace.stop();
      mkdirSync(profileDir, { recursive: true });
      writeFileSync(new URL(`${scenario}.trace.json`, profileDir), JSON.stringify(events));
      figures.trace = summarizeTrace(events);
    }
    if (scenario === 'import') {
      const scrollProfile = profiling ? await startProfile(page) : null;
      figures.scroll = await page.evaluate(() => window.bench.runScroll());
      if (scrollProfile) writeFileSync(new URL('scroll.cpuprofile', profileDir), JSON.stringify((await scrollProfile.stop()).profile));
    }
    results[scenario] = figures;
    await page.close();
  }
} finally {
  await browser.close();
  await site.close();
}

let over = 0;
const verdict = (good) => {
  if (!good) over += 1;
  return good ? 'ok' : 'OVER';
};
const ms = (value) => `${value.toFixed(1)} ms`;
console.log(`library page, desktop mode over a stand-in back end${slowdown > 1 ? `, the page's thread ${slowdown}x slower` : ''}; load average ${loadBefore.toFixed(2)} before, ${loadavg()[0].toFixed(2)} after`);
for (const [scenario, r] of Object.entries(results)) {
  const f = r.frames;
  const took = scenario === 'restore' ? `table shown after ${ms(r.tableShownMs)}` : `drop to all planned ${ms(r.allReadyMs)}`;
  console.log(`${scenario}: ${took}; ${f.frames} frames`);
  if (r.idle) console.log(`  the page at rest before the drop (this run's floor): max frame gap ${ms(r.idle.maxGapMs)}, p99 ${ms(r.idle.p99GapMs)}, p95 ${ms(r.idle.p95GapMs)}`);
  console.log(`  max frame gap ${ms(f.maxGapMs).padStart(10)}  (budget ${MAX_GAP_MS} ms) ${verdict(f.maxGapMs <= MAX_GAP_MS)}`);
  console.log(`  p99 frame gap ${ms(f.p99GapMs).padStart(10)}  (budget ${P99_GAP_MS} ms) ${verdict(f.p99GapMs <= P99_GAP_MS)}`);
  console.log(`  p95 frame gap ${ms(f.p95GapMs).padStart(10)}; gaps over 50 ms: ${f.gapsOver50Ms}; long tasks: ${f.longTasks.length}, longest ${ms(Math.max(0, ...f.longTasks.map((t) => t.duration)))}`);
  const lf = f.longFrames;
  if (lf.count > 0) {
    console.log(`  long animation frames: ${lf.count}, ${ms(lf.totalMs)} in all: scripts ${ms(lf.scriptMs)} (forced style and layout ${ms(lf.forcedLayoutMs)}), animation-frame callbacks and observers ${ms(lf.frameCallbacksMs)}, style, layout and paint ${ms(lf.styleAndLayoutMs)}`);
    for (const [name, total] of lf.scripts) console.log(`    ${ms(total).padStart(10)}  ${name}`);
    console.log('    longest frames:');
    for (const frame of lf.longest) {
      console.log(`    ${ms(frame.duration).padStart(10)} at ${(frame.at / 1000).toFixed(2)} s (style, layout, paint ${ms(frame.styleAndLayout)}): ${frame.scripts}`);
    }
  }
  const saves = r.saves.map((s) => `${(s.chars / 1e6).toFixed(1)} MB`).join(', ');
  console.log(`  saves sent: ${r.saves.length} (${saves}); last save: ${r.check.savedTracks} tracks, ${r.check.inOrder ? 'in library order' : 'NOT IN ORDER'}, ${r.check.unsettled} unsettled`);
  if (!r.check.inOrder || r.check.unsettled > 0) over += 1;
  if (r.profile) {
    console.log('  where the long tasks went (self time, ms):');
    for (const line of r.profile) console.log(`    ${line}`);
  }
  if (r.trace) for (const line of r.trace) console.log(`  ${line}`);
  if (r.scroll) {
    const s = r.scroll;
    const ratio = s.tableP95Ms / s.referenceP95Ms;
    console.log(`  scroll p95 frame ${ms(s.tableP95Ms)} against ${ms(s.referenceP95Ms)} for the plain rows: ${ratio.toFixed(3)}x (budget ${SCROLL_RATIO}x) ${verdict(ratio <= SCROLL_RATIO)}; ${s.stepPx} px per frame, frames ${s.frames.join('/')}`);
  }
}
process.exit(over === 0 ? 0 : 1);

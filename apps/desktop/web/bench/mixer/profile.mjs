// node bench/mixer/profile.mjs [decks | drag] [out.cpuprofile]: a CPU profile of the mixer
// engine's frame step in Debian's chromium (the CDP Profiler with a fine sampling interval), and
// the samples inside the frame step summed by function: where its time goes. "drag" profiles the
// screen with 8 playing decks while a fader is dragged, summed by the functions on the stack,
// and traces the same drag for the main thread's rendering work (style, layout, paint, layers),
// which a CPU profile shows only as "(program)". Not a test.
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { buildPage, chromiumPath } from '../../e2e/pages.mjs';
import { serve, sineWav } from '../../e2e/audio/media.mjs';

const drag = process.argv[2] === 'drag';
const decks = drag ? 8 : Number(process.argv[2] ?? 4);
const out = process.argv[3];
const seconds = Number(process.env.BENCH_SECONDS ?? 8);
// The decks play this long before the profile starts: the frame step runs 60 times a second, and
// its code takes seconds to reach the optimising compiler's tiers.
const warmSeconds = Number(process.env.BENCH_WARM_SECONDS ?? 12);
const dist = await buildPage(new URL('.', import.meta.url), { minify: false });
const media = await mkdtemp(join(tmpdir(), 'corvantis-mixer-profile-'));
for (let i = 1; i <= 8; i++) await writeFile(join(media, `deck${i}.wav`), sineWav([0.3 + i * 0.05, 0.25], 30));
const site = await serve(dist, media, { isolated: true });
const browser = await chromium.launch({
  executablePath: chromiumPath(),
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required'],
});

/** The profile's nodes by id, each node's parent, and a node's printed name. */
function profileTree(profile) {
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const name = (n) => `${n.callFrame.functionName || '(anonymous)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber + 1}`;
  return { nodes, parent, name };
}

/** Counts the samples under each function (anywhere on the stack) and at each leaf, of the whole page. */
function summariseAll(profile) {
  const { nodes, parent, name } = profileTree(profile);
  const inclusive = new Map();
  const leaves = new Map();
  let busy = 0;
  for (const sample of profile.samples) {
    const leaf = nodes.get(sample);
    if (leaf.callFrame.functionName === '(idle)') continue;
    busy += 1;
    leaves.set(name(leaf), (leaves.get(name(leaf)) ?? 0) + 1);
    const seen = new Set();
    for (let id = sample; id !== undefined; id = parent.get(id)) {
      const key = name(nodes.get(id));
      if (seen.has(key)) continue;
      seen.add(key);
      inclusive.set(key, (inclusive.get(key) ?? 0) + 1);
    }
  }
  const top = (map, count) => [...map].sort((a, b) => b[1] - a[1]).slice(0, count);
  return { busy, total: profile.samples.length, inclusive: top(inclusive, 30), leaves: top(leaves, 15) };
}

/**
 * Counts the profile's samples whose stack passes through a function named `root`, by leaf and
 * by root's callee. Samples are counted, not their time deltas: on a busy machine one sample can
 * stand for a long preemption of the whole process.
 */
function summarise(profile, root) {
  const { nodes, parent, name } = profileTree(profile);
  const leaves = new Map();
  const callees = new Map();
  let inside = 0;
  for (const sample of profile.samples) {
    const stack = [];
    for (let id = sample; id !== undefined; id = parent.get(id)) stack.push(nodes.get(id));
    const at = stack.findIndex((n) => n.callFrame.functionName === root);
    if (at < 0) continue;
    inside += 1;
    const leaf = name(stack[0]);
    leaves.set(leaf, (leaves.get(leaf) ?? 0) + 1);
    const callee = at > 0 ? name(stack[at - 1]) : `${root} (self)`;
    callees.set(callee, (callees.get(callee) ?? 0) + 1);
  }
  const top = (map) => [...map].sort((a, b) => b[1] - a[1]).slice(0, 15);
  return { inside, leaves: top(leaves), callees: top(callees) };
}

/** Sums the main thread's traced events by name over a second drag; the main thread is the one running the page's script. */
async function traceDrag(cdp, page, secondsOfDrag) {
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline', transferMode: 'ReportEvents' });
  const { intervals } = await page.evaluate((s) => window.mixerBench.dragFrames(s), secondsOfDrag);
  await cdp.send('Tracing.end');
  await complete;
  const calls = new Map();
  for (const e of events) if (e.name === 'FunctionCall') calls.set(e.tid, (calls.get(e.tid) ?? 0) + 1);
  const main = [...calls].sort((a, b) => b[1] - a[1])[0]?.[0];
  const wanted = ['FunctionCall', 'UpdateLayoutTree', 'Layout', 'PrePaint', 'Paint', 'Layerize', 'MinorGC'];
  const totals = new Map(wanted.map((name) => [name, 0]));
  for (const e of events) {
    if (e.tid !== main) continue;
    // Paint events nest (the document, then its parts): only the outermost ones count.
    if (e.ph === 'X' && totals.has(e.name) && !(e.name === 'Paint' && e.args?.data?.nodeName !== '#document')) {
      totals.set(e.name, totals.get(e.name) + e.dur / 1000);
    }
  }
  return { frames: Math.max(1, intervals.length), totals: [...totals] };
}

try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(`${site.url}/index.html`);
  await page.waitForFunction(() => document.title === 'ready');
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 25 });
  const isolated = await page.evaluate(() => globalThis.crossOriginIsolated);
  if (drag) {
    await page.setViewportSize({ width: 1920, height: 1000 });
    await page.evaluate(([b, s]) => window.mixerBench.screenFrames(b, 8, s), [`${site.url}/media`, warmSeconds]);
    await cdp.send('Profiler.start');
    const { intervals } = await page.evaluate((s) => window.mixerBench.dragFrames(s), seconds);
    const { profile } = await cdp.send('Profiler.stop');
    if (out) await writeFile(out, JSON.stringify(profile));
    const rendering = await traceDrag(cdp, page, seconds);
    const { busy, total, inclusive, leaves } = summariseAll(profile);
    const median = [...intervals].sort((a, b) => a - b)[intervals.length >> 1];
    const long = intervals.filter((v) => v > 2 * median).length;
    console.log(`8 playing decks, fader dragged: ${intervals.length} frames, ${long} long; ${busy} of ${total} samples busy`);
    console.log('under each function (samples, share of busy):');
    for (const [fn, n] of inclusive) console.log(`  ${String(n).padStart(6)}  ${((100 * n) / busy).toFixed(1).padStart(5)} %  ${fn}`);
    console.log('by leaf function:');
    for (const [fn, n] of leaves) console.log(`  ${String(n).padStart(6)}  ${((100 * n) / busy).toFixed(1).padStart(5)} %  ${fn}`);
    console.log(`traced drag of ${seconds} s, main thread, ms per animation frame (${rendering.frames} frames):`);
    for (const [name, total] of rendering.totals) console.log(`  ${(total / rendering.frames).toFixed(3).padStart(8)}  ${name}`);
  } else {
  const run = page.evaluate(([b, k, s, w]) => window.mixerBench.engineFrames(b, k, s, w), [`${site.url}/media`, decks, seconds, warmSeconds]);
  await new Promise((resolve) => setTimeout(resolve, warmSeconds * 1000 + 300));
  await cdp.send('Profiler.start');
  const { times } = await run;
  const { profile } = await cdp.send('Profiler.stop');
  if (out) await writeFile(out, JSON.stringify(profile));
  const { inside, leaves, callees } = summarise(profile, 'frame');
  console.log(
    `${decks} decks, ${times.length} timed frames, mean ${(times.reduce((a, b) => a + b, 0) / times.length).toFixed(4)} ms ` +
      `(cross-origin isolated timer: ${isolated}); ` +
      `${inside} samples inside the frame step`,
  );
  console.log('by callee of the frame step (samples, share):');
  for (const [fn, n] of callees) console.log(`  ${String(n).padStart(6)}  ${((100 * n) / inside).toFixed(1).padStart(5)} %  ${fn}`);
  console.log('by leaf function (samples, share):');
  for (const [fn, n] of leaves) console.log(`  ${String(n).padStart(6)}  ${((100 * n) / inside).toFixed(1).padStart(5)} %  ${fn}`);
  }
} finally {
  await browser.close();
  await site.close();
  await rm(media, { recursive: true, force: true });
}

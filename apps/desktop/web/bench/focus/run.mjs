// node bench/focus/run.mjs: what one focus of the window costs the page at 1,000 and 10,000
// processed tracks whose outputs are already in the destination, on the real back end (the
// headless host). The page's library session runs in Node (main.ts), started as the page starts
// it, over the shell's own bridge script; each run restores the prepared library in a fresh
// process, waits until it is idle, records 3 s at rest (the run's floor), fires the window's
// `focus` event and records, until every command is answered and the library is idle again:
// the commands sent (by name), the time to settle, the longest frame gap of the page's thread
// and its longest event-loop delay.
//
// Options (environment):
//   BENCH_HOST   the host binary (default: the optimised build's corvantis-host)
//   BENCH_WEB    the web folder whose page code is measured (default: this one), so that an
//                older tree's code runs under the same bench: its src/ stands in for ours, and
//                its ../shell/src/bridge.js is the bridge
//   BENCH_TRACKS sizes (default 1000,10000); BENCH_RUNS runs per size (default 2)
//   BENCH_STATE  where the prepared libraries are kept (default $TMPDIR/corvantis-focus-bench):
//                the sources once per size, the library and its outputs once per host binary
//   BENCH_FOCUS_AGAIN_MS  a second focus that long after the first (two alt-tabs)
//   BENCH_CLICK=process   a press of Process is measured instead of the focus
//   BENCH_JSON   a file the figures are written to as JSON
//   BENCH_PROFILE=1  a CPU profile of each run's process (restore included) in bench/focus/profiles/
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { summarizeProfile } from '../library/profile.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ownWeb = resolve(here, '../..');
const web = resolve(process.env.BENCH_WEB ?? ownWeb);
const host = realpathSync(process.env.BENCH_HOST ?? resolve(ownWeb, '../../../build/release/apps/desktop/core/corvantis-host'));
const sizes = (process.env.BENCH_TRACKS ?? '1000,10000').split(',').map(Number);
const runs = Number(process.env.BENCH_RUNS ?? 2);
const stateRoot = resolve(process.env.BENCH_STATE ?? join(tmpdir(), 'corvantis-focus-bench'));
const focusAgainMs = process.env.BENCH_FOCUS_AGAIN_MS ? Number(process.env.BENCH_FOCUS_AGAIN_MS) : undefined;
const click = process.env.BENCH_CLICK === 'process' ? 'process' : 'focus';
const hostKey = createHash('sha1').update(host).digest('hex').slice(0, 10);

/** Imports of our src/ from the bench's own files are taken from the measured tree's src/. */
function pageCodeFrom(tree) {
  const ours = join(ownWeb, 'src') + sep;
  const theirs = join(tree, 'src') + sep;
  const benchFiles = join(ownWeb, 'bench') + sep;
  return {
    name: 'page-code-from-tree',
    enforce: 'pre',
    async resolveId(source, importer, options) {
      if (ours === theirs || !importer?.startsWith(benchFiles)) return null;
      const resolved = await this.resolve(source, importer, { ...options, skipSelf: true });
      return resolved?.id.startsWith(ours) ? theirs + resolved.id.slice(ours.length) : resolved;
    },
  };
}

const dist = join(here, 'dist');
await build({
  configFile: join(ownWeb, 'vite.config.ts'),
  root: here,
  publicDir: false,
  logLevel: 'warn',
  plugins: [pageCodeFrom(web)],
  ssr: { noExternal: true },
  build: {
    ssr: true,
    rollupOptions: { input: { main: join(here, 'main.ts'), hostWorker: join(here, 'hostWorker.ts') } },
    outDir: dist,
    emptyOutDir: true,
    target: 'node20',
    minify: false,
  },
});

const profileDir = join(here, 'profiles');
const profiling = process.env.BENCH_PROFILE === '1' ? ['--cpu-prof', `--cpu-prof-dir=${profileDir}`] : [];

/**
 * The run's CPU profiles, named after it (the page's thread, and the shell's with "-shell"):
 * where the page's thread spent the focus's long frame gaps, by function.
 */
function focusProfile(name, figures) {
  let page = null;
  for (const file of readdirSync(profileDir).filter((entry) => entry.startsWith('CPU.'))) {
    // CPU.<date>.<time>.<pid>.<thread>.<number>.cpuprofile; the main thread is 0.
    const path = join(profileDir, `${name}${file.split('.')[4] === '0' ? '' : '-shell'}.cpuprofile`);
    renameSync(join(profileDir, file), path);
    if (!path.endsWith('-shell.cpuprofile')) page = path;
  }
  if (page === null) return [`(no profile of the page's thread in ${profileDir})`];
  const profile = JSON.parse(readFileSync(page, 'utf8'));
  return [`profile ${page}`, ...summarizeProfile({ profile }, figures.longGaps, figures.clockMarkAt, 12)];
}

/** Runs the page in a process of its own; answers its figures. */
function runPage(options) {
  const flags = options.mode === 'focus' ? profiling : [];
  const out = execFileSync(process.execPath, [...flags, join(dist, 'main.js'), JSON.stringify(options)], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
    maxBuffer: 64 << 20,
  });
  return JSON.parse(out.trim().split('\n').at(-1));
}

const common = { binary: host, bridgeScript: join(web, '../shell/src/bridge.js'), workerScript: join(dist, 'hostWorker.js'), idleMs: 3000, quietMs: 1000, focusAgainMs, click };
const load = () => loadavg().map((value) => value.toFixed(1)).join(' ');
const ms = (value) => `${Math.round(value).toLocaleString('en')} ms`;
const results = [];
console.log(`focus benchmark (${click}): host ${host}; page code ${web}; ${cpus().length} cores; load average ${load()}`);
for (const tracks of sizes) {
  const crateDir = join(stateRoot, `crate-${tracks}`);
  const prepared = join(stateRoot, `library-${hostKey}-${tracks}`);
  const musicDir = join(stateRoot, 'Music');
  const outDir = join(prepared, 'out');
  if (!existsSync(join(prepared, 'prepared.json'))) {
    console.log(`preparing ${tracks.toLocaleString('en')} processed tracks in ${prepared} (once per host binary)`);
    rmSync(prepared, { recursive: true, force: true });
    mkdirSync(outDir, { recursive: true });
    const figures = runPage({ ...common, mode: 'prepare', dataDir: join(prepared, 'data'), musicDir, crateDir, outDir, tracks });
    console.log(`  imported in ${ms(figures.importMs)}, processed in ${ms(figures.batchMs)}; stored rows ${figures.storedRows}, with an output ${figures.storedWithOutput}`);
    if (figures.storedWithOutput !== tracks) throw new Error(`The prepared library holds ${figures.storedWithOutput} processed tracks, not ${tracks}`);
    writeFileSync(join(prepared, 'prepared.json'), JSON.stringify(figures));
  }
  for (let run = 1; run <= runs; run += 1) {
    // Each run starts from the prepared library: the stored rows are copied, the files stay.
    const dataDir = join(stateRoot, 'run-data');
    rmSync(dataDir, { recursive: true, force: true });
    cpSync(join(prepared, 'data'), dataDir, { recursive: true });
    const loadBefore = load();
    const r = runPage({ ...common, mode: 'focus', dataDir, musicDir, crateDir, outDir, tracks });
    const loadAfter = load();
    results.push({ tracks, run, loadBefore, loadAfter, ...r });
    const f = r.focus;
    const commands = Object.entries(f.commands).map(([name, count]) => `${name} ${count.toLocaleString('en')}`).join(', ');
    console.log(`${tracks.toLocaleString('en')} tracks, run ${run} (load average ${loadBefore} before, ${loadAfter} after):`);
    console.log(`  restored ${r.restored.tracks} tracks, ${r.restored.processed} processed; idle after ${ms(r.restored.settledMs)}`);
    console.log(`  at rest ${r.idle.frames.frames} frames: longest frame gap ${ms(r.idle.frames.maxGapMs)}, event-loop delay max ${ms(r.idle.loopDelayMaxMs)}; ${r.idle.commands} commands`);
    console.log(`  ${click}: settled after ${ms(f.settleMs)} (last command sent at ${ms(f.lastCommandMs)}); ${f.commandCount.toLocaleString('en')} commands: ${commands || 'none'}`);
    console.log(`         longest frame gap ${ms(f.frames.maxGapMs)}, p99 ${ms(f.frames.p99GapMs)}, gaps over 50 ms ${f.frames.gapsOver50Ms}; event-loop delay max ${ms(f.loopDelayMaxMs)}`);
    console.log(`         gaps over 50 ms (ms after the focus: length): ${r.longGaps.map((gap) => `${ms(gap.at)}: ${ms(gap.duration)}`).join(', ') || 'none'}`);
    if (profiling.length > 0) for (const line of focusProfile(`focus-${tracks}-${run}`, r)) console.log(`    ${line}`);
    console.log(`         looks at ${f.lookPaths.map((paths) => `${paths.toLocaleString('en')} paths`).join(', ') || 'nothing'}`);
    console.log(`         saves ${f.saveChars.map((chars) => `${(chars / 1e6).toFixed(1)} MB`).join(', ') || 'none'}; afterwards ${f.processedAfter} processed ${JSON.stringify(f.stagesAfter)}`);
  }
}
if (process.env.BENCH_JSON) writeFileSync(process.env.BENCH_JSON, JSON.stringify({ host, web, results }, null, 2));
rmSync(join(stateRoot, 'run-data'), { recursive: true, force: true });

// @vitest-environment node
// How import, re-planning and a batch scale with the library: the back end answers at
// once, so what is measured is the interface's own work per track. The closing lines
// print the per-track time at 10,000 tracks against that at 1,000.
//
// Every sample handles 10,000 tracks: one library of 10,000, or ten libraries of 1,000 one
// after another, each kept until the sample ends. A single run of 1,000 allocates too little
// to meet a garbage collection and its tracks die young, while a library of 10,000 outlives
// several collections; ten libraries in a row that stay alive meet the collector the same
// way, so the ratio shows how the work grows with the library rather than when the
// collector runs.
import { afterAll, bench, describe } from 'vitest';
import type { TrackItem } from './trackItem';
import type { AnalysisResult, DiscoveryResult, OutputVerification, ProcessingPlan, SourceFile } from '../bridge/types';
import { analysis, sourceFile } from '../test/records';
import { runBatch } from './batchRunner';
import { createImportJob } from './importJob';
import { createImportQueue } from './importQueue';
import { PlanManager, type PlanGenerator } from './session/planManager';
import { createReplanner } from './session/replanner';
import { createTrackPatcher, type TrackListUpdate } from './trackPatcher';

const SIZES = [1_000, 10_000] as const;
const SETTINGS = {
  targetLufs: -12,
  ceilingDbtp: -1,
  mode: 'PreserveDynamics' as const,
  destinationDir: '/out',
  allowFrameGain: true,
  neutralizeReplayGain: true,
};
const ANALYSIS: AnalysisResult = analysis();
const generate: PlanGenerator = async (source, _analysis, targetLufs) =>
  ({ sourceFileId: source.id, targetLufs, truePeakCeilingDbtp: -1, mode: 'PreserveDynamics', destinationPath: `/out/${source.fileName}` }) as ProcessingPlan;
const VERIFIED = { verificationStatus: 'Passed', outputFingerprint: 'o', sourceFingerprint: 's' } as OutputVerification;

const sources = new Map<number, SourceFile[]>(
  SIZES.map((n) => [n, Array.from({ length: n }, (_, i) => sourceFile(`/music/crate ${i % 50}/track ${i}.wav`))]),
);

function listHolder(initial: TrackItem[] = []) {
  const holder = { tracks: initial };
  const update: TrackListUpdate = (change) => {
    holder.tracks = change(holder.tracks);
  };
  return { holder, update };
}

function readyTracks(n: number, manager: PlanManager): TrackItem[] {
  return sources.get(n)!.map((source) => ({
    id: source.path,
    source,
    analysis: ANALYSIS,
    plan: { targetLufs: -12, destinationPath: `/out/${source.fileName}` } as ProcessingPlan,
    planRevision: manager.getRevision(),
    stage: 'Ready' as const,
    selected: true,
  }));
}

async function importFiles(n: number) {
  const { holder, update } = listHolder();
  const manager = new PlanManager(SETTINGS, generate);
  const found: DiscoveryResult = { succeeded: sources.get(n)!, failures: [] };
  const job = createImportJob({
    resetCancelAnalysisFlag: async () => undefined,
    discover: async () => found,
    analyzeTrack: async () => ANALYSIS,
    planManager: manager,
    isMounted: () => true,
    getTracks: () => holder.tracks,
    updateTracks: update,
    replan: () => undefined,
    rememberRoots: () => undefined,
    workerCount: () => 4,
    onSkipped: () => undefined,
    onFoundAgain: () => undefined,
  });
  await createImportQueue(job, () => undefined).enqueue(['/music']);
  if (holder.tracks.length !== n || holder.tracks.some((t) => t.stage !== 'Ready')) throw new Error('import incomplete');
  return holder.tracks;
}

async function replanAfterTargetChange(n: number) {
  const manager = new PlanManager(SETTINGS, generate);
  const { holder, update } = listHolder(readyTracks(n, manager));
  const replanner = createReplanner(manager, () => holder.tracks, update, () => undefined);
  const settings = manager.updateSettings({ targetLufs: -9 });
  update((list) => manager.invalidateStaleTracks(list));
  await replanner.replanAll(settings);
  if (holder.tracks.some((t) => t.planRevision !== settings.revision)) throw new Error('re-plan incomplete');
  return holder.tracks;
}

async function processBatch(n: number) {
  const manager = new PlanManager(SETTINGS, generate);
  const { holder, update } = listHolder(readyTracks(n, manager));
  const patcher = createTrackPatcher(update);
  await runBatch(
    holder.tracks,
    manager,
    {
      onBusyChange: () => undefined,
      onProgress: () => undefined,
      onTrackUpdate: (track) => patcher.replace(track),
      isCancelRequested: () => false,
    },
    {
      startSession: async () => undefined,
      endSession: async () => undefined,
      resetCancel: async () => undefined,
      processSingle: async () => VERIFIED,
      setTaskbarProgress: () => undefined,
      sendNotification: () => undefined,
      isWindowFocused: () => true,
      isWindowVisible: () => true,
      onNextWindowFocus: () => false,
      concurrency: 4,
    },
  );
  patcher.flush();
  if (holder.tracks.some((t) => t.stage !== 'Completed')) throw new Error('batch incomplete');
  return holder.tracks;
}

const SCENARIOS = { import: importFiles, 'replan after a target change': replanAfterTargetChange, batch: processBatch };
const timings = new Map<string, number[]>();

for (const [name, scenario] of Object.entries(SCENARIOS)) {
  describe(name, () => {
    for (const n of SIZES) {
      bench(
        `${name}: ${n} tracks${n < SIZES[SIZES.length - 1] ? ` ×${SIZES[SIZES.length - 1] / n}` : ''}`,
        async () => {
          const runs = SIZES[SIZES.length - 1] / n;
          const libraries: TrackItem[][] = [];
          const started = performance.now();
          for (let run = 0; run < runs; run += 1) libraries.push(await scenario(n));
          const key = `${name}|${n}`;
          timings.set(key, [...(timings.get(key) ?? []), (performance.now() - started) / (n * runs)]);
          if (libraries.length !== runs) throw new Error('a library went missing');
        },
        { time: 1500, iterations: 5, warmupIterations: 2 },
      );
    }
  });
}

// The best run is the one least disturbed by other work on the machine; the median is shown beside it.
const best = (values: number[]) => Math.min(...values);
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const figure = (value: number) => `${(value * 1000).toFixed(2).padStart(7)} µs`;

afterAll(() => {
  const lines = Object.keys(SCENARIOS).map((name) => {
    const small = timings.get(`${name}|${SIZES[0]}`) ?? [NaN];
    const large = timings.get(`${name}|${SIZES[1]}`) ?? [NaN];
    return (
      `  ${name.padEnd(30)} best ${figure(best(small))} at 1,000, ${figure(best(large))} at 10,000: ratio ${(best(large) / best(small)).toFixed(2)}` +
      `   (median ${figure(median(small))}, ${figure(median(large))}: ${(median(large) / median(small)).toFixed(2)})`
    );
  });
  console.log(['per-track time (the limit is a ratio of 2):', ...lines].join('\n'));
});

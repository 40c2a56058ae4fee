// The random sequences of librarySession.property.test.ts on the real back end (the headless
// host, given by CORVANTIS_HOST; scripts/web.sh host runs them after the optimised build): on
// real files and real time, fixed seeds, a few runs each. Each run holds every invariant there;
// and, step by step, the host and the stand-in (on the same real clock) must show the same after
// every step: each track's stage, error, output and mark, "Process (N)" and its reason, and the
// stored rows. Where they differ, the host is right and the stand-in is mended.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, it, vi } from 'vitest';
import { FakeSessionBackend } from '../../test/fakeSessionBackend';
import { hostBinary, realClock, startHostBackend } from '../../test/hostBackend';
import type { PlanAnswersPiece } from '../../bridge/types';
import type { SessionBackend } from '../../test/sessionBackend';
import { act, comparedCommands, commands, runCompared, runSteps, type Command, type CrateLayout } from '../../test/sessionWorld';

const binary = hostBinary();
// More runs, or other seeds, for a look further by hand: CORVANTIS_HOST_RUNS=n and
// CORVANTIS_HOST_SEEDS=a,b,... scripts/web.sh host.
const SEEDS = (process.env.CORVANTIS_HOST_SEEDS ?? '1,7,42,4104').split(',').map(Number);
const RUNS_PER_SEED = Number(process.env.CORVANTIS_HOST_RUNS ?? 3);
const RUN_TIMEOUT_MS = 10 * 60_000;
const NAMED_TIMEOUT_MS = 2 * 60_000;

interface Scenario {
  seed: number;
  sizes: [number, number, number];
  steps: Iterable<Command>;
  layout: CrateLayout;
}

const sizes = fc.tuple(fc.integer({ min: 1, max: 3 }), fc.integer({ min: 1, max: 3 }), fc.integer({ min: 1, max: 3 }));
const scenarioOf = (list: typeof commands): fc.Arbitrary<Scenario> =>
  fc.record({
    seed: fc.integer(),
    sizes,
    steps: fc.commands(list, { maxCommands: 15, size: 'medium' }),
    layout: fc.constantFrom<CrateLayout>('flat', 'nested'),
  });

async function withBackends<T>(starts: Array<() => Promise<SessionBackend>>, run: (backends: SessionBackend[]) => Promise<T>): Promise<T> {
  const backends: SessionBackend[] = [];
  try {
    for (const start of starts) backends.push(await start());
    return await run(backends);
  } finally {
    for (const backend of backends) await backend.dispose();
  }
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe.skipIf(binary === null)('the library session over random sequences on the real back end', () => {
  it.each(SEEDS)(
    'holds every invariant for the runs of seed %i',
    async (seed) => {
      const property = fc.asyncProperty(scenarioOf(commands), ({ sizes: given, steps, layout }) =>
        withBackends([() => startHostBackend(binary!)], ([host]) => runSteps(host, given, steps, layout)),
      );
      await fc.assert(property, { seed, numRuns: RUNS_PER_SEED, endOnFailure: true });
    },
    RUN_TIMEOUT_MS,
  );

  it.each(SEEDS)(
    'shows what the stand-in shows, step by step, for the runs of seed %i',
    async (seed) => {
      const property = fc.asyncProperty(scenarioOf(comparedCommands), ({ seed: standInSeed, sizes: given, steps, layout }) =>
        withBackends(
          [async () => new FakeSessionBackend(standInSeed, [], realClock), () => startHostBackend(binary!)],
          ([standIn, host]) => runCompared(standIn, host, given, steps, layout),
        ),
      );
      await fc.assert(property, { seed, numRuns: RUNS_PER_SEED, endOnFailure: true });
    },
    RUN_TIMEOUT_MS,
  );
});

// Step-by-step comparisons the runs above once failed, each kept as it was found.
describe.skipIf(binary === null)('sequences the two back ends once showed differently', () => {
  it.each([
    {
      name: 'a processed source replaced by a folder before a start keeps its output on both',
      seed: 1529068942,
      sizes: [1, 2, 1] as [number, number, number],
      steps: [act.drop([0, 2]), act.process(), act.unreadableAndStart(0)],
    },
    {
      name: 'a folder in the place of a source, whose music folder a plain file then replaces, is missing on both',
      seed: 2079928142,
      sizes: [2, 1, 1] as [number, number, number],
      steps: [act.drop([0]), act.unreadableAndStart(0), act.folderToFileAndStart(0), act.folderBack(0)],
    },
    {
      name: 'a source replaced by other content between two starts, then processed, is analysed again and has the same verdict on both',
      seed: 3,
      sizes: [1, 1, 1] as [number, number, number],
      steps: [act.drop([0, 1, 2]), act.settle(), act.replaceSourceAndStart(1), act.process()],
    },
  ])(
    '$name',
    async ({ seed, sizes: given, steps }) => {
      await withBackends(
        [async () => new FakeSessionBackend(seed, [], realClock), () => startHostBackend(binary!)],
        ([standIn, host]) => runCompared(standIn, host, given, steps),
      );
    },
    NAMED_TIMEOUT_MS,
  );
});

describe.skipIf(binary === null)('the stand-in beside the real back end', () => {
  // The same disk moves on both, then one look at every path and one request of plans: each
  // path's kind and reason, and each plan's word on its destination, are the real one's.
  it('answers a look at many paths and the plans of many tracks as the host does', async () => {
    await withBackends([async () => new FakeSessionBackend(11, [], realClock), () => startHostBackend(binary!)], async (backends) => {
      const seen = [];
      for (const backend of backends) {
        const crate = (name: string) => `${backend.crateDir}/r0/${name}`;
        const sources = ['a.wav', 'b.wav', 'c.wav', 'd.wav'].map(crate);
        await backend.writeSources([...sources, `${backend.crateDir}/r1/e.wav`]);
        await backend.deleteSource(sources[1]);
        await backend.makeSourceUnreadable(sources[2]);
        await backend.replaceFolderByFile(`${backend.crateDir}/r1`);
        await backend.writeForeignFile(`${backend.outDir}/d.wav`);
        const services = backend.services();
        const looks = await services.lookAtPaths([...sources, `${backend.crateDir}/r1/e.wav`, `${backend.outDir}/d.wav`]);
        const probed = await services.probeFile(sources[0]);
        const pieces: PlanAnswersPiece[] = [];
        const settings = { targetLufs: -12, ceilingDbtp: -1, mode: 'PreserveDynamics' as const, destinationDir: backend.outDir, allowFrameGain: true, neutralizeReplayGain: true };
        const analysed = await services.analyzeTrack(sources[0]);
        const tracks = ['a.wav', 'd.wav'].map((name) => ({ sourceFile: { ...probed, path: crate(name), fileName: name }, analysis: analysed }));
        await services.generateProcessingPlans(tracks, settings, (piece) => pieces.push(piece));
        seen.push({
          looks: looks.map((look) => [look.kind, look.errorKind, look.error?.replaceAll(backend.crateDir, '<crate>') ?? null]),
          sizeAndTimeOfTheFile: [looks[0].sizeBytes === probed.fileSizeBytes, looks[0].modifiedTimestampUtc === probed.modifiedTimestampUtc],
          destinations: pieces.flatMap((piece) => piece.answers.map((answer) => answer.plan?.destinationExists)),
        });
      }
      expect(seen[0]).toEqual(seen[1]);
    });
  }, RUN_TIMEOUT_MS);
});

describe.skipIf(binary !== null)('the library session on the real back end', () => {
  it.skip('needs CORVANTIS_HOST: scripts/web.sh host runs these sequences against the headless host', () => undefined);
});

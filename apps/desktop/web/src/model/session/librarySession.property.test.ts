// The library session over random sequences of what a user and the machine do (the commands
// of `sessionWorld`: drops of roots and of single files, removing a root or a track, clearing,
// processing and cancelling, a cancel mid-batch after a change of target and folder, retrying
// every failed track, cancelling an import, a reload of the interface, a close, a termination
// signal, a kill, a source file deleted before a restart, slow restores, analyses answered from
// the cache, outputs deleted while the window is away, sources that come back, are replaced
// (also while the program is open) or touched, the window regaining the focus (Process pressed
// during its look), a settings change, and time passing),
// over the stand-in back end on the test's clock. After the work settles: the library holds
// what the user left in it, no track waits without a job, every track is done, offered or says
// why not, "Process (N)" counts what could really be processed, every output was planned from
// an analysis of the file it was made from, and no discovery or analysis started under a raised
// cancel flag; a close stores the list as shown, and a kill loses at most the changes of the
// last 2 s. Fixed seeds keep it repeatable; a few new runs each time look further. The same sequences run against the real back end in librarySession.host.test.ts.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, it, vi } from 'vitest';
import { FakeSessionBackend } from '../../test/fakeSessionBackend';
import { act, commands, runSteps, type Command, type CrateLayout } from '../../test/sessionWorld';

interface Scenario {
  backendSeed: number;
  sizes: [number, number, number];
  steps: Iterable<Command>;
  layout?: CrateLayout;
}

const scenario: fc.Arbitrary<Scenario> = fc.record({
  backendSeed: fc.integer(),
  sizes: fc.tuple(fc.integer({ min: 1, max: 6 }), fc.integer({ min: 1, max: 6 }), fc.integer({ min: 1, max: 6 })),
  steps: fc.commands(commands, { maxCommands: 25, size: 'medium' }),
  layout: fc.constantFrom<CrateLayout>('flat', 'nested'),
});

async function runScenario({ backendSeed, sizes, steps, layout }: Scenario): Promise<void> {
  // Each run starts on a clean clock: nothing of an earlier run's pages is left to fire.
  vi.clearAllTimers();
  vi.setSystemTime(new Date('2030-01-01T00:00:00Z'));
  const backend = new FakeSessionBackend(backendSeed);
  try {
    await runSteps(backend, sizes, steps, layout);
  } finally {
    await backend.dispose();
  }
}

const FIXED_SEEDS = [1, 7, 42, 2024, 31337, 4104, 9091];
const RUNS_PER_SEED = 100;
const NEW_RUNS = Number(process.env.NEW_RUNS ?? 100);

beforeEach(() => {
  // The same clock on every run, so that a seed replays the same sequence of times.
  vi.useFakeTimers({ now: new Date('2030-01-01T00:00:00Z') });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the library session over random sequences', () => {
  it.each(FIXED_SEEDS)('holds every invariant for the runs of seed %i', async (seed) => {
    await fc.assert(fc.asyncProperty(scenario, runScenario), { seed, numRuns: RUNS_PER_SEED });
  });

  it('holds every invariant for new runs', async () => {
    await fc.assert(fc.asyncProperty(scenario, runScenario), { numRuns: NEW_RUNS });
  });
});

// Sequences the runs above once failed on, each kept as it was shrunk.
describe('sequences that once failed', () => {
  const sizes: [number, number, number] = [1, 1, 1];
  it.each([
    {
      name: 'a reload during a two-root import, then one root removed: the held import does not bring it back',
      steps: [act.drop([1, 2]), act.reload(), act.removeRoot(1), act.drop([2])],
    },
    {
      name: 'a root removed while the restore is under way stays removed',
      steps: [act.drop([1, 2]), act.closeAndStart(), act.removeRoot(1)],
    },
    {
      name: 'a track waiting for its plan whose source is gone at the restart comes back failed, not waiting',
      steps: [act.drop([2]), act.settle(), act.changeTarget(), act.deleteSourceAndStart(2), act.removeRoot(0)],
      sizes: [1, 1, 3] as [number, number, number],
    },
    {
      name: 'reloads asked for while one is under way are that one, and a drop meanwhile joins after it',
      steps: [act.closeAndStart(), act.settle(), act.reload(), act.reload(), act.reload(), act.drop([2])],
      backendSeed: -503300030,
    },
    {
      name: 'a kill right after a removal made while the restore was under way may lose that removal only',
      steps: [
        act.drop([2]),
        act.settle(),
        act.deleteSourceAndStart(0),
        act.removeRoot(2),
        act.wait(37),
        act.killAndStart(),
      ],
    },
    {
      name: 'a restored track waiting for its import whose file is gone is reported, also when a drop covers its folder',
      steps: [
        act.clear(),
        act.drop([1]),
        act.cancelProcessing(),
        act.deleteSourceAndStart(13),
        act.deleteSourceAndStart(2),
        act.drop([1]),
        act.settle(),
      ],
      sizes: [1, 2, 2] as [number, number, number],
    },
    {
      name: 'a track cancelled because its source went, restored, keeps "File not found on disk" over new settings',
      steps: [
        act.drop([0]),
        act.wait(83),
        act.process(),
        act.deleteSourceAndStart(0),
        act.settle(),
        act.changeTarget(),
        act.drop([1]),
      ],
    },
    {
      name: "a change made while a reload reads the library back is kept, not replaced by the read",
      steps: [act.drop([2]), act.settle(), act.reload(), act.toggleAll(), act.settle()],
    },
    {
      name: 'a root removed while the restore is under way is removed from the stored rows too',
      steps: [
        act.killAndStart(),
        act.settle(),
        act.cancelImport(),
        act.drop([0]),
        act.deleteSourceAndStart(1),
        act.removeRoot(0),
        act.settle(),
        act.killAndStart(),
      ],
    },
    {
      name: 'outputs deleted while the window was away no longer hold tracks back once it has the focus again',
      steps: [
        act.drop([0]),
        act.settle(),
        act.process(),
        act.settle(),
        act.changeTarget(),
        act.settle(),
        act.deleteOutputs(),
        act.settle(),
      ],
    },
    {
      name: 'a drop held while the restore loads, whose root is then removed, leaves the import idle',
      steps: [act.drop([0]), act.removeRoot(0), act.settle()],
    },
    {
      name: 'a root removed while the start-up restore loads stays out when a reload sends a new read',
      steps: [act.drop([0, 2]), act.wait(25), act.deleteSourceAndStart(0), act.removeRoot(0), act.reload()],
    },
    {
      name: 'outputs deleted while a batch runs are looked for again once it has ended',
      steps: [act.drop([1, 2]), act.cancelMidBatchAfterChange(0), act.cancelMidBatchAfterChange(1), act.deleteOutputs(), act.drop([2])],
    },
    {
      name: 'a retry of every failed track cut by a close leaves the next page its own marks',
      steps: [act.drop([0, 1, 2]), act.cancelMidBatchAfterChange(0), act.wait(5), act.retryAll(), act.closeAndStart()],
      sizes: [2, 1, 1] as [number, number, number],
    },
    {
      name: 'a source replaced while the program is open, then Process during a focus look: the batch plans it from a new analysis',
      steps: [act.dropFile(8), act.settle(), act.replaceSource(1), act.processDuringFocus(0)],
      sizes: [1, 1, 5] as [number, number, number],
    },
    {
      name: 'a gone source that Retry found still gone stays failed at new settings',
      steps: [
        act.drop([2]),
        act.wait(96),
        act.deleteSourceAndStart(11),
        act.settle(),
        act.retryAll(),
        act.settle(),
        act.changeTarget(),
        act.dropDeletedFile(0),
      ],
    },
  ])('$name', async ({ steps, sizes: given, backendSeed }) => {
    await runScenario({ backendSeed: backendSeed ?? 0, sizes: given ?? sizes, steps });
  });
});

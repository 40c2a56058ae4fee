// The library session over random sequences of what a user and the machine do: drops of one to
// three roots, removing a root or a track, clearing, processing and cancelling, cancelling an
// import, a reload of the interface, a close, a kill, a source file deleted before a restart,
// outputs deleted while the window is away, a settings change, and time passing. After the work
// settles: the library holds what the user left in it, no track waits without a job, "Process
// (N)" counts what could really be processed, and no discovery or analysis started under a
// raised cancel flag; a close stores the list as shown, and a kill loses at most the changes of
// the last 2 s. Fixed seeds keep it repeatable; a few new runs each time look further.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { destinationConflicts, pickBatchTracks, readinessOf } from '../batchRunner';
import { librarySummary } from '../librarySummary';
import { isCompleted } from './trackRules';
import { isPathInRoot } from '../roots';
import type { TrackItem } from '../trackItem';
import { FakeSessionBackend, outputOf } from '../../test/fakeSessionBackend';
import { createLibrarySession, type LibrarySession } from './librarySession';

const ROOTS = ['/crate/r0', '/crate/r1', '/crate/r2'];
/** How long the changes a kill may lose can be, and the saves' own time on top. */
const LOSS_WINDOW_MS = 2000;
const SAVE_SLACK_MS = 150;
const SETTLE_MS = 12_000;

interface Snapshot {
  at: number;
  tracks: Map<string, string>;
}

/** The system under test: one page's session over the back end, and the lists it showed. */
class World {
  session!: LibrarySession;
  history: Snapshot[] = [];
  /** The tracks the user left in the library (null: not known after a cancel or a kill). */
  expected: Set<string> | null = new Set();
  /** The selection marks the user left, by track (a track that joins comes selected). */
  selected = new Map<string, boolean>();
  target = -12;
  private unsubscribe: () => void = () => undefined;

  constructor(readonly backend: FakeSessionBackend) {
    this.open();
  }

  /** The stored rows when this page started: nothing changes them before the restore has loaded. */
  rowsAtOpen = '';

  open(): void {
    this.session = createLibrarySession(this.backend.services());
    // A page starts at the default target; the target is not kept across starts.
    this.target = -12;
    this.rowsAtOpen = JSON.stringify(this.backend.rows);
    // Until the page's restore has loaded, the stored rows stand for its library.
    this.history = [{ at: Date.now(), tracks: new Map(this.backend.rows.map((t) => [t.id, `${t.stage}|${t.selected}`])) }];
    this.loadedOnce = false;
    this.unsubscribe = this.session.subscribe(() => this.note());
    this.note();
    this.session.start();
  }

  end(): void {
    this.unsubscribe();
    this.session.dispose();
  }

  private loadedOnce = false;

  private note(): void {
    if (this.session.getState().restore.phase !== 'loaded') return;
    this.loadedOnce = true;
    const tracks = new Map(this.session.getState().tracks.map((t) => [t.id, `${t.stage}|${t.selected}`]));
    this.history.push({ at: Date.now(), tracks });
  }

  hasLoaded(): boolean {
    return this.loadedOnce;
  }

  tracks(): TrackItem[] {
    return this.session.getState().tracks;
  }
}

const settle = async (ms = SETTLE_MS) => {
  for (let spent = 0; spent < ms; spent += 500) await vi.advanceTimersByTimeAsync(500);
};

/** Lets time pass until `promise` has settled (its work waits on the back end's timers). */
async function whileTimePasses<T>(promise: Promise<T>): Promise<T> {
  let done = false;
  const watched = promise.finally(() => (done = true));
  for (let spent = 0; !done && spent < SETTLE_MS; spent += 50) await vi.advanceTimersByTimeAsync(50);
  expect(done, 'the awaited work ended').toBe(true);
  return watched;
}

/** What "Process (N)" shows: the next batch's tracks less those whose output could not be written. */
function shownProcessCount(world: World): number {
  const { tracks, settings } = world.session.getState();
  const readiness = readinessOf(librarySummary(tracks, settings).counts);
  return readiness.count - destinationConflicts(pickBatchTracks(tracks, world.session.planManager), tracks).byId.size;
}

/** What could really be processed now, from the files and outputs on disk. */
function processableCount(world: World): number {
  const tracks = world.tracks();
  const anySelected = tracks.some((t) => t.selected);
  return tracks.filter((track) => {
    if (anySelected && !track.selected) return false;
    if (track.stage === 'Failed' || track.stage === 'Cancelled') return false;
    if (!world.backend.files.has(track.source.path)) return false;
    const output = track.completedOutput;
    if (isCompleted(track) && output?.targetLufs === world.target && world.backend.outputs.has(output.path)) return false;
    return !world.backend.outputs.has(outputOf(track.source.path));
  }).length;
}

async function checkSettled(world: World): Promise<void> {
  await settle();
  const tracks = world.tracks();
  const waiting = tracks.filter((t) => t.stage === 'Queued' || t.stage === 'Analyzing' || t.stage === 'Processing');
  expect(waiting.map((t) => `${t.id} ${t.stage}`), 'tracks waiting without a job').toEqual([]);
  expect(world.backend.startedUnderRaisedFlag, 'work started under a raised cancel flag').toEqual([]);
  if (world.expected) {
    expect(tracks.map((t) => t.id).sort()).toEqual([...world.expected].sort());
    const marks = tracks.map((t) => `${t.id} ${t.selected}`);
    expect(marks, 'selection marks').toEqual(tracks.map((t) => `${t.id} ${world.selected.get(t.id) ?? true}`));
  } else {
    world.expected = new Set(tracks.map((t) => t.id));
  }
  world.selected = new Map(tracks.map((t) => [t.id, t.selected]));
  expect(shownProcessCount(world), '"Process (N)"').toBe(processableCount(world));
}

/** After a kill: every track whose presence and state held over the 2 s before it is stored so. */
function checkLossWindow(world: World, killedAt: number): void {
  if (!world.hasLoaded()) {
    expect(JSON.stringify(world.backend.rows), 'rows stored before the restore loaded').toBe(world.rowsAtOpen);
    return;
  }
  const from = killedAt - LOSS_WINDOW_MS - SAVE_SLACK_MS;
  const before = world.history.filter((snapshot) => snapshot.at <= from).at(-1);
  const window = [...(before ? [before] : []), ...world.history.filter((snapshot) => snapshot.at > from)];
  const stored = new Map(world.backend.rows.map((t) => [t.id, `${t.stage}|${t.selected}`]));
  const ids = new Set(window.flatMap((snapshot) => [...snapshot.tracks.keys()]));
  for (const id of new Set([...ids, ...stored.keys()])) {
    const states = new Set(window.map((snapshot) => snapshot.tracks.get(id) ?? 'absent'));
    if (states.size !== 1) continue;
    const [held] = states;
    expect(stored.get(id) ?? 'absent', `${id} stored at the kill`).toBe(held);
  }
}

/**
 * The window closes: a batch under way is cancelled and drained first (the shell waits for its
 * workers), then the page's closing save, then the page ends at once. A library stored by an
 * earlier run stays as it was until this page's restore has loaded it; after that, the stored
 * rows are the list as shown. What had not joined the list yet ends with the page.
 */
async function closePage(world: World): Promise<void> {
  if (world.session.isBatchActive()) {
    world.session.cancelProcessing();
    await settle(3000);
  }
  const closed = await whileTimePasses(
    world.session.closingSave().then(() => ({
      loaded: world.session.getState().restore.phase === 'loaded',
      list: JSON.stringify(world.tracks()),
      rows: JSON.stringify(world.backend.rows),
    })),
  );
  world.end();
  expect(closed.rows, 'stored rows after a close').toBe(closed.loaded ? closed.list : world.rowsAtOpen);
  if (world.expected) world.expected = new Set((JSON.parse(closed.rows) as TrackItem[]).map((t) => t.id));
  world.selected = new Map((JSON.parse(closed.rows) as TrackItem[]).map((t) => [t.id, t.selected]));
}

type Command = fc.AsyncCommand<object, World>;
const command = (name: string, run: (world: World) => Promise<void>): Command => ({
  check: () => true,
  run: (_model, world) => run(world),
  toString: () => name,
});

const filesOf = (world: World, roots: string[]) =>
  [...world.backend.files].filter((file) => roots.some((root) => isPathInRoot(file, root)));

// What the user and the machine do, one command each.
const act = {
  drop: (roots: string[]) =>
    command(`drop ${roots.join(' ')}`, async (world) => {
      if (!world.session.isBatchActive()) {
        for (const file of filesOf(world, roots)) {
          if (!world.expected?.has(file)) world.selected.delete(file);
          world.expected?.add(file);
        }
      }
      world.session.importPaths(roots);
    }),
  removeRoot: (root: string) =>
    command(`remove root ${root}`, async (world) => {
      if (!world.session.removeRoot(root) || !world.expected) return;
      for (const id of [...world.expected]) if (isPathInRoot(id, root)) world.expected.delete(id);
    }),
  removeTrack: (index: number) =>
    command(`remove track #${index}`, async (world) => {
      const track = world.tracks()[index % Math.max(1, world.tracks().length)];
      // A drop still waiting may bring it back: then what stays is not known beforehand.
      const mayReturn = world.session.getState().importState.busy;
      if (track && world.session.removeTrack(track.id)) {
        if (mayReturn) world.expected = null;
        else world.expected?.delete(track.id);
      }
    }),
  toggleAll: () =>
    command('toggle all', async (world) => {
      if (world.session.isBatchActive()) return;
      const tracks = world.tracks();
      const mark = !(tracks.length > 0 && tracks.every((t) => t.selected));
      world.session.toggleAll();
      for (const track of tracks) world.selected.set(track.id, mark);
    }),
  clear: () =>
    command('clear', async (world) => {
      if (!world.session.clear()) return;
      world.expected = new Set();
      world.selected.clear();
    }),
  process: () => command('process', async (world) => void world.session.startProcessing()),
  cancelProcessing: () => command('cancel processing', async (world) => world.session.cancelProcessing()),
  cancelImport: () =>
    command('cancel import', async (world) => {
      world.session.cancelImport();
      world.expected = null;
    }),
  reload: () => command('reload', async (world) => void world.session.reload()),
  closeAndStart: () =>
    command('close and start again', async (world) => {
      await closePage(world);
      world.open();
    }),
  killAndStart: () =>
    command('kill and start again', async (world) => {
      world.backend.kill();
      checkLossWindow(world, Date.now());
      world.end();
      world.expected = null;
      world.open();
    }),
  deleteSourceAndStart: (index: number) =>
    command(`delete source #${index}, then start again`, async (world) => {
      const files = [...world.backend.files];
      if (files.length > 0) world.backend.files.delete(files[index % files.length]);
      await closePage(world);
      world.open();
    }),
  deleteOutputs: () =>
    command('delete outputs, window focused again', async (world) => {
      world.backend.outputs.clear();
      world.session.recheckOutputs();
    }),
  changeTarget: () =>
    command('change the target', async (world) => {
      if (world.session.isBatchActive()) return;
      world.target = world.target === -12 ? -9 : -12;
      world.session.changeSettings({ targetLufs: world.target });
    }),
  wait: (ms: number) =>
    command(`wait ${ms} ms`, async () => {
      await vi.advanceTimersByTimeAsync(ms);
    }),
  settle: () => command('settle', checkSettled),
};

const drop = fc.subarray(ROOTS, { minLength: 1 }).map(act.drop);
const commands = [
  // Drops come more often than the rest: most sequences then have a library to work on.
  drop,
  drop,
  drop,
  fc.constantFrom(...ROOTS).map(act.removeRoot),
  fc.nat(20).map(act.removeTrack),
  fc.constant(act.clear()),
  fc.constant(act.toggleAll()),
  fc.constant(act.process()),
  fc.constant(act.cancelProcessing()),
  fc.constant(act.cancelImport()),
  fc.constant(act.reload()),
  fc.constant(act.closeAndStart()),
  fc.constant(act.killAndStart()),
  fc.nat(20).map(act.deleteSourceAndStart),
  fc.constant(act.deleteOutputs()),
  fc.constant(act.changeTarget()),
  fc.integer({ min: 0, max: 3000 }).map(act.wait),
  fc.constant(act.settle()),
];

interface Scenario {
  backendSeed: number;
  sizes: [number, number, number];
  steps: Iterable<Command>;
}

const scenario: fc.Arbitrary<Scenario> = fc.record({
  backendSeed: fc.integer(),
  sizes: fc.tuple(fc.integer({ min: 1, max: 6 }), fc.integer({ min: 1, max: 6 }), fc.integer({ min: 1, max: 6 })),
  steps: fc.commands(commands, { maxCommands: 25, size: 'medium' }),
});

async function runScenario({ backendSeed, sizes, steps }: Scenario): Promise<void> {
  // Each run starts on a clean clock: nothing of an earlier run's pages is left to fire.
  vi.clearAllTimers();
  vi.setSystemTime(new Date('2030-01-01T00:00:00Z'));
  const files = ROOTS.flatMap((root, r) => Array.from({ length: sizes[r] }, (_, i) => `${root}/${r}-${i}.wav`));
  const backend = new FakeSessionBackend(backendSeed, files);
  const world = new World(backend);
  try {
    await fc.asyncModelRun(() => ({ model: {}, real: world }), steps);
    await checkSettled(world);
    await whileTimePasses(world.session.closingSave());
    expect(JSON.stringify(backend.rows)).toBe(JSON.stringify(world.tracks()));
  } finally {
    world.end();
  }
}

const FIXED_SEEDS = [1, 7, 42, 2024, 31337];
const RUNS_PER_SEED = 100;
const NEW_RUNS = 100;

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
      steps: [act.drop(['/crate/r1', '/crate/r2']), act.reload(), act.removeRoot('/crate/r1'), act.drop(['/crate/r2'])],
    },
    {
      name: 'a root removed while the restore is under way stays removed',
      steps: [act.drop(['/crate/r1', '/crate/r2']), act.closeAndStart(), act.removeRoot('/crate/r1')],
    },
    {
      name: 'a track waiting for its plan whose source is gone at the restart comes back failed, not waiting',
      steps: [act.drop(['/crate/r2']), act.settle(), act.changeTarget(), act.deleteSourceAndStart(2), act.removeRoot('/crate/r0')],
      sizes: [1, 1, 3] as [number, number, number],
    },
    {
      name: 'reloads asked for while one is under way are that one, and a drop meanwhile joins after it',
      steps: [act.closeAndStart(), act.settle(), act.reload(), act.reload(), act.reload(), act.drop(['/crate/r2'])],
      backendSeed: -503300030,
    },
    {
      name: 'a kill right after a removal made while the restore was under way may lose that removal only',
      steps: [
        act.drop(['/crate/r2']),
        act.settle(),
        act.deleteSourceAndStart(0),
        act.removeRoot('/crate/r2'),
        act.wait(37),
        act.killAndStart(),
      ],
    },
    {
      name: 'a restored track waiting for its import whose file is gone is reported, also when a drop covers its folder',
      steps: [
        act.clear(),
        act.drop(['/crate/r1']),
        act.cancelProcessing(),
        act.deleteSourceAndStart(13),
        act.deleteSourceAndStart(2),
        act.drop(['/crate/r1']),
        act.settle(),
      ],
      sizes: [1, 2, 2] as [number, number, number],
    },
    {
      name: 'a track cancelled because its source went, restored, keeps "File not found on disk" over new settings',
      steps: [
        act.drop(['/crate/r0']),
        act.wait(83),
        act.process(),
        act.deleteSourceAndStart(0),
        act.settle(),
        act.changeTarget(),
        act.drop(['/crate/r1']),
      ],
    },
    {
      name: "a change made while a reload reads the library back is kept, not replaced by the read",
      steps: [act.drop(['/crate/r2']), act.settle(), act.reload(), act.toggleAll(), act.settle()],
    },
    {
      name: 'a root removed while the restore is under way is removed from the stored rows too',
      steps: [
        act.killAndStart(),
        act.settle(),
        act.cancelImport(),
        act.drop(['/crate/r0']),
        act.deleteSourceAndStart(1),
        act.removeRoot('/crate/r0'),
        act.settle(),
        act.killAndStart(),
      ],
    },
    {
      name: 'outputs deleted while the window was away no longer hold tracks back once it has the focus again',
      steps: [
        act.drop(['/crate/r0']),
        act.settle(),
        act.process(),
        act.settle(),
        act.changeTarget(),
        act.settle(),
        act.deleteOutputs(),
        act.settle(),
      ],
    },
  ])('$name', async ({ steps, sizes: given, backendSeed }) => {
    await runScenario({ backendSeed: backendSeed ?? 0, sizes: given ?? sizes, steps });
  });
});

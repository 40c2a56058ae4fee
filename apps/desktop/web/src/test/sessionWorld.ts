// The library session over a back end (the stand-in or the host), as the random sequences and
// the named cases drive it: one page's session at a time, what it showed, what the user left in
// it, and the checks of what must hold once the work has settled, after a close and after a
// kill. The commands are what a user and the machine do, one each.
import fc from 'fast-check';
import { expect } from 'vitest';
import { failureKind, errorText } from '../bridge/errors';
import { ALREADY_PROCESSED, chooseBatch, processNote, readinessOf, WAITING_FOR_PLAN } from '../model/batchRunner';
import { librarySummary } from '../model/librarySummary';
import { rootsOfPaths } from '../model/importJob';
import { isPathInRoot } from '../model/roots';
import { createLibrarySession, type LibrarySession } from '../model/session/librarySession';
import type { LibrarySessionServices } from '../model/session/services';
import { hasSourceReason, isCompleted, kindOf, waitsForRetry } from '../model/session/trackStates';
import type { TrackItem } from '../model/trackItem';
import { rowOf, type SessionBackend, type StoredRow } from './sessionBackend';

/** How long the changes a kill may lose can be (the saves' own time comes on top). */
export const LOSS_WINDOW_MS = 2000;
/** How long the work after one step may take to settle. */
const SETTLE_BOUND_MS = 30_000;

interface Snapshot {
  at: number;
  tracks: Map<string, string>;
}

const markOf = (t: { stage: string; selected: boolean }) => `${t.stage}|${t.selected}`;

/** How many of the page's last calls and their outcomes a sequence that does not settle shows. */
const REPLIES_SHOWN = 12;

/**
 * The page's services with every call's outcome noted in `log` (the newest last): the command,
 * then "ok", or the failure's kind and text, once it has answered.
 */
function noted(services: LibrarySessionServices, log: string[], sent: SentCommand[]): LibrarySessionServices {
  const note = (line: string) => {
    log.push(line);
    if (log.length > REPLIES_SHOWN) log.shift();
  };
  const wrapped: Record<string, unknown> = { ...services };
  for (const [name, value] of Object.entries(services)) {
    if (typeof value !== 'function' || name === 'schedule' || name === 'importSchedule' || name === 'uuid' || name === 'writeList') continue;
    wrapped[name] = (...args: unknown[]) => {
      sent.push({ name, items: Array.isArray(args[0]) ? args[0].length : 1 });
      const answer = (value as (...given: unknown[]) => unknown)(...args);
      if (!(answer instanceof Promise)) return answer;
      const what = `${name}(${args.filter((arg) => typeof arg === 'string' && arg.length < 200).join(', ')})`;
      answer.then(
        () => note(`${what} → ok`),
        (error: unknown) => note(`${what} → ${failureKind(error)}: ${errorText(error)}`),
      );
      return answer;
    };
  }
  return wrapped as unknown as LibrarySessionServices;
}

/** A command the page sent: its service's name, and how many tracks or paths it carried (1 for one). */
export interface SentCommand {
  name: string;
  items: number;
}

/** The system under test: one page's session over the back end, and the lists it showed. */
export class World {
  session!: LibrarySession;
  history: Snapshot[] = [];
  /** The tracks the user left in the library (null: not known after a cancel or a kill). */
  expected: Set<string> | null = new Set();
  /** The selection marks the user left, by track (a track that joins comes selected); null: not known. */
  selected: Map<string, boolean> | null = new Map();
  target = -12;
  /** The destination folder the page plans for (the stored one outlives a restart). */
  folder: string;
  /** The stored rows when this page started: nothing changes them before the restore has loaded. */
  rowsAtOpen: StoredRow[] = [];
  /** Every file the crate was given at the start, also those deleted since. */
  crate: string[] = [];
  /** A retry of every failed track still under way. */
  retrying: Promise<void> | null = null;
  /** The crate's folders a plain file stands in place of now. */
  replacedFolders = new Set<string>();
  /** The roots the user's drops named (a dropped folder, a dropped file's folder): no other is saved. */
  namedRoots = new Set<string>();
  /** The page's last calls and their outcomes. */
  readonly replies: string[] = [];
  /** Every command the pages sent, in order. */
  readonly sent: SentCommand[] = [];
  private loadedOnce = false;
  private unsubscribe: () => void = () => undefined;

  constructor(readonly backend: SessionBackend) {
    this.folder = backend.outDir;
  }

  root(index: number): string {
    return `${this.backend.crateDir}/r${index}`;
  }

  async open(): Promise<void> {
    this.rowsAtOpen = await this.backend.storedRows();
    this.session = createLibrarySession(noted(this.backend.services(), this.replies, this.sent));
    // A page starts at the default target; the target is not kept across starts.
    this.target = -12;
    // Until the page's restore has loaded, the stored rows stand for its library.
    this.history = [{ at: Date.now(), tracks: new Map(this.rowsAtOpen.map((row) => [row.id, markOf(row)])) }];
    this.loadedOnce = false;
    this.unsubscribe = this.session.subscribe(() => this.note());
    this.note();
    this.session.start();
  }

  end(): void {
    this.unsubscribe();
    this.session.dispose();
    // Work of the page that ended ends with it.
    this.retrying = null;
  }

  private note(): void {
    if (this.session.getState().restore.phase !== 'loaded') return;
    this.loadedOnce = true;
    const tracks = new Map(this.session.getState().tracks.map((t) => [t.id, markOf(t)]));
    this.history.push({ at: Date.now(), tracks });
  }

  hasLoaded(): boolean {
    return this.loadedOnce;
  }

  tracks(): TrackItem[] {
    return this.session.getState().tracks;
  }

  /** No work of the page is under way, nor any command it sent. */
  isIdle(): boolean {
    const state = this.session.getState();
    return (
      state.restore.phase !== 'loading' &&
      !state.importState.busy &&
      !state.planning &&
      state.looking.size === 0 &&
      !this.session.isBatchActive() &&
      this.retrying === null &&
      this.session.isSaved() &&
      this.backend.idle()
    );
  }

  /** Lets time pass until `promise` has settled; answers what it answers. */
  async finish<T>(promise: Promise<T>, what: string): Promise<T> {
    let done = false;
    const watched = promise.finally(() => (done = true));
    await this.backend.clock.until(() => done, what, SETTLE_BOUND_MS, () => this.describe());
    return watched;
  }

  /** Lets the work run until the page and the back end have been idle for a few looks in a row. */
  async settle(): Promise<void> {
    let calm = 0;
    await this.backend.clock.until(
      () => {
        calm = this.isIdle() ? calm + 1 : 0;
        return calm >= 3;
      },
      'the session settled',
      SETTLE_BOUND_MS,
      () => this.describe(),
    );
  }

  /** The state the session is in, in words: each track's stage, the work in flight, the last replies. */
  describe(): string {
    const state = this.session.getState();
    const { crateDir, outDir } = this.backend;
    const shown = (text: string) => text.replaceAll(crateDir, '<crate>').replaceAll(outDir, '<out>');
    const tracks = state.tracks.map((t) => {
      const step = t.importStep ? `/${t.importStep}` : '';
      const why = t.error ? ` · ${kindOf(t)}: ${shown(t.error)}` : '';
      const plan = t.plan ? ` · plan r${t.planRevision ?? '-'}${t.plan.destinationExists ? ' (output there)' : ''}` : '';
      return `  ${shown(t.id)} ${t.stage}${step}${t.selected ? ' [x]' : ''}${why}${plan}`;
    });
    const { importState: imp } = state;
    return [
      'tracks:',
      ...tracks,
      `page: restore ${state.restore.phase}; import ${imp.phase}${imp.busy ? ' (busy)' : ''}, ${imp.queued} queued; ` +
        `planning ${state.planning}; looking at ${state.looking.size}; batch ${this.session.isBatchActive() ? 'active' : 'idle'}; ` +
        `retry ${this.retrying ? 'under way' : 'idle'}; list ${this.session.isSaved() ? 'saved' : 'not saved'}; settings r${state.settings.revision}`,
      this.backend.describeWork(),
      'last replies:',
      ...this.replies.map((line) => `  ${shown(line)}`),
    ].join('\n');
  }

  /** What "Process (N)" shows (the tracks the batch takes) and its reason. */
  processButton(): { count: number; reason: string } {
    const { tracks, settings } = this.session.getState();
    const readiness = readinessOf(librarySummary(tracks, settings).counts);
    return { count: chooseBatch(tracks, this.session.planManager).taken.length, reason: readiness.reason };
  }

  /** The note under Process, as the control bar shows it. */
  processNote(): string {
    const { tracks, settings } = this.session.getState();
    const { counts } = librarySummary(tracks, settings);
    return processNote(readinessOf(counts), chooseBatch(tracks, this.session.planManager).conflicts, counts);
  }

  /** The crate's files whose folder is there (a file put back there has a place to go). */
  placeable(): string[] {
    return this.crate.filter((file) => ![...this.replacedFolders].some((folder) => isPathInRoot(file, folder)));
  }

  /** Whether the track's output was made at the current target into the current folder and is on disk. */
  isDone(track: TrackItem): boolean {
    const output = track.completedOutput;
    return (
      isCompleted(track) &&
      output?.targetLufs === this.target &&
      isPathInRoot(output.path, this.folder) &&
      this.backend.outputExists(output.path)
    );
  }

  /** What could really be processed now, from the files and outputs on disk. */
  processableCount(): number {
    const tracks = this.tracks();
    const anySelected = tracks.some((t) => t.selected);
    return tracks.filter((track) => {
      if (anySelected && !track.selected) return false;
      if (waitsForRetry(track)) return false;
      if (this.backend.sourceState(track.source.path) !== 'present' || this.isDone(track)) return false;
      return !this.backend.outputExists(`${this.folder}/${track.source.fileName}`);
    }).length;
  }
}

/** The checks once the work has settled; the user's library and marks are taken as known after. */
export async function checkSettled(world: World): Promise<void> {
  await world.settle();
  const tracks = world.tracks();
  const waiting = tracks.filter((t) => t.stage === 'Queued' || t.stage === 'Analyzing' || t.stage === 'Processing');
  expect(waiting.map((t) => `${t.id} ${t.stage}`), 'tracks waiting without a job').toEqual([]);
  expect(world.backend.startedUnderRaisedFlag(), 'work started under a raised cancel flag').toEqual([]);
  if (world.expected) expect(tracks.map((t) => t.id).sort()).toEqual([...world.expected].sort());
  else world.expected = new Set(tracks.map((t) => t.id));
  if (world.selected) {
    const marks = tracks.map((t) => `${t.id} ${t.selected}`);
    expect(marks, 'selection marks').toEqual(tracks.map((t) => `${t.id} ${world.selected!.get(t.id) ?? true}`));
  }
  world.selected = new Map(tracks.map((t) => [t.id, t.selected]));
  // A reason about a source holds on the disk: a file that is there is never shown missing.
  const sourceThere = (t: TrackItem) => world.backend.sourceState(t.source.path) === 'present';
  expect(tracks.filter((t) => hasSourceReason(t) && sourceThere(t)).map((t) => `${t.id} ${t.stage} ${t.error}`), 'a reason about a source that is there').toEqual([]);
  const shown = world.processButton();
  expect(shown.count, '"Process (N)"').toBe(world.processableCount());
  if (shown.count === 0 && shown.reason === ALREADY_PROCESSED) {
    const looked = tracks.some((t) => t.selected) ? tracks.filter((t) => t.selected) : tracks;
    expect(looked.filter((t) => !world.isDone(t)).map((t) => t.id), `"${ALREADY_PROCESSED}" with tracks not done`).toEqual([]);
  }
  expect(shown.reason, 'a library waiting for plans once the work has settled').not.toBe(WAITING_FOR_PLAN);
  // Every output was planned from an analysis of the very file it was made from.
  const misplanned = tracks.filter(
    (t) => t.verification && (t.verification.sourceFingerprint !== t.analysis?.sourceFingerprint || t.verification.verificationStatus === 'PassedWithWarnings'),
  );
  expect(misplanned.map((t) => `${t.id} ${t.stage} ${t.verification!.verificationStatus}`), 'outputs planned from an analysis of other content').toEqual([]);
  const roots = world.session.getState().rootFolders;
  expect(roots.filter((root) => !world.namedRoots.has(root)), 'saved roots no drop named').toEqual([]);
  // Every track is done, offered (on the main button, or for Retry) or says why it is left out:
  // only a processed track whose source is not there now.
  // Offered: what Process takes were every track selected, or leaves out saying why (an output in the way).
  const choice = chooseBatch(tracks, world.session.planManager, { ignoreSelection: true });
  const offered = new Set([...choice.taken.map((t) => t.id), ...choice.conflicts.byId.keys()]);
  const unoffered = tracks.filter((t) => {
    if (world.isDone(t) || offered.has(t.id) || waitsForRetry(t)) return false;
    return !(isCompleted(t) && hasSourceReason(t) && !sourceThere(t));
  });
  expect(unoffered.map((t) => `${t.id} ${t.stage} ${t.error ?? ''}`), 'tracks neither done nor offered').toEqual([]);
}

/** After a kill: every track whose presence and state held over the 2 s before it is stored so. */
export function checkLossWindow(world: World, rows: StoredRow[], killedAt: number): void {
  if (!world.hasLoaded()) {
    expect(rows, 'rows stored before the restore loaded').toEqual(world.rowsAtOpen);
    return;
  }
  const from = killedAt - LOSS_WINDOW_MS - world.backend.saveSlackMs;
  const before = world.history.filter((snapshot) => snapshot.at <= from).at(-1);
  const window = [...(before ? [before] : []), ...world.history.filter((snapshot) => snapshot.at > from)];
  const stored = new Map(rows.map((row) => [row.id, markOf(row)]));
  const ids = new Set(window.flatMap((snapshot) => [...snapshot.tracks.keys()]));
  for (const id of new Set([...ids, ...stored.keys()])) {
    const states = new Set(window.map((snapshot) => snapshot.tracks.get(id) ?? 'absent'));
    if (states.size !== 1) continue;
    const [held] = states;
    expect(stored.get(id) ?? 'absent', `${id} stored at the kill`).toBe(held);
  }
}

/**
 * The window closes: the back end cuts and drains a batch under way, then the page's closing
 * save, then the page ends. A library stored by an earlier run stays as it was until this
 * page's restore has loaded it; after that, the stored rows are the list as shown. What had not
 * joined the list yet ends with the page.
 */
async function closeWindow(world: World, how: 'close' | 'terminate', meanwhile?: () => Promise<void>): Promise<void> {
  let closed: { loaded: boolean; list: StoredRow[] } | null = null;
  const closingSave = async () => {
    await world.session.close();
    closed = { loaded: world.session.getState().restore.phase === 'loaded', list: world.tracks().map(rowOf) };
  };
  await (how === 'close' ? world.backend.close(closingSave, meanwhile) : world.backend.terminate(closingSave, meanwhile));
  world.end();
  const rows = await world.backend.storedRows();
  const { loaded, list } = closed!;
  expect(rows, 'stored rows after a close').toEqual(loaded ? list : world.rowsAtOpen);
  if (world.expected) world.expected = new Set(rows.map((row) => row.id));
  world.selected = new Map(rows.map((row) => [row.id, row.selected]));
}

export type Command = fc.AsyncCommand<object, World>;
export const command = (name: string, run: (world: World) => Promise<void>): Command => ({
  check: () => true,
  run: (_model, world) => run(world),
  toString: () => name,
});

const filesOf = async (world: World, roots: string[]) => (await world.backend.listSources()).filter((file) => roots.some((root) => isPathInRoot(file, root)));

/** Files a drop brings in: a track the library does not hold yet joins selected. */
function joining(world: World, files: string[]): void {
  // A drop waits for the start-up restore: the tracks it brings are known by then.
  const loading = world.session.getState().restore.phase === 'loading';
  const known = world.expected ?? new Set([...world.tracks().map((t) => t.id), ...(loading ? world.rowsAtOpen.map((row) => row.id) : [])]);
  for (const file of files) {
    if (!known.has(file)) world.selected?.delete(file);
    world.expected?.add(file);
  }
}

// What the user and the machine do, one command each. Roots are named by their index.
export const act = {
  drop: (roots: number[]) =>
    command(`drop r${roots.join(' r')}`, async (world) => {
      const paths = roots.map((r) => world.root(r));
      paths.forEach((path) => world.namedRoots.add(path));
      if (!world.session.isBatchActive()) joining(world, await filesOf(world, paths));
      world.session.importPaths(paths);
    }),
  dropFile: (index: number) =>
    command(`drop file #${index} (deleted or not)`, async (world) => {
      if (world.crate.length === 0) return;
      const file = world.crate[index % world.crate.length];
      rootsOfPaths([file]).forEach((root) => world.namedRoots.add(root));
      // A file that is gone gives no record: nothing joins.
      if (!world.session.isBatchActive() && world.backend.sourceExists(file)) joining(world, [file]);
      world.session.importPaths([file]);
    }),
  dropDeletedFile: (index: number) =>
    command(`delete file #${index} unless the library holds it, then drop it`, async (world) => {
      if (world.crate.length === 0) return;
      const file = world.crate[index % world.crate.length];
      // Only a file no track stands for (nor an import under way may bring): the page learns of
      // a gone source when it looks (a restore, a retry, a batch), not before.
      const held = world.tracks().some((t) => t.id === file) || world.session.getState().restore.phase === 'loading';
      if (!held && !world.session.getState().importState.busy) {
        await world.backend.deleteSource(file);
        world.expected?.delete(file);
      }
      await act.dropFile(index).run({}, world);
    }),
  removeRoot: (index: number) =>
    command(`remove root r${index}`, async (world) => {
      const root = world.root(index);
      if (!world.session.removeRoot(root)) return;
      // Should a drop bring them back, they come selected.
      for (const id of [...(world.selected?.keys() ?? [])]) if (isPathInRoot(id, root)) world.selected?.delete(id);
      for (const id of [...(world.expected ?? [])]) if (isPathInRoot(id, root)) world.expected?.delete(id);
    }),
  forgetAndDropAgain: (index: number) =>
    command(`remove root r${index} and drop it again (cached analyses)`, async (world) => {
      await act.removeRoot(index).run({}, world);
      await act.drop([index]).run({}, world);
    }),
  removeTrack: (index: number) =>
    command(`remove track #${index}`, async (world) => {
      const track = world.tracks()[index % Math.max(1, world.tracks().length)];
      // A drop still waiting may bring it back: then what stays is not known beforehand.
      const mayReturn = world.session.getState().importState.busy;
      if (track && world.session.removeTrack(track.id)) {
        // Should the drop bring it back, it comes selected.
        world.selected?.delete(track.id);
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
      for (const track of tracks) world.selected?.set(track.id, mark);
    }),
  clear: () =>
    command('clear', async (world) => {
      if (!world.session.clear()) return;
      world.expected = new Set();
      world.selected = new Map();
    }),
  process: () => command('process', async (world) => void world.session.startProcessing()),
  cancelProcessing: () => command('cancel processing', async (world) => world.session.cancelProcessing()),
  cancelImport: () =>
    command('cancel import', async (world) => {
      world.session.cancelImport();
      world.expected = null;
    }),
  retryAll: () =>
    command('retry all failed', async (world) => {
      if (world.session.isBatchActive() || world.retrying) return;
      // The tracks it takes are marked at once; a mark changed meanwhile stays as changed.
      for (const track of world.tracks()) if (waitsForRetry(track)) world.selected?.set(track.id, true);
      const retrying = world.session.retryAll().finally(() => {
        if (world.retrying === retrying) world.retrying = null;
      });
      world.retrying = retrying;
    }),
  reload: () => command('reload', async (world) => void world.session.reload()),
  closeAndStart: () =>
    command('close and start again', async (world) => {
      await closeWindow(world, 'close');
      await world.open();
    }),
  terminateAndStart: () =>
    command('end by a termination signal, then start again', async (world) => {
      await closeWindow(world, 'terminate');
      await world.open();
    }),
  killAndStart: () =>
    command('kill and start again', async (world) => {
      const killedAt = Date.now();
      await world.backend.kill();
      world.end();
      checkLossWindow(world, await world.backend.storedRows(), killedAt);
      world.expected = null;
      world.selected = null;
      await world.open();
    }),
  deleteSourceAndStart: (index: number) =>
    command(`delete source #${index}, then start again`, async (world) => {
      const files = await world.backend.listSources();
      if (files.length > 0) await world.backend.deleteSource(files[index % files.length]);
      await closeWindow(world, 'close');
      await world.open();
    }),
  removeAnyAndStart: (index: number) =>
    command(`close, remove what stands at crate path #${index} (a file, a folder in its place, or nothing under a plain file), start again`, (world) =>
      startAgain(world, async () => {
        if (world.crate.length > 0) await world.backend.deleteSource(world.crate[index % world.crate.length]);
      }),
    ),
  touchAllAndStart: () =>
    command('close, touch every source, start again', (world) =>
      startAgain(world, async () => {
        for (const file of await world.backend.listSources()) await world.backend.touchSource(file);
      }),
    ),
  touchSource: (index: number) =>
    command(`touch source #${index} while open`, async (world) => {
      const files = await world.backend.listSources();
      if (files.length > 0) await world.backend.touchSource(files[index % files.length]);
    }),
  bringBack: (index: number) =>
    command(`bring a gone or unreadable source back (#${index}), window focused again`, async (world) => {
      appearing(world);
      if (await bringBack(world, index)) world.session.recheck();
    }),
  focus: () => command('the window has the focus again', async (world) => world.session.recheck()),
  // A file of other content while the program is open: in the place of one that is there (a
  // better rip under the same name), or of one that is gone or unreadable.
  replaceSource: (index: number) =>
    command(`put a file of other content at source #${index}, window focused again`, async (world) => {
      const files = world.placeable();
      if (files.length === 0) return;
      appearing(world);
      await world.backend.replaceSource(files[index % files.length]);
      world.session.recheck();
    }),
  replaceAndProcess: (index: number) =>
    command(`put a file of other content at source #${index}, window focused again, Process at once`, async (world) => {
      await act.replaceSource(index).run({}, world);
      void world.session.startProcessing();
    }),
  replaceSourceAndStart: (index: number) =>
    command(`close, put a file of other content at source #${index}, start again`, (world) =>
      startAgain(world, async () => {
        const files = world.placeable();
        if (files.length > 0) await world.backend.replaceSource(files[index % files.length]);
      }),
    ),
  processDuringFocus: (index: number) =>
    command(`bring a gone or unreadable source back (#${index}), window focused again, Process at once`, async (world) => {
      appearing(world);
      if (await bringBack(world, index)) world.session.recheck();
      void world.session.startProcessing();
    }),
  bringBackAndStart: (index: number) =>
    command(`close, bring a gone or unreadable source back (#${index}), start again`, (world) =>
      startAgain(world, async () => void (await bringBack(world, index))),
    ),
  unreadableAndStart: (index: number) =>
    command(`close, put a folder in the place of source #${index}, start again`, (world) =>
      startAgain(world, async () => {
        const files = await world.backend.listSources();
        if (files.length > 0) await world.backend.makeSourceUnreadable(files[index % files.length]);
      }),
    ),
  folderToFileAndStart: (root: number) =>
    command(`close, replace folder r${root} by a plain file, start again`, (world) =>
      startAgain(world, async () => {
        await world.backend.replaceFolderByFile(world.root(root));
        world.replacedFolders.add(world.root(root));
      }),
    ),
  folderBack: (root: number) =>
    command(`bring folder r${root} back in place of the file, window focused again`, async (world) => {
      if (!world.replacedFolders.delete(world.root(root))) return;
      appearing(world);
      await world.backend.bringBackFolder(world.root(root));
      world.session.recheck();
    }),
  deleteOneOutput: (index: number) =>
    command(`delete output #${index}, window focused again`, async (world) => {
      const outputs = world
        .tracks()
        .map((t) => t.completedOutput?.path)
        .filter((path): path is string => path !== undefined && world.backend.outputExists(path));
      if (outputs.length === 0) return;
      await world.backend.deleteOutput(outputs[index % outputs.length]);
      world.session.recheck();
    }),
  caseVariant: (index: number) =>
    command(`write a file whose name differs from #${index}'s only in case`, async (world) => {
      const files = world.placeable();
      if (files.length === 0) return;
      const file = files[index % files.length];
      const variant = caseVariantOf(file);
      if (world.crate.includes(variant)) return;
      appearing(world);
      await world.backend.writeSources([variant]);
      world.crate.push(variant);
    }),
  slowRestore: (ms: number) =>
    command(`restores take ${ms} ms`, async (world) => {
      await world.backend.slow({ restoreMs: ms });
      world.backend.slowAtNextStart({ restoreMs: ms });
    }),
  deleteOutputs: () =>
    command('delete outputs, window focused again', async (world) => {
      await world.backend.deleteOutputs();
      world.session.recheck();
    }),
  changeTarget: () =>
    command('change the target', async (world) => {
      if (world.session.isBatchActive()) return;
      world.target = world.target === -12 ? -9 : -12;
      world.session.changeSettings({ targetLufs: world.target });
    }),
  cancelMidBatchAfterChange: (folder: number) => cancelMidBatch(folder, 'after an output'),
  wait: (ms: number) => command(`wait ${ms} ms`, (world) => world.backend.clock.pass(ms)),
  settle: () => command('settle', checkSettled),
};

/**
 * A file appears while the page is open: an import under way (or held until the restore has
 * loaded) may find it or not, so what the library holds is known again only once it settled.
 */
function appearing(world: World): void {
  const state = world.session.getState();
  if (state.importState.busy || state.restore.phase === 'loading') world.expected = null;
}

/** The window closes, `meanwhile` changes the disk, and the program starts again. */
async function startAgain(world: World, meanwhile: () => Promise<void>): Promise<void> {
  await closeWindow(world, 'close', meanwhile);
  await world.open();
}

/** Puts back one of the crate's files that is gone or unreadable now; answers whether there was one. */
async function bringBack(world: World, index: number): Promise<boolean> {
  const away = world.placeable().filter((file) => world.backend.sourceState(file) !== 'present');
  if (away.length === 0) return false;
  await world.backend.bringBackSource(away[index % away.length]);
  return true;
}

/** The path with its file name's first letter in the other case ("t0-1.wav" and "T0-1.wav"). */
function caseVariantOf(path: string): string {
  const cut = path.lastIndexOf('/') + 1;
  const first = path[cut];
  const other = first === first.toUpperCase() ? first.toLowerCase() : first.toUpperCase();
  return `${path.slice(0, cut)}${other}${path.slice(cut + 1)}`;
}

/**
 * A change of the target and the folder, a batch into it, and a cancel: after its first output,
 * or (each output taking long) before any: unlike the first, what the second leaves does not
 * hang on timing, so the stand-in and the host must leave the same.
 */
function cancelMidBatch(folder: number, when: 'after an output' | 'before any output'): Command {
  return command(`change the target and the folder to out${folder}, process, cancel ${when}`, async (world) => {
    if (world.session.isBatchActive()) return;
    world.target = world.target === -12 ? -16 : -12;
    world.folder = `${world.backend.outDir}${folder}`;
    world.session.setDestination(world.folder);
    world.session.changeSettings({ targetLufs: world.target });
    await world.settle();
    const slow = when === 'before any output';
    if (slow) await world.backend.slow({ processingMs: 60_000 });
    const done = () => world.tracks().filter((t) => world.isDone(t)).length;
    const before = done();
    void world.session.startProcessing();
    await world.backend.clock.until(
      () => !world.session.isBatchActive() || (slow ? world.tracks().some((t) => t.stage === 'Processing') : done() > before),
      slow ? 'the batch under way' : 'an output written',
    );
    world.session.cancelProcessing();
    if (slow) await world.backend.slow({ processingMs: 0 });
  });
}

export const cancelBatchBeforeOutputs = (folder: number) => cancelMidBatch(folder, 'before any output');

export const ROOT_COUNT = 3;
const rootIndex = fc.integer({ min: 0, max: ROOT_COUNT - 1 });
const drop = fc.subarray([0, 1, 2], { minLength: 1 }).map(act.drop);

/** The commands whose outcome, once the work has settled, does not hang on timing. */
const settledCommands = [
  drop,
  drop,
  fc.nat(20).map(act.dropFile),
  fc.nat(20).map(act.dropDeletedFile),
  rootIndex.map(act.removeRoot),
  rootIndex.map(act.forgetAndDropAgain),
  fc.nat(20).map(act.removeTrack),
  fc.constant(act.clear()),
  fc.constant(act.toggleAll()),
  fc.constant(act.process()),
  fc.constant(act.retryAll()),
  fc.constant(act.reload()),
  fc.constant(act.closeAndStart()),
  fc.constant(act.terminateAndStart()),
  fc.constant(act.killAndStart()),
  fc.nat(20).map(act.deleteSourceAndStart),
  fc.constantFrom(0, 1500).map(act.slowRestore),
  fc.constant(act.deleteOutputs()),
  fc.constant(act.changeTarget()),
  fc.constant(act.settle()),
  // The disk's own moves.
  fc.constant(act.touchAllAndStart()),
  fc.nat(20).map(act.touchSource),
  fc.nat(20).map(act.bringBack),
  fc.nat(20).map(act.bringBackAndStart),
  fc.nat(20).map(act.unreadableAndStart),
  rootIndex.map(act.folderToFileAndStart),
  rootIndex.map(act.folderBack),
  fc.nat(20).map(act.deleteOneOutput),
  fc.nat(20).map(act.caseVariant),
  fc.constant(act.focus()),
  fc.nat(20).map(act.replaceSource),
  fc.nat(20).map(act.replaceSourceAndStart),
  fc.nat(20).map(act.processDuringFocus),
  fc.nat(20).map(act.replaceAndProcess),
  fc.nat(20).map(act.removeAnyAndStart),
];

/**
 * The commands of the random sequences (those that bring tracks in coming most often), also
 * those that cut work at a moment: cancels, a cancel mid-batch after its first output, waits.
 */
export const commands = [
  ...settledCommands,
  drop,
  fc.constant(act.cancelProcessing()),
  fc.constant(act.cancelImport()),
  fc.nat(3).map(act.cancelMidBatchAfterChange),
  fc.integer({ min: 0, max: 3000 }).map(act.wait),
];

/** How a root's files lie: all in the root, or (nested) the first there and the others in two subfolders. */
export type CrateLayout = 'flat' | 'nested';

/** The crate's files: `sizes[r]` files in root r. */
export function crateFiles(crateDir: string, sizes: readonly number[], layout: CrateLayout = 'flat'): string[] {
  const folder = (r: number, i: number) => (layout === 'nested' && i > 0 ? `r${r}/d${i % 2}` : `r${r}`);
  return sizes.flatMap((size, r) => Array.from({ length: size }, (_, i) => `${crateDir}/${folder(r, i)}/t${r}-${i}.wav`));
}

/** Runs the steps over a fresh world on the back end, then checks it settles and closes whole. */
export async function runSteps(backend: SessionBackend, sizes: readonly number[], steps: Iterable<Command>, layout: CrateLayout = 'flat'): Promise<void> {
  const world = new World(backend);
  world.crate = crateFiles(backend.crateDir, sizes, layout);
  await backend.writeSources(world.crate);
  await world.open();
  try {
    await fc.asyncModelRun(() => ({ model: {}, real: world }), steps);
    await checkSettled(world);
    await closeWindow(world, 'close');
  } finally {
    world.end();
  }
}

/** What the user sees, in terms both back ends share: the folders' own names stand in for theirs. */
export function observe(world: World) {
  const { crateDir, outDir } = world.backend;
  const shown = (text: string) => text.replaceAll(crateDir, '<crate>').replaceAll(outDir, '<out>');
  return {
    tracks: world.tracks().map((t) => ({
      id: shown(t.id),
      stage: t.stage,
      error: t.error ? shown(t.error) : null,
      output: t.completedOutput ? `${shown(t.completedOutput.path)} at ${t.completedOutput.targetLufs}` : null,
      selected: t.selected,
    })),
    process: world.processButton(),
  };
}

async function storedAsShown(world: World) {
  const { crateDir, outDir } = world.backend;
  const shown = (text: string | null) => text && text.replaceAll(crateDir, '<crate>').replaceAll(outDir, '<out>');
  return (await world.backend.storedRows()).map((row) => ({
    ...row,
    id: shown(row.id),
    sourcePath: shown(row.sourcePath),
    error: shown(row.error),
    completedOutputPath: shown(row.completedOutputPath),
  }));
}

/**
 * The commands of the step-by-step comparison: those whose outcome, once the work has settled,
 * does not hang on timing (its cancel mid-batch comes before any output is written).
 */
export const comparedCommands = [...settledCommands, fc.nat(3).map(cancelBatchBeforeOutputs)];

/**
 * Runs each step on both back ends, lets both settle, and compares what the user sees (each
 * track's stage, error, output and mark, "Process (N)" and its reason) and the stored rows.
 * Where they differ, the real back end is right.
 */
export async function runCompared(
  standIn: SessionBackend,
  real: SessionBackend,
  sizes: readonly number[],
  steps: Iterable<Command>,
  layout: CrateLayout = 'flat',
): Promise<void> {
  const worlds = [new World(standIn), new World(real)];
  for (const world of worlds) {
    world.crate = crateFiles(world.backend.crateDir, sizes, layout);
    await world.backend.writeSources(world.crate);
    await world.open();
  }
  const compare = async (after: string) => {
    const [a, b] = worlds;
    expect(observe(a), `what the page shows after ${after}`).toEqual(observe(b));
    expect(await storedAsShown(a), `the stored rows after ${after}`).toEqual(await storedAsShown(b));
  };
  try {
    for (const world of worlds) await world.settle();
    await compare('the start');
    for (const step of steps) {
      for (const world of worlds) {
        await step.run({}, world);
        await world.settle();
      }
      await compare(String(step));
    }
    for (const world of worlds) await closeWindow(world, 'close');
    await compare('a close');
  } finally {
    worlds.forEach((world) => world.end());
  }
}

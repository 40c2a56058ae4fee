// Named cases of the library session where it meets the back end's timing and answers, each
// written once and run on the stand-in and on the real back end (the headless host, when
// scripts/web.sh host gives one): a batch ended midway into a new folder, a reload or a late
// start-up restore against newer work, restored tracks whose file is gone, retries and reloads
// against what the user did meanwhile, and what a DJ's disk does between two starts and while
// the program is open (a source that comes back, touched sources, a close during an import, a
// folder replaced by a file, a refused write whose file goes, outputs deleted, cancelled tracks
// after a restart, names that differ only in case, what stands at a source's path removed, a
// source replaced or deleted while the program is open and found by Process's look).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { librarySummary } from '../librarySummary';
import { ALREADY_PROCESSED, FAILED_SOURCES_MISSING, SOURCES_MISSING, WAITING_FOR_RETRY_CANCELLED } from '../batchRunner';
import { backendKinds, HOST } from '../../test/sessionBackends';
import type { SessionBackend } from '../../test/sessionBackend';
import { crateFiles, World } from '../../test/sessionWorld';
import { isProcessable, SOURCE_MISSING_TEXT, waitsForRetry } from './trackStates';

/** What a track's status says: its stage and the kind of its reason ("-" without one). */
const stateOf = (t: { stage: string; error?: string | null; errorKind?: string | null }) => `${t.stage} ${t.error ? (t.errorKind ?? 'Other') : '-'}`;

const name = (path: string) => path.split('/').pop()!;

describe.each(backendKinds())('the library session on $name', (kind) => {
  let backend: SessionBackend;
  let world: World;

  beforeEach(async () => {
    kind.useClock();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend = await kind.start(7);
    world = new World(backend);
  });
  afterEach(async () => {
    world.end();
    await backend.dispose();
    vi.useRealTimers();
  });

  const files = (count: number) => crateFiles(backend.crateDir, [count]);
  /** A library of `count` files of the crate's first folder, imported and planned. */
  async function library(count: number): Promise<string[]> {
    const paths = files(count);
    await backend.writeSources(paths);
    await world.open();
    await world.settle();
    world.session.importPaths([world.root(0)]);
    await world.settle();
    return paths;
  }
  const stagesOf = () => world.tracks().map((t) => `${name(t.id)} ${t.stage}`);
  const find = (path: string) => world.tracks().find((t) => t.id === path)!;
  /**
   * The back end's end (with the page's last save unless it crashed), `meanwhile` while it is
   * down, and a start on the same data.
   */
  async function restart(how: 'close' | 'terminate' | 'kill', meanwhile: () => Promise<void> = async () => undefined): Promise<void> {
    if (how === 'kill') await backend.kill(meanwhile);
    else await backend[how](() => world.session.close(), meanwhile);
    world.end();
    await world.open();
  }
  async function setTarget(targetLufs: number): Promise<void> {
    world.target = targetLufs;
    world.session.changeSettings({ targetLufs });
    await world.settle();
  }
  async function setFolder(folder: string): Promise<void> {
    world.folder = folder;
    world.session.setDestination(folder);
    await world.settle();
  }
  async function processAll(): Promise<void> {
    await world.finish(world.session.startProcessing(), 'the batch');
    await world.settle();
  }
  const outputsIn = (folder: string, paths: readonly string[]) => paths.filter((p) => backend.outputExists(`${folder}/${name(p)}`)).map(name);
  /** A new folder and target: every track is offered, and the batch fills the folder whole. */
  async function fillNewFolder(paths: readonly string[]): Promise<void> {
    const folderB = `${backend.outDir}B`;
    await setFolder(folderB);
    await setTarget(-9);
    expect(world.processButton().count).toBe(paths.length);
    await processAll();
    expect(outputsIn(folderB, paths)).toEqual(paths.map(name));
  }
  const states = () => world.tracks().map((t) => `${name(t.id)} ${stateOf(t)}`);

  describe('a batch ended midway into a new folder', () => {
    // ending: how the batch into folder B ends after its first outputs are written
    it.each(['cancel', 'terminate', 'kill'] as const)(
      'leaves every track it did not finish offered again after a %s, and what the screen then offers fills the folder whole',
      async (ending) => {
        const paths = await library(6);
        await setTarget(-9);
        await world.finish(world.session.startProcessing(), 'the batch');
        await world.settle();
        expect(world.tracks().filter((t) => world.isDone(t))).toHaveLength(6);
        // The user turns to folder B later: the back end keeps each output's time to the second,
        // and a restore brings back a source's newest output.
        await backend.clock.pass(1100);

        await backend.slow({ processingMs: 400 });
        const folderB = `${backend.outDir}B`;
        await setFolder(folderB);
        await setTarget(-16);
        expect(world.processButton().count).toBe(6);
        void world.session.startProcessing();
        await backend.clock.until(() => paths.filter((p) => backend.outputExists(`${folderB}/${name(p)}`)).length >= 2, 'two outputs in B');
        if (ending === 'cancel') world.session.cancelProcessing();
        else await restart(ending);
        await backend.slow({ processingMs: 0 });
        // The target is not kept across starts: the user sets it again.
        if (ending !== 'cancel') await setTarget(-16);
        await world.settle();

        const missing = world.tracks().filter((t) => !backend.outputExists(`${folderB}/${name(t.id)}`));
        expect(missing.length).toBeGreaterThan(0);
        const revision = world.session.getState().settings.revision;
        const unoffered = missing.filter((t) => !isProcessable(t, revision) && t.stage !== 'Failed' && t.stage !== 'Cancelled');
        expect(unoffered.map((t) => `${name(t.id)} ${t.stage} ${t.error ?? ''}`)).toEqual([]);
        expect(world.processButton().reason).not.toBe(ALREADY_PROCESSED);

        // What the screen offers: the audit's Retry, then Process.
        await world.finish(world.session.retryAll(), 'the retries');
        await world.settle();
        await world.finish(world.session.startProcessing(), 'the batch');
        await world.settle();
        expect(paths.filter((p) => !backend.outputExists(`${folderB}/${name(p)}`)).map(name)).toEqual([]);
        expect(world.tracks().filter((t) => !world.isDone(t)).map((t) => `${name(t.id)} ${t.stage}`)).toEqual([]);
        expect(world.processButton()).toEqual({ count: 0, reason: ALREADY_PROCESSED });
      },
    );
  });

  it('a kill while a batch into a new folder renders: the tracks under way come back cancelled beside their older outputs, Retry All takes them, and Process fills the folder', async () => {
    const paths = await library(6);
    await processAll();
    // The back end keeps each output's time to the second: the batch into B comes later.
    await backend.clock.pass(1100);
    const folderB = `${backend.outDir}B`;
    await setFolder(folderB);
    await setTarget(-16);
    await backend.slow({ processingMs: 60_000 });
    void world.session.startProcessing();
    await backend.clock.until(() => world.tracks().some((t) => t.stage === 'Processing'), 'the batch under way');
    const underWay = world.tracks().filter((t) => t.stage === 'Processing').map((t) => t.id);
    // The kill comes once the tracks under way are stored so (it loses what was not stored yet).
    let stored = false;
    await backend.clock.until(() => {
      void backend.storedRows().then((rows) => (stored = underWay.every((id) => rows.some((row) => row.id === id && row.stage === 'Processing'))));
      return stored;
    }, 'the tracks under way stored');
    await restart('kill');
    await world.settle();

    expect(world.tracks().filter(waitsForRetry).map((t) => `${name(t.id)} ${stateOf(t)}`)).toEqual(underWay.map((id) => `${name(id)} Cancelled CancelledByClose`));
    // Each keeps the output of the first batch, which it still stands for.
    expect(underWay.map((id) => find(id).completedOutput?.targetLufs)).toEqual(underWay.map(() => -12));
    await world.finish(world.session.retryAll(), 'the retries');
    await setTarget(-16);
    expect(world.tracks().filter(waitsForRetry)).toEqual([]);
    expect(world.processButton().count).toBe(6);
    await processAll();
    expect(outputsIn(folderB, paths)).toEqual(paths.map(name));
  });

  describe('a reload whose read of the saved library answers late', () => {
    it('keeps a selection made while it read, though the save holding it was stored before the read replied', async () => {
      const [first] = await library(3);
      await backend.slow({ restoreMs: 1500 });
      const reloaded = world.session.reload();
      // The closing save is stored and the read sent; the change and its save come after.
      await backend.clock.pass(300);
      world.session.toggleOne(first);
      await backend.clock.until(() => world.isIdle(), 'the reload answered');
      await world.finish(reloaded, 'the reload');
      await world.settle();
      expect(find(first).selected).toBe(false);
      await restart('close');
      await world.settle();
      expect(find(first).selected).toBe(false);
    });

    it('keeps the results of a batch that ended while it read, in the list and in the stored rows', async () => {
      const paths = await library(3);
      await backend.slow({ processingMs: 600 });
      void world.session.startProcessing();
      await backend.clock.until(() => world.tracks().some((t) => t.stage === 'Processing'), 'the batch under way');
      await backend.slow({ restoreMs: 1500 });
      const reloaded = world.session.reload();
      await world.finish(reloaded, 'the reload');
      await world.settle();
      expect(stagesOf()).toEqual(paths.map((p) => `${name(p)} Completed`));
      expect((await backend.storedRows()).map((row) => `${name(row.id)} ${row.stage}`)).toEqual(paths.map((p) => `${name(p)} Completed`));
    });
  });

  describe('a start-up restore that answers late', () => {
    /** A stored library with a processed track and a track whose import was cut short. */
    async function storedLibrary(): Promise<{ processed: string; cut: string }> {
      const [processed] = await library(1);
      await world.finish(world.session.startProcessing(), 'the batch');
      await world.settle();
      const cut = `${backend.crateDir}/r1/cut.wav`;
      await backend.writeSources([cut]);
      await backend.slow({ analysisMs: 60_000 });
      world.session.importPaths([cut]);
      await backend.clock.until(() => world.tracks().some((t) => t.id === cut), 'the cut track joined');
      // The import is cut short by a crash once the waiting track is stored.
      let stored = false;
      await backend.clock.until(() => {
        void backend.storedRows().then((rows) => (stored = rows.some((row) => row.id === cut)));
        return stored;
      }, 'the waiting track stored');
      await backend.kill();
      world.end();
      return { processed, cut };
    }

    it('lets drops and Process asked for while it loads wait for it, and loses neither', async () => {
      const { processed, cut } = await storedLibrary();
      const dropped = `${backend.crateDir}/r2/new.wav`;
      await backend.writeSources([dropped]);
      await backend.slow({ restoreMs: 1500 });
      await world.open();
      world.session.importPaths([`${backend.crateDir}/r1`, `${backend.crateDir}/r2`]);
      void world.session.startProcessing();
      await world.settle();
      expect(stagesOf().sort()).toEqual([`${name(cut)} Completed`, `${name(dropped)} Completed`, `${name(processed)} Completed`].sort());
      expect(world.tracks().map((t) => t.id)).toEqual([processed, cut, dropped]);
    });

    it('settles a restored track waiting for its import whose file is gone: failed with the reason, never "Queued"', async () => {
      const { cut } = await storedLibrary();
      await backend.deleteSource(cut);
      await world.open();
      await world.settle();
      expect(find(cut)).toMatchObject({ stage: 'Failed', error: SOURCE_MISSING_TEXT, errorKind: 'SourceMissing' });
    });
  });

  describe('a restored track whose source is gone', () => {
    // stage: what the track was when the page last saved it
    it.each(['Ready', 'Completed'] as const)(
      'shows the reason instead of "Ready" when it was %s, and is not counted by Process',
      async (stage) => {
        const paths = await library(5);
        if (stage === 'Completed') {
          await world.finish(world.session.startProcessing(), 'the batch');
          await world.settle();
        }
        await restart('close', () => backend.deleteSource(paths[0]));
        await world.settle();
        expect(find(paths[0])).toMatchObject({ stage: stage === 'Ready' ? 'Failed' : 'Completed', error: SOURCE_MISSING_TEXT, errorKind: 'SourceMissing' });
        expect(world.processButton().count).toBe(stage === 'Ready' ? 4 : 0);
      },
    );

    it('stays out of Process after Retry, which finds the file still gone, also at new settings', async () => {
      const paths = await library(5);
      await restart('close', () => backend.deleteSource(paths[0]));
      await world.settle();
      await world.finish(world.session.retryTrack(paths[0]), 'the retry');
      await world.settle();
      expect(find(paths[0])).toMatchObject({ stage: 'Failed', error: SOURCE_MISSING_TEXT });
      expect(world.processButton().count).toBe(4);
      world.session.changeSettings({ targetLufs: -9 });
      await world.settle();
      expect(find(paths[0])).toMatchObject({ stage: 'Failed', error: SOURCE_MISSING_TEXT });
      expect(world.processButton().count).toBe(4);
    });
  });

  describe('retries and reloads against what the user did meanwhile', () => {
    it("keeps a selection made while a retry's answer was on its way", async () => {
      const [track] = files(1);
      await backend.writeSources([track]);
      await world.open();
      await backend.slow({ analysisMs: 60_000 });
      world.session.importPaths([track]);
      await backend.clock.until(() => find(track)?.stage === 'Analyzing', 'the analysis under way');
      world.session.cancelImport();
      await world.settle();
      expect(find(track).stage).toBe('Cancelled');

      await backend.slow({ analysisMs: 800 });
      const retried = world.session.retryTrack(track);
      await backend.clock.pass(200);
      world.session.toggleOne(track);
      await world.finish(retried, 'the retry');
      await world.settle();
      expect(find(track)).toMatchObject({ stage: 'Ready', selected: false });
    });

    it("stops the back end's analyses of the import it pauses before that import runs again", async () => {
      const paths = files(4);
      await backend.writeSources(paths);
      await world.open();
      await world.settle();
      await backend.slow({ analysisMs: 60_000 });
      world.session.importPaths([world.root(0)]);
      await backend.clock.until(() => backend.analysisOutcomes().length >= 3, 'analyses under way');
      const cut = backend.analysisOutcomes().length;
      const reloaded = world.session.reload();
      await backend.clock.until(() => backend.analysisOutcomes().slice(0, cut).every((entry) => entry.outcome !== null), 'the paused analyses ended');
      expect(backend.analysisOutcomes().slice(0, cut).map((entry) => entry.outcome)).toEqual(Array(cut).fill('Analysis cancelled'));
      await backend.slow({ analysisMs: 0 });
      await world.finish(reloaded, 'the reload');
      await world.settle();
      expect(stagesOf()).toEqual(paths.map((p) => `${name(p)} Ready`));
    });
  });
  describe('a source that comes back', () => {
    // stage: what the track was when its source went
    it.each(['Ready', 'Completed'] as const)(
      'after a restart: a %s track is what it was again, and at a new folder and target every track is offered and the folder filled whole',
      async (stage) => {
        const paths = await library(2);
        if (stage === 'Completed') await processAll();
        await restart('close', () => backend.deleteSource(paths[0]));
        await world.settle();
        expect(stateOf(find(paths[0]))).toBe(`${stage === 'Ready' ? 'Failed' : 'Completed'} SourceMissing`);
        await restart('close', () => backend.bringBackSource(paths[0]));
        await world.settle();
        expect(states()).toEqual(paths.map((p) => `${name(p)} ${stage} -`));
        await fillNewFolder(paths);
        expect(world.processButton()).toEqual({ count: 0, reason: ALREADY_PROCESSED });
      },
    );

    // how: what makes the page look at the file again while it runs
    it.each(['the window has the focus again', 'a drop of its folder finds it'] as const)(
      'while the program is open: the reason goes once %s, and the track is planned again',
      async (how) => {
        const paths = await library(2);
        await restart('close', () => backend.deleteSource(paths[0]));
        await world.settle();
        expect(stateOf(find(paths[0]))).toBe('Failed SourceMissing');
        await backend.bringBackSource(paths[0]);
        if (how === 'a drop of its folder finds it') world.session.importPaths([world.root(0)]);
        else world.session.recheck();
        await world.settle();
        expect(states()).toEqual(paths.map((p) => `${name(p)} Ready -`));
        expect(world.processButton().count).toBe(2);
      },
    );
  });

  it('keeps the analyses of touched sources: at a new folder and target both are offered and processed', async () => {
    const paths = await library(2);
    await processAll();
    await restart('close', async () => {
      for (const path of paths) await backend.touchSource(path);
    });
    await world.settle();
    expect(world.tracks().map((t) => Boolean(t.analysis))).toEqual([true, true]);
    await fillNewFolder(paths);
  });

  // ending: how the program ends while three of six analyses run
  it.each(['terminate', 'kill'] as const)('loses nothing of an import a %s cuts: the tracks come back waiting and are imported again', async (ending) => {
    const paths = files(6);
    await backend.writeSources(paths);
    await world.open();
    await world.settle();
    await backend.slow({ analysisMs: 60_000 });
    world.session.importPaths([world.root(0)]);
    await backend.clock.until(() => world.tracks().filter((t) => t.stage === 'Analyzing').length >= 3, 'three analyses under way');
    // The stored rows hold the tracks before the end (a kill loses what was not stored yet).
    let stored = false;
    await backend.clock.until(() => {
      void backend.storedRows().then((rows) => (stored = rows.length === 6));
      return stored;
    }, 'the tracks stored');
    await restart(ending);
    await world.settle();
    expect(states()).toEqual(paths.map((p) => `${name(p)} Ready -`));
  });

  // ending: how the program ends while the folder's analyses run
  it.each(['terminate', 'kill'] as const)(
    'an import of a folder with subfolders cut by a %s is resumed at the start without saving a root for each subfolder',
    async (ending) => {
      const root = world.root(0);
      const paths = [`${root}/a.wav`, `${root}/one/b.wav`, `${root}/one/c.wav`, `${root}/two/d.wav`];
      await backend.writeSources(paths);
      await world.open();
      await world.settle();
      await backend.slow({ analysisMs: 60_000 });
      world.session.importPaths([root]);
      await backend.clock.until(() => world.tracks().some((t) => t.stage === 'Analyzing'), 'the analyses under way');
      let stored = false;
      await backend.clock.until(() => {
        void backend.storedRows().then((rows) => (stored = rows.length === paths.length));
        return stored;
      }, 'the tracks stored');
      await restart(ending);
      await world.settle();
      expect(states()).toEqual(paths.map((p) => `${name(p)} Ready -`));
      expect(world.session.getState().rootFolders).toEqual([root]);
    },
  );

  describe('a source that cannot be read', () => {
    it('a music folder replaced by a plain file: its tracks say their files are missing, and neither Retry nor new settings counts them', async () => {
      const paths = await library(3);
      await restart('close', () => backend.replaceFolderByFile(world.root(0)));
      await world.settle();
      expect(states()).toEqual(paths.map((p) => `${name(p)} Failed SourceMissing`));
      await world.finish(world.session.retryAll(), 'the retries');
      await world.settle();
      expect(states()).toEqual(paths.map((p) => `${name(p)} Failed SourceMissing`));
      await setTarget(-9);
      expect(world.processButton()).toEqual({ count: 0, reason: FAILED_SOURCES_MISSING });

      await backend.bringBackFolder(world.root(0));
      world.session.recheck();
      await world.settle();
      expect(states()).toEqual(paths.map((p) => `${name(p)} Ready -`));
      expect(world.processButton().count).toBe(3);
    });

    it('a processed source replaced by a folder: its track stays processed with its output, and is done again once the file is back', async () => {
      const paths = await library(2);
      await processAll();
      await restart('close', () => backend.makeSourceUnreadable(paths[0]));
      await world.settle();
      expect(stateOf(find(paths[0]))).toBe('Completed SourceUnreadable');
      expect(find(paths[0]).completedOutput?.path).toBe(`${backend.outDir}/${name(paths[0])}`);
      expect(world.processButton().count).toBe(0);
      expect(world.processNote()).not.toMatch(/already exists?/);

      await backend.bringBackSource(paths[0]);
      world.session.recheck();
      await world.settle();
      expect(states()).toEqual(paths.map((p) => `${name(p)} Completed -`));
      expect(world.processButton()).toEqual({ count: 0, reason: ALREADY_PROCESSED });
    });

    it('a source replaced by a folder: unreadable, never planned or counted, also after Retry and at new settings', async () => {
      const paths = await library(2);
      await restart('close', () => backend.makeSourceUnreadable(paths[0]));
      await world.settle();
      expect(stateOf(find(paths[0]))).toBe('Failed SourceUnreadable');
      expect(world.processButton().count).toBe(1);
      await world.finish(world.session.retryTrack(paths[0]), 'the retry');
      await setTarget(-9);
      expect(stateOf(find(paths[0]))).toBe('Failed SourceUnreadable');
      expect(find(paths[0]).plan ?? null).toBeNull();
      expect(world.processButton().count).toBe(1);
    });
  });

  describe('what stands at a source path that is not its file', () => {
    it('a folder in the place of a source inside a music folder that a plain file replaces: missing while the folder is away, unreadable once it is back', async () => {
      const paths = await library(2);
      await restart('close', () => backend.makeSourceUnreadable(paths[0]));
      await world.settle();
      await restart('close', () => backend.replaceFolderByFile(world.root(0)));
      await world.settle();
      expect(states()).toEqual(paths.map((p) => `${name(p)} Failed SourceMissing`));
      await backend.bringBackFolder(world.root(0));
      world.session.recheck();
      await world.settle();
      expect(states()).toEqual([`${name(paths[0])} Failed SourceUnreadable`, `${name(paths[1])} Ready -`]);
    });

    it('a folder in the place of a source removed: the track then says its file is missing', async () => {
      const paths = await library(2);
      await restart('close', () => backend.makeSourceUnreadable(paths[0]));
      await world.settle();
      expect(stateOf(find(paths[0]))).toBe('Failed SourceUnreadable');
      await backend.deleteSource(paths[0]);
      expect(backend.sourceState(paths[0])).toBe('missing');
      world.session.recheck();
      await world.settle();
      expect(stateOf(find(paths[0]))).toBe('Failed SourceMissing');
    });

    it('a path under a plain file that took its folder\'s place holds nothing to remove: the folder comes back with the file', async () => {
      const paths = await library(2);
      await restart('close', () => backend.replaceFolderByFile(world.root(0)));
      await world.settle();
      await backend.deleteSource(paths[0]);
      expect(backend.sourceState(paths[0])).toBe('missing');
      await backend.bringBackFolder(world.root(0));
      world.session.recheck();
      await world.settle();
      expect(states()).toEqual(paths.map((p) => `${name(p)} Ready -`));
    });
  });

  it('plans a track again once the file that refused its write is gone, after a restart', async () => {
    const [first, second] = await library(2);
    // A file appears at the second track's output after its plan looked.
    await backend.writeForeignFile(`${backend.outDir}/${name(second)}`);
    await processAll();
    expect(stateOf(find(second))).toBe('Ready DestinationExists');
    expect(world.processButton().count).toBe(0);
    await restart('close', () => backend.deleteOutput(`${backend.outDir}/${name(second)}`));
    await world.settle();
    expect(stateOf(find(second))).toBe('Ready -');
    expect(world.processButton().count).toBe(1);
    await processAll();
    expect([stateOf(find(first)), stateOf(find(second))]).toEqual(['Completed -', 'Completed -']);
  });

  describe('done at these settings only where that output is on disk now', () => {
    it('a track processed into B that failed in a folder that cannot be written is done again when B is chosen again', async () => {
      const [track] = await library(1);
      const folderB = `${backend.outDir}B`;
      await setFolder(folderB);
      await processAll();
      const blocked = `${backend.outDir}C`;
      await backend.blockFolder(blocked);
      await setFolder(blocked);
      await processAll();
      expect(stateOf(find(track))).toBe('Failed ProcessingFailed');
      await setFolder(folderB);
      expect(stateOf(find(track))).toBe('Completed -');
      expect(world.processButton()).toEqual({ count: 0, reason: ALREADY_PROCESSED });
    });

    // when: how the page learns that the source went
    it.each(['at a start', 'at a press of Process'] as const)(
      'a processed track whose source is gone (found %s) and whose output is then deleted is not "already processed"',
      async (when) => {
        const [track] = await library(1);
        await processAll();
        if (when === 'at a start') await restart('close', () => backend.deleteSource(track));
        else {
          await backend.deleteSource(track);
          await processAll();
        }
        await world.settle();
        await backend.deleteOutput(`${backend.outDir}/${name(track)}`);
        world.session.recheck();
        await world.settle();
        expect(stateOf(find(track))).toBe('Completed SourceMissing');
        expect(world.processButton()).toEqual({ count: 0, reason: SOURCES_MISSING });
        const { tracks, settings } = world.session.getState();
        expect(librarySummary(tracks, settings).counts.done, 'tracks counted as done at these settings').toBe(0);
      },
    );

    it('an output deleted while the program is open is offered again once the window has the focus', async () => {
      const paths = await library(2);
      await processAll();
      expect(world.processButton()).toEqual({ count: 0, reason: ALREADY_PROCESSED });
      await backend.deleteOutput(`${backend.outDir}/${name(paths[0])}`);
      world.session.recheck();
      await world.settle();
      expect(world.processButton()).toEqual({ count: 1, reason: '' });
      await processAll();
      expect(outputsIn(backend.outDir, paths)).toEqual(paths.map(name));
    });
  });

  it('names the cancelled tracks that wait for Retry after a restart, and their rows show the plan at the current settings', async () => {
    const paths = await library(3);
    await processAll();
    await setFolder(`${backend.outDir}B`);
    await setTarget(-16);
    await backend.slow({ processingMs: 60_000 });
    void world.session.startProcessing();
    await backend.clock.until(() => world.tracks().some((t) => t.stage === 'Processing'), 'the batch under way');
    world.session.cancelProcessing();
    await backend.slow({ processingMs: 0 });
    await world.settle();
    await restart('close');
    await world.settle();
    // The target starts at its default again; the folder B is kept.
    expect(states()).toEqual(paths.map((p) => `${name(p)} Cancelled CancelledByUser`));
    const revision = world.session.getState().settings.revision;
    expect(world.tracks().map((t) => [t.planRevision, t.plan?.targetLufs, t.plan?.destinationPath])).toEqual(
      paths.map((p) => [revision, -12, `${backend.outDir}B/${name(p)}`]),
    );
    expect(world.processNote()).toBe(WAITING_FOR_RETRY_CANCELLED);
    world.session.toggleOne(paths[0]);
    world.session.retryTrack(paths[0]);
    await world.settle();
    expect(world.processNote()).toBe('2 cancelled tracks wait for Retry in Audit');
  });

  describe('a look at the disk', () => {
    /**
     * The commands the page sent since `from` (up to the first `until`, when given), by service,
     * with the tracks or paths they carried.
     */
    const sentSince = (from: number, until?: string) => {
      const counts: Record<string, { calls: number; items: number }> = {};
      const end = until === undefined ? -1 : world.sent.findIndex((command, index) => index >= from && command.name === until);
      for (const { name: command, items } of world.sent.slice(from, end < 0 ? undefined : end)) {
        counts[command] ??= { calls: 0, items: 0 };
        counts[command].calls += 1;
        counts[command].items += items;
      }
      return counts;
    };
    const lookFor = (path: string) => backend.clock.until(
      () => backend.analysisOutcomes().some((entry) => entry.path === path && entry.outcome === null),
      `the analysis of ${name(path)} under way`,
    );

    it('costs one look per focus, whatever the library holds, and plans again only the tracks whose answer changed', async () => {
      const count = 150;
      const paths = files(count);
      // Files in the way of every output: each plan finds its destination taken.
      for (const path of paths) await backend.writeForeignFile(`${backend.outDir}/${name(path)}`);
      await library(count);
      expect(world.processButton().count).toBe(0);
      expect(world.processNote()).toBe(`${count} outputs already exist in out: choose another destination, or process only the others`);

      let from = world.sent.length;
      world.session.recheck();
      await world.settle();
      expect(sentSince(from)).toEqual({ lookAtPaths: { calls: 1, items: count } });

      await backend.deleteOutput(`${backend.outDir}/${name(paths[3])}`);
      await backend.deleteOutput(`${backend.outDir}/${name(paths[70])}`);
      from = world.sent.length;
      world.session.recheck();
      await world.settle();
      expect(sentSince(from)).toEqual({
        lookAtPaths: { calls: 1, items: count },
        generateProcessingPlans: { calls: 1, items: 2 },
        saveLibrarySessionText: expect.anything(),
      });
      expect(world.processButton().count).toBe(2);
    }, 240_000);

    it('takes back a folder that returns as it was with one look and one request of plans, probing none of its files', async () => {
      const paths = await library(3);
      await restart('close', () => backend.replaceFolderByFile(world.root(0)));
      await world.settle();
      expect(states()).toEqual(paths.map((p) => `${name(p)} Failed SourceMissing`));
      await backend.bringBackFolder(world.root(0));
      const from = world.sent.length;
      world.session.recheck();
      await world.settle();
      expect(states()).toEqual(paths.map((p) => `${name(p)} Ready -`));
      const { saveLibrarySessionText: _saves, ...sent } = sentSince(from);
      expect(sent).toEqual({ lookAtPaths: { calls: 1, items: 3 }, generateProcessingPlans: { calls: 1, items: 3 } });
    });

    it('asked for ten times while one is under way sends one more, not ten', async () => {
      // A file in the way of an output: a focus has something to look at.
      await backend.writeForeignFile(`${backend.outDir}/${name(files(2)[0])}`);
      await library(2);
      const from = world.sent.length;
      for (let focus = 0; focus < 10; focus += 1) world.session.recheck();
      await world.settle();
      expect(sentSince(from)).toEqual({ lookAtPaths: { calls: 2, items: 2 } });
    });

    it('a settings change over the library is one request for all its plans', async () => {
      await library(40);
      const from = world.sent.length;
      await setTarget(-9);
      const sent = sentSince(from);
      expect(sent.generateProcessingPlans).toEqual({ calls: 1, items: 40 });
      expect(sent.generateProcessingPlan).toBeUndefined();
      expect(world.processButton().count).toBe(40);
    });

    it('cut by the cancel of an import, is looked at again: a source that came back does not stay "File not found on disk"', async () => {
      const paths = await library(2);
      await restart('close', () => backend.deleteSource(paths[0]));
      await world.settle();
      expect(stateOf(find(paths[0]))).toBe('Failed SourceMissing');
      // Back with other content: the look analyses it again.
      await backend.replaceSource(paths[0]);
      await backend.slow({ analysisMs: 60_000 });
      world.session.recheck();
      await lookFor(paths[0]);
      expect(world.session.getState().looking.has(paths[0]), 'the track under a look, as state').toBe(true);
      // The analysis under way keeps its wait; the next one is not held.
      await backend.slow({ analysisMs: 0 });
      world.session.cancelImport();
      await world.settle();
      // The import's analysis, the look's that the cancel cut, and the look's again.
      expect(backend.analysisOutcomes().filter((entry) => entry.path === paths[0]).map((entry) => entry.outcome === 'ok')).toEqual([true, false, true]);
      expect(states()).toEqual(paths.map((p) => `${name(p)} Ready -`));
      expect(world.session.getState().looking.size).toBe(0);
    });

    /**
     * A library of `count` files whose first source went before a start and is back with other
     * content: a focus's look analyses it again, and that analysis is under way (slowly).
     */
    async function focusLookUnderWay(count: number): Promise<string[]> {
      const paths = await library(count);
      await restart('close', () => backend.deleteSource(paths[0]));
      await world.settle();
      await backend.replaceSource(paths[0]);
      await backend.slow({ analysisMs: 1500 });
      world.session.recheck();
      await lookFor(paths[0]);
      await backend.slow({ analysisMs: 0 });
      return paths;
    }

    it('under way when Process is pressed: the batch waits for it and takes the track it brought back', async () => {
      const paths = await focusLookUnderWay(2);
      await world.finish(world.session.startProcessing(), 'the batch');
      await world.settle();
      expect(states()).toEqual(paths.map((p) => `${name(p)} Completed -`));
      expect(outputsIn(backend.outDir, paths)).toEqual(paths.map(name));
    });

    describe('Process asks about the sources of the tracks it may take, in its one look', () => {
      // change: what was done to the Ready track's source while the program was open
      it.each([
        { change: 'replaced by other audio', analyses: 1 },
        { change: 'touched (the same audio)', analyses: 0 },
      ] as const)('a Ready track whose source was $change is planned again from an analysis of that file, on target', async ({ change, analyses }) => {
        const paths = await library(2);
        const before = find(paths[0]).analysis!.sourceFingerprint;
        if (change === 'replaced by other audio') await backend.replaceSource(paths[0]);
        else await backend.touchSource(paths[0]);
        const from = world.sent.length;
        await processAll();
        const { analysis, verification } = find(paths[0]);
        expect(stateOf(find(paths[0]))).toBe('Completed -');
        expect(analysis!.sourceFingerprint !== before, 'analysis of other content').toBe(analyses === 1);
        expect(verification).toMatchObject({ verificationStatus: 'Passed', sourceFingerprint: analysis!.sourceFingerprint });
        expect(Math.abs(verification!.targetDifferenceDb!)).toBeLessThanOrEqual(0.5);
        const { saveLibrarySessionText: _saves, resetCancelAnalysisFlag: _flag, ...sent } = sentSince(from, 'startJobSession');
        expect(sent).toEqual({
          lookAtPaths: { calls: 1, items: 2 },
          probeFile: { calls: 1, items: 1 },
          ...(analyses > 0 ? { analyzeTrack: { calls: analyses, items: analyses } } : {}),
          generateProcessingPlan: { calls: 1, items: 1 },
        });
      });

      it('a track whose source was deleted while the program was open says "File not found on disk" and is not in the batch', async () => {
        const paths = await library(2);
        await backend.deleteSource(paths[0]);
        const from = world.sent.length;
        await processAll();
        expect(find(paths[0])).toMatchObject({ stage: 'Failed', error: SOURCE_MISSING_TEXT, errorKind: 'SourceMissing' });
        expect(stateOf(find(paths[1]))).toBe('Completed -');
        const { saveLibrarySessionText: _saves, ...sent } = sentSince(from, 'startJobSession');
        expect(sent).toEqual({ lookAtPaths: { calls: 1, items: 2 } });
        expect(sentSince(from).startProcessingTrack).toEqual({ calls: 1, items: 1 });
      });

      it('a processed track whose output was deleted and whose source was replaced while the program was open is processed from a new analysis', async () => {
        const paths = await library(2);
        await processAll();
        await backend.deleteOutput(`${backend.outDir}/${name(paths[0])}`);
        await backend.replaceSource(paths[0]);
        const from = world.sent.length;
        await processAll();
        const { analysis, verification } = find(paths[0]);
        expect(stateOf(find(paths[0]))).toBe('Completed -');
        expect(verification).toMatchObject({ verificationStatus: 'Passed', sourceFingerprint: analysis!.sourceFingerprint });
        // Both sources and both outputs, in one look.
        expect(sentSince(from, 'startJobSession').lookAtPaths).toEqual({ calls: 1, items: 4 });
      });

      it('pressed while a focus look is under way and another waits: the waiting look asks about the sources too', async () => {
        const paths = await focusLookUnderWay(3);
        world.session.recheck();
        await backend.replaceSource(paths[1]);
        const from = world.sent.length;
        await processAll();
        expect(states()).toEqual(paths.map((p) => `${name(p)} Completed -`));
        expect(world.tracks().map((t) => t.verification?.sourceFingerprint)).toEqual(world.tracks().map((t) => t.analysis?.sourceFingerprint));
        expect(sentSince(from, 'startJobSession').lookAtPaths).toEqual({ calls: 1, items: 3 });
      });
    });

    it("at a batch's end finds an output deleted while the batch ran: that track is offered again without a focus", async () => {
      const [first, second] = await library(2);
      world.session.toggleOne(second);
      await processAll();
      expect(stateOf(find(first))).toBe('Completed -');
      world.session.toggleAll();
      world.session.toggleOne(first);
      await backend.slow({ processingMs: 1500 });
      void world.session.startProcessing();
      await backend.clock.until(() => find(second).stage === 'Processing', 'the second batch under way');
      await backend.deleteOutput(`${backend.outDir}/${name(first)}`);
      await backend.slow({ processingMs: 0 });
      await world.settle();
      expect(stateOf(find(second))).toBe('Completed -');
      world.session.toggleAll();
      expect(world.processButton()).toEqual({ count: 1, reason: '' });
      expect(find(first).plan?.destinationExists).toBe(false);
    });

    it('asked for once the close has begun sends nothing', async () => {
      // A file in the way of an output: a focus has something to look at.
      await backend.writeForeignFile(`${backend.outDir}/${name(files(2)[0])}`);
      await library(2);
      let from = 0;
      await backend.close(async () => {
        const closing = world.session.close();
        from = world.sent.length;
        world.session.recheck();
        await closing;
      });
      expect(world.sent.slice(from).map((command) => command.name).filter((command) => !command.startsWith('save'))).toEqual([]);
      world.end();
      await world.open();
      await world.settle();
    });
  });

  describe('what Process takes, decided once', () => {
    it('the batch, "Process (N)" and the note agree on a track whose output is in the way', async () => {
      const [first, second] = await library(2);
      await backend.writeForeignFile(`${backend.outDir}/${name(first)}`);
      await setTarget(-9);
      expect(world.processButton().count).toBe(1);
      expect(world.processNote()).toBe('1 output already exists in out: choose another destination, or process only the others');
      await processAll();
      expect(stateOf(find(second))).toBe('Completed -');
      expect(stateOf(find(first))).toBe('Ready -');
      expect(world.sent.filter((command) => command.name === 'startProcessingTrack')).toHaveLength(1);
    });

    it('the note names a missing source, not Retry, when the only track left has its source gone', async () => {
      const [track] = await library(1);
      await restart('close', () => backend.deleteSource(track));
      await world.settle();
      expect(stateOf(find(track))).toBe('Failed SourceMissing');
      expect(world.processButton()).toEqual({ count: 0, reason: FAILED_SOURCES_MISSING });
      expect(world.processNote()).toBe(FAILED_SOURCES_MISSING);
    });
  });

  describe('paths compared exactly', () => {
    it('"t.wav" beside "T.wav" are two tracks, and removing a root keeps a folder whose name differs in case', async () => {
      const paths = [`${backend.crateDir}/r0/t.wav`, `${backend.crateDir}/r0/T.wav`, `${backend.crateDir}/R0/t.wav`];
      await backend.writeSources(paths);
      await world.open();
      await world.settle();
      world.session.importPaths([world.root(0), `${backend.crateDir}/R0`]);
      await world.settle();
      expect(world.tracks().map((t) => t.id).sort()).toEqual([...paths].sort());
      world.session.removeRoot(`${backend.crateDir}/R0`);
      await world.settle();
      expect(world.tracks().map((t) => t.id).sort()).toEqual(paths.slice(0, 2).sort());
    });

    it('Retry All keeps the marks the user clears while it runs', async () => {
      const paths = files(3);
      await backend.writeSources(paths);
      await world.open();
      await backend.slow({ analysisMs: 60_000 });
      world.session.importPaths([world.root(0)]);
      await backend.clock.until(() => world.tracks().some((t) => t.stage === 'Analyzing'), 'the analyses under way');
      world.session.cancelImport();
      await backend.slow({ analysisMs: 300 });
      await world.settle();
      world.session.toggleAll();
      expect(world.tracks().every((t) => !t.selected)).toBe(true);
      const retries = world.session.retryAll();
      expect(world.tracks().every((t) => t.selected)).toBe(true);
      world.session.toggleAll();
      await world.finish(retries, 'the retries');
      await world.settle();
      expect(world.tracks().map((t) => `${name(t.id)} ${t.stage} ${t.selected}`)).toEqual(paths.map((p) => `${name(p)} Ready false`));
    });
  });
}, 120_000);

describe.skipIf(HOST !== null)('the library session on the host', () => {
  it.skip('needs CORVANTIS_HOST: scripts/web.sh host runs these cases against the headless host', () => undefined);
});

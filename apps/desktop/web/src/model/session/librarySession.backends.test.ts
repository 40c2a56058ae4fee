// Named cases of the library session where it meets the back end's timing and answers, each
// written once and run on the stand-in and on the real back end (the headless host, when
// scripts/web.sh host gives one): a batch ended midway into a new folder, a reload or a late
// start-up restore against newer work, restored tracks whose file is gone, and retries and
// reloads against what the user did meanwhile.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ALREADY_PROCESSED } from '../batchRunner';
import { backendKinds, HOST } from '../../test/sessionBackends';
import type { SessionBackend } from '../../test/sessionBackend';
import { crateFiles, World } from '../../test/sessionWorld';
import { isProcessable, SOURCE_MISSING_TEXT } from './trackStates';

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
      expect(find(cut)).toMatchObject({ stage: 'Failed', error: SOURCE_MISSING_TEXT });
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
        expect(find(paths[0])).toMatchObject({ stage: stage === 'Ready' ? 'Failed' : 'Completed', error: SOURCE_MISSING_TEXT });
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
}, 120_000);

describe.skipIf(HOST !== null)('the library session on the host', () => {
  it.skip('needs CORVANTIS_HOST: scripts/web.sh host runs these cases against the headless host', () => undefined);
});

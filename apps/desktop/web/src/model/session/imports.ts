// Everything that brings tracks into the library: the import queue and its job, the cancels
// (the whole import, or the paths of a removed root), and the saved roots an import remembers.
import type { AnalysisFlag } from '../analysisFlag';
import { failureText } from '../common';
import { latestPerFrame, pacedFrames } from '../frames';
import { createImportJob } from '../importJob';
import { createImportQueue, type ImportState } from '../importQueue';
import type { PlanManager } from './planManager';
import { ANALYSIS_CANCELLED_TEXT, importCancelled } from './trackStates';
import type { TrackItem } from '../trackItem';
import type { TrackListUpdate } from '../trackPatcher';
import { setPart, type LibraryStore } from './libraryState';
import type { LibrarySessionServices } from './services';

/** How often an import's track changes and counts reach the page while answers stream in. */
export const IMPORT_RENDER_INTERVAL_MS = 100;
export const IMPORT_REFUSED_DURING_BATCH = 'Tracks cannot be added while a batch is processing: add them once it has finished';

export interface ImportsOptions {
  store: LibraryStore;
  services: LibrarySessionServices;
  flag: AnalysisFlag;
  planManager: PlanManager;
  updateTracks: TrackListUpdate;
  /** Plans these tracks again with the current settings. */
  replan(ids: string[]): void;
  /** Tracks whose source was missing or unreadable that an import's discovery found again. */
  lookAgain(ids: string[]): void;
  setActivity(line: string): void;
  notify(message: string): void;
  isDisposed(): boolean;
}

export type Imports = ReturnType<typeof createImports>;

export function createImports(options: ImportsOptions) {
  const { store, services, flag } = options;
  const schedule = services.importSchedule ?? pacedFrames(IMPORT_RENDER_INTERVAL_MS);

  const rememberRoots = (roots: string[]) => {
    if (roots.length === 0) return;
    const stored = services.storage.readRootMusicFolders();
    const next = [...stored];
    for (const root of roots) if (!next.includes(root)) next.push(root);
    if (next.length !== stored.length) services.storage.writeRootMusicFolders(next);
    setPart(store, 'rootFolders', services.storage.readRootMusicFolders());
  };

  const job = createImportJob({
    resetCancelAnalysisFlag: flag.clear,
    discover: services.discover,
    analyzeTrack: services.analyzeTrack,
    planManager: options.planManager,
    isMounted: () => !options.isDisposed(),
    getTracks: () => store.get().tracks,
    updateTracks: options.updateTracks,
    replan: options.replan,
    rememberRoots,
    workerCount: services.storage.workerCount,
    onFoundAgain: options.lookAgain,
    onSkipped: (count) => {
      const line = `Skipped ${count} already loaded track(s)`;
      options.setActivity(line);
      options.notify(line);
    },
    schedule,
  });
  // The queue publishes on every progress message and settled track; the page shows the
  // newest counts a few times a second, in the same render as the track changes that came
  // meanwhile, and a new phase (a start, the end, a cancel) at once.
  const publish = latestPerFrame(
    (state: ImportState) => setPart(store, 'importState', state),
    (state, last) => state.phase !== last?.phase || state.busy !== last.busy,
    schedule,
  );
  const queue = createImportQueue(job, publish, { uuid: services.uuid });
  let holds = 0;

  const sweepUnsettled = (list: TrackItem[]) => list.map(importCancelled);

  return {
    queue,
    /** Starts an import of these paths, one batch after the others. */
    enqueue(paths: string[]): void {
      if (paths.length > 0) void queue.enqueue(paths);
    },
    /** Goes on with the import of these files, which an earlier run's end cut short. */
    resume(paths: string[]): void {
      if (paths.length > 0) void queue.enqueue(paths, { resumed: true });
    },
    /** The user's cancel: every unsettled track is cancelled. */
    cancel(): void {
      queue.cancel();
      void flag.raise();
      options.updateTracks(sweepUnsettled);
      options.setActivity(ANALYSIS_CANCELLED_TEXT);
    },
    /** Stops the queue and the back end's analyses (the library is being cleared). */
    stop(): void {
      queue.cancel();
      void flag.raise();
    },
    /**
     * Holds the queue (while the saved library is read): the running batch stops and waits to
     * run again, and the back end's analyses it started are stopped before that run clears the
     * flag for its own. Holds nest; the queue runs again once each has been let go.
     */
    hold(): void {
      holds += 1;
      if (holds === 1 && queue.pause()) void flag.raise();
    },
    letGo(): void {
      holds = Math.max(0, holds - 1);
      if (holds === 0) queue.resume();
    },
    /**
     * Stops only the import of the paths `isDropped` picks; the others go on. When the running
     * batch stops, the back end's analyses are stopped before the rest of it runs again.
     */
    stopPaths(isDropped: (path: string) => boolean): void {
      queue.cancelPaths(isDropped, () => void flag.raise());
    },
    loadDemoFixtures: async (enqueue: (paths: string[]) => void) => {
      try {
        enqueue(await services.resolveDemoFixtures());
      } catch (error) {
        options.setActivity(`Could not load test fixtures: ${failureText(error)}`);
      }
    },
    rememberRoots,
  };
}

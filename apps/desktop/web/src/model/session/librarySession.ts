// The library's one owner: the track list, the saved library and its one lane of writes, the
// restore, the import queue, the plans, the batch and the closing save. It lives as long as the
// page (not as long as a view: a reload of the interface keeps it), the views read its state
// and send it the user's intents, and every rule about the order of things is kept here.
import { createAnalysisFlag } from '../analysisFlag';
import { isPathInRoot, rootDisplayName } from '../roots';
import type { TrackItem } from '../trackItem';
import type { TrackListUpdate } from '../trackPatcher';
import { createBatch } from './batch';
import { createImports, IMPORT_REFUSED_DURING_BATCH } from './imports';
import { createLibraryStore, initialLibraryState, setPart, type LibraryState } from './libraryState';
import { createRechecks } from './rechecks';
import { pathsToImportAgain } from './restoredTracks';
import { createRetries } from './retries';
import { createSavedLibrary } from './savedLibrary';
import type { LibrarySessionServices } from './services';
import { createSettings, type SettingsChange } from './settings';

export type LibrarySession = ReturnType<typeof createLibrarySession>;

export function createLibrarySession(services: LibrarySessionServices) {
  const { storage } = services;
  let disposed = false;
  // The page is ending (its window closes, it unloads): no work starts any more.
  let ending = false;
  let destinationChosen = storage.hasStoredDestination();
  let reloading: Promise<void> | null = null;
  const noticeListeners = new Set<(message: string) => void>();
  const notify = (message: string) => noticeListeners.forEach((listener) => listener(message));

  const store = createLibraryStore(initialLibraryState({ ...storage.initialSettings(), revision: 1 }, storage.readRootMusicFolders()));
  const updateTracks: TrackListUpdate = (change) =>
    store.update((state) => {
      const tracks = change(state.tracks);
      return tracks === state.tracks ? state : { ...state, tracks };
    });
  const getTracks = () => store.get().tracks;
  const setActivity = (line: string) => setPart(store, 'activity', line);
  const isDisposed = () => disposed || ending;
  const flag = createAnalysisFlag(services);
  const isBatchActive = () => batch.isActive();

  const plans = createSettings({ store, services, updateTracks, isBatchActive });
  const retries = createRetries({
    manager: plans.manager,
    services,
    flag,
    getTracks,
    updateTracks,
    replan: plans.replan,
    isBatchActive,
    notify,
  });
  const rechecks = createRechecks({
    manager: plans.manager,
    services,
    flag,
    getTracks,
    updateTracks,
    replanTracks: plans.replanTracks,
    workerCount: services.storage.workerCount,
    setLooking: (ids) => setPart(store, 'looking', ids),
    isEnding: isDisposed,
    schedule: services.schedule,
  });
  const lookAgain = (ids: string[]) => {
    const chosen = new Set(ids);
    void rechecks.lookAt(getTracks().filter((track) => chosen.has(track.id)));
  };
  const imports = createImports({
    store,
    services,
    flag,
    planManager: plans.manager,
    updateTracks,
    replan: plans.replan,
    lookAgain,
    setActivity,
    notify,
    isDisposed,
  });
  const saved = createSavedLibrary({
    store,
    commands: services,
    updateTracks,
    onSaveFailed: notify,
    // Restored plans were made in an earlier run, at settings this run may not have: every
    // restored track the list took is planned again, those whose import was cut short are
    // imported again where they are (unless an import asked for already reaches them), and the
    // processed ones that came back without their analysis are looked at.
    onAdopted: (taken: TrackItem[]) => {
      void plans.replanTracks(taken);
      void rechecks.lookAt(taken);
      imports.resume(pathsToImportAgain(taken, imports.queue.pendingPaths()));
    },
  });
  // The window regained the focus while a batch or plans were under way: the disk is looked at
  // again once they are done (`recheck`). A batch that ran looks once it has ended in any case:
  // an output deleted meanwhile no longer counts as done.
  let recheckDue = false;
  const batch = createBatch({
    store,
    services,
    manager: plans.manager,
    updateTracks,
    isImportBusy: () => imports.queue.isBusy(),
    isPlanning: plans.isPlanning,
    recheck: () => rechecks.recheck({ sources: true }),
    onEnded: (ran) => {
      if (ran || recheckDue) recheck();
    },
    saveNow: saved.saveNow,
    setActivity,
    notify,
    isDisposed,
  });

  function recheck(): void {
    if (isDisposed()) return;
    if (isBatchActive()) {
      recheckDue = true;
      return;
    }
    if (plans.isPlanning()) {
      recheckDue = true;
      void plans.whenPlanned().then(() => {
        if (recheckDue && !isBatchActive()) recheck();
      });
      return;
    }
    recheckDue = false;
    void rechecks.recheck();
  }

  /** Stores the newest list, the batch's answers that came in included. */
  const closingSave = (): Promise<void> => {
    batch.applyAnswers();
    return saved.closingSave();
  };

  const importPaths = (paths: string[]) => {
    if (paths.length === 0) return;
    if (isBatchActive()) notify(IMPORT_REFUSED_DURING_BATCH);
    else imports.enqueue(paths);
  };
  const changeTracks = (change: (list: TrackItem[]) => TrackItem[]) => {
    if (!isBatchActive()) updateTracks(change);
  };

  return {
    getState: (): LibraryState => store.get(),
    /** The plan settings' keeper, for what the views derive from the list (read only). */
    planManager: plans.manager,
    subscribe: store.subscribe,
    /** Messages the user must see for a moment (toasts). */
    onNotice(listener: (message: string) => void): () => void {
      noticeListeners.add(listener);
      return () => noticeListeners.delete(listener);
    },

    /**
     * Restores the saved library and takes the system's default destination. Imports asked
     * for meanwhile wait for the restore: they then find the restored tracks in the library.
     * The back end is told the destination the page keeps, where an earlier run may have left
     * temporary files.
     */
    start(): void {
      imports.hold();
      void saved.restore().finally(() => imports.letGo());
      services
        .getDefaultOutputDir(destinationChosen ? plans.manager.getSettings().destinationDir : undefined)
        .then((folder) => {
          if (disposed || destinationChosen || typeof folder !== 'string' || folder === '') return;
          plans.applyDefaultDestination(folder);
        })
        .catch((error: unknown) => console.error('Failed to resolve OS default output directory:', error));
    },
    /**
     * The interface is drawn afresh (after a fault): the import stops where it is, the newest
     * list is stored, and only then is the library restored from what was stored; the stopped
     * import goes on after.
     */
    reload(): Promise<void> {
      // One reload at a time: a second request while one is under way is that one.
      reloading ??= (async () => {
        imports.hold();
        try {
          await closingSave();
          if (!disposed) await saved.restore({ reload: true });
        } finally {
          imports.letGo();
          reloading = null;
        }
      })();
      return reloading;
    },
    /**
     * The page ends (its window closes, or it unloads): no work starts any more, no restore is
     * taken in, and the newest list is stored, the last of the page's saves.
     */
    close(): Promise<void> {
      ending = true;
      // A restore that answers now comes too late: what the page stores is what it held.
      saved.dropReads();
      return closingSave().finally(() => saved.seal());
    },
    saveAtOnce: saved.saveAtOnce,
    /** The list is stored as shown (or was never changed, or cannot be stored until the library loads). */
    isSaved: () => saved.isSaved() || store.get().restore.phase !== 'loaded',
    retryRestore: saved.retryRestore,
    startNewLibrary: saved.startNewLibrary,
    isBatchActive,
    dispose(): void {
      disposed = true;
      imports.queue.dispose();
      saved.dispose();
      noticeListeners.clear();
    },

    toggleOne(id: string): void {
      changeTracks((list) => list.map((t) => (t.id === id ? { ...t, selected: !t.selected } : t)));
    },
    toggleRange(ids: string[], selected: boolean): void {
      if (ids.length === 0) return;
      const chosen = new Set(ids);
      changeTracks((list) => list.map((t) => (chosen.has(t.id) ? { ...t, selected } : t)));
    },
    toggleAll(): void {
      changeTracks((list) => {
        const allSelected = list.length > 0 && list.every((t) => t.selected);
        return list.map((t) => ({ ...t, selected: !allSelected }));
      });
    },
    /** Answers whether the track went (a running batch keeps the library as it is). */
    removeTrack(id: string): boolean {
      if (isBatchActive()) return false;
      updateTracks((list) => list.filter((t) => t.id !== id));
      saved.removeTrack(id);
      return true;
    },
    clear(): boolean {
      if (isBatchActive()) return false;
      imports.stop();
      saved.clear();
      updateTracks(() => []);
      setActivity('Library cleared');
      return true;
    },

    addRoot(path: string): void {
      if (path.trim() === '') return;
      imports.rememberRoots([path]);
    },
    /** Forgets a saved root and the tracks from it; the other roots' imports go on. */
    removeRoot(root: string): boolean {
      if (isBatchActive()) return false;
      storage.writeRootMusicFolders(storage.readRootMusicFolders().filter((entry) => entry !== root));
      setPart(store, 'rootFolders', storage.readRootMusicFolders());
      imports.stopPaths((path) => isPathInRoot(path, root));
      const inRoot = (track: TrackItem) => isPathInRoot(track.source.path, root);
      updateTracks((list) => list.filter((track) => !inRoot(track)));
      saved.keepOut(inRoot);
      setActivity(`Removed root: ${rootDisplayName(root)}`);
      return true;
    },

    importPaths,
    cancelImport: imports.cancel,
    loadDemoFixtures: () => (isBatchActive() ? Promise.resolve() : imports.loadDemoFixtures(importPaths)),
    setActivity,

    changeSettings: plans.changeSettings,
    setDestination(value: string): void {
      const folder = value.trim();
      if (isBatchActive() || folder === '') return;
      destinationChosen = true;
      storage.writeDestinationDir(folder);
      plans.changeSettings({ destinationDir: folder });
    },
    retryTrack: retries.retryTrack,
    retryAll: retries.retryAll,
    /**
     * The window has the focus again: sources that came back are planned again, and outputs
     * deleted meanwhile no longer hold tracks back nor count as done (once a batch or plans
     * under way are done).
     */
    recheck,

    startProcessing: batch.start,
    cancelProcessing: batch.cancel,
  };
}

export type { SettingsChange };

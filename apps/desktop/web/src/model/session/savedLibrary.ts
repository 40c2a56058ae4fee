// The saved library: restored at start (and again when the interface reloads), saved after
// changes, and the removals, clears and copies the user asks for, all through the saver's one
// lane, so the back end receives them in the order they were made.
import { failureText } from '../common';
import { createSessionSaver } from '../sessionSaver';
import type { TrackItem } from '../trackItem';
import type { TrackListUpdate } from '../trackPatcher';
import { setPart, type LibraryStore, type RestoreStatus } from './libraryState';
import { createRestoreRead, mergeRestored, type RestoreRead } from './restoredTracks';
import type { SavedLibraryCommands } from './services';

export const SESSION_SAVE_DELAY_MS = 500;
/** A list that keeps changing is still saved this long after its first unsaved change. */
export const SESSION_SAVE_MAX_WAIT_MS = 2000;
export const SAVE_FAILED_PREFIX = 'The library could not be saved: ';
export const UNREADABLE_SAVED_LIBRARY = 'The saved library came back in an unreadable form';

export interface SavedLibraryOptions {
  store: LibraryStore;
  commands: SavedLibraryCommands;
  updateTracks: TrackListUpdate;
  /** The restored copies the list took, once a restore has answered (`mergeRestored`). */
  onAdopted(taken: TrackItem[]): void;
  /** A save that did not reach the disk. */
  onSaveFailed(message: string): void;
}

export interface SavedLibrary {
  /** Asks for the saved library; its tracks join the list. Resolves once it has answered. */
  restore(options?: { reload?: boolean }): Promise<void>;
  retryRestore(): void;
  /** Keeps a copy of the stored rows, then saves the page's list in their place. */
  startNewLibrary(): void;
  /** Forgets one track in the back end, after the saves asked for before. */
  removeTrack(id: string): void;
  /**
   * The user took these tracks out of the library while a restore is under way: its answer
   * does not bring them back.
   */
  keepOut(removed: (track: TrackItem) => boolean): void;
  /** Forgets every track; a library that could not be restored stays stored as it is. */
  clear(): void;
  /** Resolves once the newest list (or a newer one) has been answered by the back end. */
  closingSave(): Promise<void>;
  /** Saves the newest list now (a batch has ended). */
  saveNow(): void;
  /** The newest list in one step, when it is not stored yet (the page unloads). */
  saveAtOnce(): void;
  /** The list is stored already, or was never changed. */
  isSaved(): boolean;
  /** The page ends: a read of the saved library still out is not taken any more. */
  dropReads(): void;
  /** The page's last save is done: nothing is saved after it. */
  seal(): void;
  dispose(): void;
}

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export function createSavedLibrary(options: SavedLibraryOptions): SavedLibrary {
  const { store, commands, updateTracks } = options;
  const tracks = () => store.get().tracks;
  // The list the session started with: nothing of it needs saving.
  const untouched = tracks();
  let loaded = false;
  let restoreFailed = false;
  let clearedDuringRestore = false;
  let disposed = false;
  let sealed = false;
  // The read whose answer is awaited; an older one's answer is not wanted.
  let restoring: RestoreRead | null = null;
  let saveTimer: ReturnType<typeof setTimeout> | undefined;
  let unsavedSince: number | null = null;

  const saver = createSessionSaver({
    write: commands.writeList,
    send: commands.saveLibrarySessionText,
    onError: (error) => {
      console.error('Failed to persist library session:', error);
      options.onSaveFailed(SAVE_FAILED_PREFIX + failureText(error));
    },
  });
  const setRestore = (status: RestoreStatus) => setPart(store, 'restore', status);
  const markBusy = () => {
    const status = store.get().restore;
    if (status.phase === 'failed') setRestore({ ...status, busy: true });
  };
  const isSaved = () => tracks() === untouched || tracks() === saver.stored();
  const stopTimer = () => {
    clearTimeout(saveTimer);
    saveTimer = undefined;
    unsavedSince = null;
  };
  // Nothing is saved before the saved library has loaded (or the user cleared the library or
  // started a new one): a list written before that would replace the stored library.
  const persist = () => {
    if (loaded && !disposed && !sealed) saver.save(tracks());
  };

  // Save 500 ms after the last change, and no later than 2 s after the first unsaved one, so
  // that a list that keeps changing (an import, a batch) is saved while the work runs.
  const scheduleSave = () => {
    if (!loaded || disposed || sealed) return;
    clearTimeout(saveTimer);
    const now = Date.now();
    const since = unsavedSince ?? now;
    unsavedSince = since;
    const delay = Math.max(0, Math.min(SESSION_SAVE_DELAY_MS, since + SESSION_SAVE_MAX_WAIT_MS - now));
    saveTimer = setTimeout(() => {
      saveTimer = undefined;
      unsavedSince = null;
      persist();
    }, delay);
  };
  let lastList = tracks();
  const unsubscribe = store.subscribe(() => {
    const list = tracks();
    if (list === lastList) return;
    lastList = list;
    scheduleSave();
  });

  const adopt = (read: RestoreRead) => (saved: unknown) => {
    if (disposed || clearedDuringRestore || read !== restoring) return;
    if (!Array.isArray(saved)) throw new Error(UNREADABLE_SAVED_LIBRARY);
    restoring = null;
    loaded = true;
    restoreFailed = false;
    setRestore({ phase: 'loaded' });
    let taken: TrackItem[] = [];
    updateTracks((list) => {
      const merged = mergeRestored(saved as TrackItem[], list, read);
      taken = merged.taken;
      return merged.tracks;
    });
    // The stored rows may differ from the list: they hold tracks removed meanwhile, or lack
    // some, or the restore itself changed what it read, or the list changed before it loaded.
    if (tracks() !== untouched || (saved as TrackItem[]).length > 0) scheduleSave();
    options.onAdopted(taken);
  };

  const restore = ({ reload = false } = {}) => {
    // Only a list that was stored can be read back in its place; before that, what came in
    // meanwhile joins the answer.
    reload = reload && loaded;
    const read = createRestoreRead(null);
    // A read that takes the place of one still out keeps what the user removed meanwhile.
    if (restoring) read.removed.push(...restoring.removed);
    restoring = read;
    // Read once every write asked for before has been answered; the writes asked for later do
    // not wait for the read. What was stored by then is what the read is known to hold.
    return saver
      .after(async () => undefined)
      .then(() => {
        if (reload) read.base = createRestoreRead(saver.stored() ?? []).base;
        return commands.getSavedLibrarySession();
      })
      .then(adopt(read))
      .catch((error: unknown) => {
        console.error('Failed to load saved library session:', error);
        if (disposed || clearedDuringRestore || read !== restoring) return;
        restoring = null;
        // The list of a reload is the one just saved: it stays, and so does saving it.
        if (reload && loaded) return;
        restoreFailed = true;
        setRestore({ phase: 'failed', error: failureText(error), busy: false });
      });
  };

  return {
    restore,
    retryRestore() {
      markBusy();
      void restore();
    },
    startNewLibrary() {
      markBusy();
      saver
        .after(() => commands.keepLibrarySessionCopy())
        .then(() => {
          if (disposed || loaded) return;
          loaded = true;
          restoring = null;
          setRestore({ phase: 'loaded' });
          persist();
        })
        .catch((error: unknown) => {
          if (!disposed) setRestore({ phase: 'failed', error: failureText(error), busy: false });
        });
    },
    keepOut(removed) {
      restoring?.removed.push(removed);
    },
    removeTrack(id) {
      restoring?.removed.push((track) => track.id === id);
      if (!loaded) return;
      saver.after(() => commands.removeLibraryTrack(id)).catch((error: unknown) => {
        console.error('Failed to remove track from library session:', error);
      });
    },
    clear() {
      // A stored library that could not be restored stays as it is: only the page's list goes.
      if (!loaded && restoreFailed) return;
      if (!loaded) {
        clearedDuringRestore = true;
        setRestore({ phase: 'loaded' });
      }
      loaded = true;
      saver.after(() => commands.clearLibrarySession()).catch((error: unknown) => {
        console.error('Failed to clear library session:', error);
      });
    },
    async closingSave() {
      for (;;) {
        const list = tracks();
        if (!loaded || isSaved()) return;
        stopTimer();
        await saver.flush(list);
        // Answers the back end sent before the save's own (an import's last tracks) may arrive
        // with it and change the list only in the turns that follow: they are stored too.
        await nextTurn();
        if (tracks() === list) return;
      }
    },
    saveNow() {
      stopTimer();
      persist();
    },
    saveAtOnce() {
      // A last resort: the page may not live through another turn, so the list goes in one step.
      if (!loaded || sealed || isSaved()) return;
      stopTimer();
      saver.cancel();
      commands.saveLibrarySession(tracks()).catch(() => undefined);
    },
    isSaved,
    dropReads() {
      restoring = null;
    },
    seal() {
      sealed = true;
      stopTimer();
    },
    dispose() {
      disposed = true;
      stopTimer();
      unsubscribe();
    },
  };
}


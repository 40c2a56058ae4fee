// The saved library: restored at start (and again when the interface reloads), saved after
// changes, and the removals, clears and copies the user asks for, all through the saver's one
// lane, so the back end receives them in the order they were made.
import { failureText, trackKey } from '../common';
import { adoptSavedTracks } from '../planManager';
import { createSessionSaver } from '../sessionSaver';
import type { TrackItem } from '../trackItem';
import type { TrackListUpdate } from '../trackPatcher';
import { setPart, type LibraryStore, type RestoreStatus } from './libraryState';
import type { SavedLibraryCommands } from './services';

export const SESSION_SAVE_DELAY_MS = 500;
/** A list that keeps changing is still saved this long after its first unsaved change. */
export const SESSION_SAVE_MAX_WAIT_MS = 2000;
export const SAVE_FAILED_PREFIX = 'The library could not be saved: ';
export const UNREADABLE_SAVED_LIBRARY = 'The saved library came back in an unreadable form';

/**
 * The restored tracks first, then the tracks that came into the library while the restore
 * was under way (a drop, an early import) and are not among them.
 */
export function joinRestored(restored: TrackItem[], current: TrackItem[]): TrackItem[] {
  if (current.length === 0) return restored;
  const keys = new Set(restored.map((track) => trackKey(track.id)));
  return [...restored, ...current.filter((track) => !keys.has(trackKey(track.id)))];
}

export interface SavedLibraryOptions {
  store: LibraryStore;
  commands: SavedLibraryCommands;
  updateTracks: TrackListUpdate;
  /** The saved tracks, as they joined the library, once a restore has answered. */
  onAdopted(restored: TrackItem[]): void;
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
  dispose(): void;
}

export function createSavedLibrary(options: SavedLibraryOptions): SavedLibrary {
  const { store, commands, updateTracks } = options;
  const tracks = () => store.get().tracks;
  // The list the session started with: nothing of it needs saving.
  const untouched = tracks();
  let loaded = false;
  let restoreFailed = false;
  let clearedDuringRestore = false;
  let disposed = false;
  // The restore whose answer is awaited; an older one's answer is not wanted.
  let restoring: object | null = null;
  // What the user removed while it was awaited.
  let keptOut: Array<(track: TrackItem) => boolean> = [];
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
    if (loaded && !disposed) saver.save(tracks());
  };

  // Save 500 ms after the last change, and no later than 2 s after the first unsaved one, so
  // that a list that keeps changing (an import, a batch) is saved while the work runs.
  const scheduleSave = () => {
    if (!loaded || disposed) return;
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

  const adopt = (token: object, reload: boolean) => (saved: unknown) => {
    if (disposed || clearedDuringRestore || token !== restoring) return;
    if (!Array.isArray(saved)) throw new Error(UNREADABLE_SAVED_LIBRARY);
    restoring = null;
    const removed = keptOut;
    keptOut = [];
    const adopted = adoptSavedTracks(saved as TrackItem[]);
    const restored = adopted.filter((track) => !removed.some((gone) => gone(track)));
    loaded = true;
    restoreFailed = false;
    setRestore({ phase: 'loaded' });
    // A reload's answer is the list just stored, read afresh: it takes the place of the tracks
    // that have not changed since that save; a track changed or added since keeps its change.
    if (reload) updateTracks((list) => rereadStored(restored, list, saver.stored() ?? []));
    else if (restored.length > 0) updateTracks((list) => joinRestored(restored, list));
    // The stored rows differ from the list: they hold tracks removed meanwhile, or lack some.
    if (tracks().length > 0 || restored.length < adopted.length) scheduleSave();
    options.onAdopted(restored);
  };

  const restore = ({ reload = false } = {}) => {
    // Only a list that was stored can be read back in its place; before that, what came in
    // meanwhile joins the answer.
    reload = reload && loaded;
    const token = {};
    restoring = token;
    // Read once every write asked for before has been answered; the writes asked for later do
    // not wait for the read.
    return saver
      .after(async () => undefined)
      .then(() => commands.getSavedLibrarySession())
      .then(adopt(token, reload))
      .catch((error: unknown) => {
        console.error('Failed to load saved library session:', error);
        if (disposed || clearedDuringRestore || token !== restoring) return;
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
      if (restoring !== null) keptOut.push(removed);
    },
    removeTrack(id) {
      if (restoring !== null) keptOut.push((track) => track.id === id);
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
        if (tracks() === list) return;
      }
    },
    saveNow() {
      stopTimer();
      persist();
    },
    saveAtOnce() {
      // A last resort: the page may not live through another turn, so the list goes in one step.
      if (!loaded || isSaved()) return;
      stopTimer();
      saver.cancel();
      commands.saveLibrarySession(tracks()).catch(() => undefined);
    },
    isSaved,
    dispose() {
      disposed = true;
      stopTimer();
      unsubscribe();
    },
  };
}

/**
 * The list with each track that is as `stored` holds it replaced by its copy read back
 * (`restored`; gone when the read has none); a track changed or added since the save, or one a
 * batch still renders, stays as the list has it. The list's order is kept.
 */
function rereadStored(restored: TrackItem[], current: TrackItem[], stored: readonly TrackItem[]): TrackItem[] {
  const read = new Map(restored.map((track) => [track.id, track]));
  const saved = new Map(stored.map((track) => [track.id, track]));
  const next: TrackItem[] = [];
  for (const track of current) {
    if (saved.get(track.id) !== track || track.stage === 'Processing') next.push(track);
    else if (read.has(track.id)) next.push(read.get(track.id)!);
  }
  return next;
}

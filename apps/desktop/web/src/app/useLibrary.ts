import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type MutableRefObject } from 'react';
import {
  cancelAnalysis,
  clearLibrarySession,
  getSavedLibrarySession,
  removeLibraryTrack,
  saveLibrarySession,
  saveLibrarySessionText,
  setClosingSave,
} from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { stringifyListInSlices } from '../bridge/jsonSlices';
import { adoptSavedTracks } from '../model/planManager';
import { createSessionSaver } from '../model/sessionSaver';
import type { TrackItem } from '../model/trackItem';
import { createTrackStore, type TrackListChange } from '../model/trackStore';

export const SESSION_SAVE_DELAY_MS = 500;
/** A list that keeps changing is still saved this long after its first unsaved change. */
export const SESSION_SAVE_MAX_WAIT_MS = 2000;
export const SAVE_FAILED_PREFIX = 'The library could not be saved: ';
export const LEAVE_WHILE_PROCESSING_TEXT =
  'A Corvantis audio processing job is actively running. Leaving now will cancel processing.';

export interface LibraryOptions {
  mountedRef: MutableRefObject<boolean>;
  /** True while a batch processes: leaving the page asks first. */
  processingRef: MutableRefObject<boolean>;
  /** True from the click that starts a batch until it has ended: the list operations then do nothing. */
  isBatchActive: () => boolean;
  setRecentActivity: (line: string) => void;
  /** Stops the import queue (clearing the library cancels any import). */
  cancelImportQueue: () => void;
  /** Shows a failure the user must know of (a save that did not reach the disk). */
  showFailure?: (message: string) => void;
}

/**
 * The library's track list: restored at start, saved after changes, and the operations
 * the views ask for. The list lives in one store; every update is a function of its newest
 * list, and a render only reads it.
 */
export function useLibrary({
  mountedRef,
  processingRef,
  isBatchActive,
  setRecentActivity,
  cancelImportQueue,
  showFailure,
}: LibraryOptions) {
  const [store] = useState(() => createTrackStore());
  const tracks = useSyncExternalStore(store.subscribe, store.get);
  const getTracks = store.get;
  const sessionLoadedRef = useRef(false);
  const saveTimerRef = useRef<number | undefined>(undefined);
  // When the oldest change not yet handed to the saver was made; null when there is none.
  const unsavedSinceRef = useRef<number | null>(null);
  // The list the page started with: nothing of it needs saving.
  const [untouchedList] = useState(() => store.get());
  const showFailureRef = useRef(showFailure);
  showFailureRef.current = showFailure;
  const [inspectedId, setInspectedId] = useState<string | null>(null);
  const [waveformTrackId, setWaveformTrackId] = useState<string | null>(null);
  const [clearConfirmOpen, setClearConfirmOpen] = useState(false);

  const updateTracks = useCallback((change: TrackListChange) => store.update(change), [store]);

  // A whole library is written to text a slice at a time and saved one save after another.
  const [saver] = useState(() =>
    createSessionSaver({
      write: (list, signal) => stringifyListInSlices(list, { signal }),
      send: saveLibrarySessionText,
      onError: (error) => {
        console.error('Failed to persist library session:', error);
        showFailureRef.current?.(SAVE_FAILED_PREFIX + errorText(error));
      },
    }),
  );
  const persist = useCallback((list: TrackItem[]) => saver.save(list), [saver]);

  // An empty list before the saved session has answered is not the user's library:
  // writing it would replace the stored session with nothing.
  const mayPersist = (list: TrackItem[]) => sessionLoadedRef.current || list.length > 0;
  // Stored already, or never changed: nothing to save.
  const isSaved = (list: TrackItem[]) => list === untouchedList || list === saver.stored();

  // Restore the saved session once; tracks an import added meanwhile win.
  useEffect(() => {
    getSavedLibrarySession()
      .then((saved) => {
        if (!mountedRef.current) return;
        sessionLoadedRef.current = true;
        if (Array.isArray(saved) && saved.length > 0 && getTracks().length === 0) {
          updateTracks(() => adoptSavedTracks(saved as TrackItem[]));
          performance.mark('saved library adopted');
        }
      })
      .catch((error: unknown) => {
        console.error('Failed to load saved library session:', error);
        sessionLoadedRef.current = true;
      });
  }, [getTracks, mountedRef, updateTracks]);

  // Save 500 ms after the last change, and no later than 2 s after the first unsaved one, so
  // that a list that keeps changing (an import, a batch) is saved while the work runs.
  useEffect(() => {
    if (!mayPersist(tracks)) return;
    window.clearTimeout(saveTimerRef.current);
    const now = Date.now();
    const since = unsavedSinceRef.current ?? now;
    unsavedSinceRef.current = since;
    const delay = Math.max(0, Math.min(SESSION_SAVE_DELAY_MS, since + SESSION_SAVE_MAX_WAIT_MS - now));
    saveTimerRef.current = window.setTimeout(() => {
      saveTimerRef.current = undefined;
      unsavedSinceRef.current = null;
      persist(getTracks());
    }, delay);
  }, [tracks, persist, getTracks]);

  // The last save before the page goes (the shell waits for it when the window closes or the
  // page reloads): resolves once the newest list is stored; a change made meanwhile is saved too.
  const saveBeforeClosing = useCallback(async () => {
    for (;;) {
      const list = getTracks();
      if (!mayPersist(list) || isSaved(list)) return;
      window.clearTimeout(saveTimerRef.current);
      saveTimerRef.current = undefined;
      unsavedSinceRef.current = null;
      await saver.flush(list);
      if (getTracks() === list) return;
    }
  }, [getTracks, saver]);

  // Kept when the library goes away (the error boundary took over): its last save is still
  // waited for. A library mounted afresh registers its own.
  useEffect(() => setClosingSave(saveBeforeClosing), [saveBeforeClosing]);

  // Going away (the error boundary took over): a change not yet saved is saved now, and a save
  // on its way goes on.
  useEffect(
    () => () => {
      const pending = saveTimerRef.current !== undefined;
      window.clearTimeout(saveTimerRef.current);
      saveTimerRef.current = undefined;
      unsavedSinceRef.current = null;
      if (pending) saver.save(getTracks());
    },
    [getTracks, saver],
  );

  const saveNow = useCallback(
    (list: TrackItem[]) => {
      window.clearTimeout(saveTimerRef.current);
      saveTimerRef.current = undefined;
      unsavedSinceRef.current = null;
      persist(list);
    },
    [persist],
  );

  // Save at once before the page goes away; ask first while a batch runs.
  useEffect(() => {
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      const list = getTracks();
      // A last resort: the shell has the newest list stored before the page unloads. Should it
      // not have been, the page may not live through another turn: the list goes out in one step.
      if (mayPersist(list) && !isSaved(list)) {
        saver.cancel();
        saveLibrarySession(list).catch(() => undefined);
      }
      if (processingRef.current) {
        event.preventDefault();
        event.returnValue = LEAVE_WHILE_PROCESSING_TEXT;
        return LEAVE_WHILE_PROCESSING_TEXT;
      }
      return undefined;
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    return () => window.removeEventListener('beforeunload', onBeforeUnload);
  }, [getTracks, processingRef, saver]);

  const toggleOne = useCallback(
    (id: string) => {
      if (isBatchActive()) return;
      updateTracks((list) => list.map((t) => (t.id === id ? { ...t, selected: !t.selected } : t)));
    },
    [isBatchActive, updateTracks],
  );

  const toggleRange = useCallback(
    (ids: string[], selected: boolean) => {
      if (isBatchActive() || ids.length === 0) return;
      const chosen = new Set(ids);
      updateTracks((list) => list.map((t) => (chosen.has(t.id) ? { ...t, selected } : t)));
    },
    [isBatchActive, updateTracks],
  );

  const toggleAll = useCallback(() => {
    if (isBatchActive()) return;
    updateTracks((list) => {
      const allSelected = list.length > 0 && list.every((t) => t.selected);
      return list.map((t) => ({ ...t, selected: !allSelected }));
    });
  }, [isBatchActive, updateTracks]);

  // Moving through the table with the keyboard keeps the focus there; a click or Enter
  // lets the inspector take it.
  const [inspectorTakesFocus, setInspectorTakesFocus] = useState(true);
  const selectTrack = useCallback((id: string, options: { keepFocus?: boolean } = {}) => {
    setInspectedId(id);
    setWaveformTrackId(id);
    setInspectorTakesFocus(options.keepFocus !== true);
  }, []);

  const removeTrack = useCallback(
    (id: string) => {
      if (isBatchActive()) return;
      removeLibraryTrack(id).catch((error: unknown) => {
        console.error('Failed to remove track from library session:', error);
      });
      updateTracks((list) => list.filter((t) => t.id !== id));
      setInspectedId((current) => (current === id ? null : current));
      setWaveformTrackId((current) => (current === id ? null : current));
    },
    [isBatchActive, updateTracks],
  );

  const openClearConfirm = useCallback(() => {
    if (!isBatchActive()) setClearConfirmOpen(true);
  }, [isBatchActive]);

  const clearLibrary = useCallback(() => {
    if (isBatchActive()) return;
    cancelImportQueue();
    cancelAnalysis().catch((error: unknown) => console.error('Failed to invoke cancel_analysis:', error));
    sessionLoadedRef.current = true;
    clearLibrarySession().catch((error: unknown) => {
      console.error('Failed to clear library session:', error);
    });
    updateTracks(() => []);
    setInspectedId(null);
    setWaveformTrackId(null);
    setClearConfirmOpen(false);
    setRecentActivity('Library cleared');
  }, [cancelImportQueue, isBatchActive, setRecentActivity, updateTracks]);

  return {
    tracks,
    updateTracks,
    getTracks,
    sessionLoadedRef,
    saveNow,
    inspectedId,
    setInspectedId,
    waveformTrackId,
    setWaveformTrackId,
    selectTrack,
    inspectorTakesFocus,
    toggleOne,
    toggleRange,
    toggleAll,
    removeTrack,
    clearConfirmOpen,
    openClearConfirm,
    closeClearConfirm: useCallback(() => setClearConfirmOpen(false), []),
    clearLibrary,
  };
}

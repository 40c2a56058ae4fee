import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type MutableRefObject } from 'react';
import {
  cancelAnalysis,
  clearLibrarySession,
  getSavedLibrarySession,
  keepLibrarySessionCopy,
  removeLibraryTrack,
  saveLibrarySession,
  saveLibrarySessionText,
  setClosingSave,
} from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { keptElementTexts, stringifyListInSlices } from '../bridge/jsonSlices';
import { trackKey } from '../model/common';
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
  /** The saved tracks, as they joined the library, once the restore has answered. */
  onRestored?: (restored: TrackItem[]) => void;
}

/** Where the restore of the saved session stands; saving waits until it has loaded. */
export type RestoreStatus =
  | { phase: 'loading' }
  | { phase: 'loaded' }
  | { phase: 'failed'; error: string; busy: boolean };

/**
 * The restored tracks first, then the tracks that came into the library while the restore
 * was under way (a drop, an early import) and are not among them.
 */
export function joinRestored(restored: TrackItem[], current: TrackItem[]): TrackItem[] {
  if (current.length === 0) return restored;
  const keys = new Set(restored.map((track) => trackKey(track.id)));
  return [...restored, ...current.filter((track) => !keys.has(trackKey(track.id)))];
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
  onRestored,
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
  // Tracks are never changed in place, so each track's text is written once and kept with it:
  // a save writes only the tracks changed since the last one and joins the others' texts.
  const [trackText] = useState(keptElementTexts);
  const [saver] = useState(() =>
    createSessionSaver({
      write: (list, signal) => stringifyListInSlices(list, { signal, elementText: trackText }),
      send: saveLibrarySessionText,
      onError: (error) => {
        console.error('Failed to persist library session:', error);
        showFailureRef.current?.(SAVE_FAILED_PREFIX + errorText(error));
      },
    }),
  );
  // Nothing is saved before the saved session has loaded (or the user cleared the library or
  // started a new one): a list written before that would replace the stored library.
  const persist = useCallback(
    (list: TrackItem[]) => {
      if (sessionLoadedRef.current) saver.save(list);
    },
    [saver],
  );
  const mayPersist = (_list: TrackItem[]) => sessionLoadedRef.current;

  const [restoreStatus, setRestoreStatus] = useState<RestoreStatus>({ phase: 'loading' });
  // The user cleared the library while the restore was under way: its answer is not wanted.
  const clearedDuringRestoreRef = useRef(false);
  const restoreFailedRef = useRef(false);
  const onRestoredRef = useRef(onRestored);
  onRestoredRef.current = onRestored;
  // Stored already, or never changed: nothing to save.
  const isSaved = (list: TrackItem[]) => list === untouchedList || list === saver.stored();

  const restoreSession = useCallback(() => {
    const adopt = (saved: unknown) => {
      if (!mountedRef.current || clearedDuringRestoreRef.current) return;
      if (!Array.isArray(saved)) throw new Error('The saved library came back in an unreadable form');
      const restored = adoptSavedTracks(saved as TrackItem[]);
      sessionLoadedRef.current = true;
      restoreFailedRef.current = false;
      setRestoreStatus({ phase: 'loaded' });
      if (restored.length > 0) {
        updateTracks((list) => joinRestored(restored, list));
        performance.mark('saved library adopted');
      } else if (getTracks().length > 0) {
        scheduleSaveRef.current();
      }
      onRestoredRef.current?.(restored);
    };
    getSavedLibrarySession()
      .then(adopt)
      .catch((error: unknown) => {
        console.error('Failed to load saved library session:', error);
        if (!mountedRef.current || clearedDuringRestoreRef.current) return;
        restoreFailedRef.current = true;
        setRestoreStatus({ phase: 'failed', error: errorText(error), busy: false });
      });
  }, [getTracks, mountedRef, updateTracks]);

  // Restore the saved session once; tracks an import added meanwhile join it.
  useEffect(() => restoreSession(), [restoreSession]);

  const retryRestore = useCallback(() => {
    setRestoreStatus((status) => (status.phase === 'failed' ? { ...status, busy: true } : status));
    restoreSession();
  }, [restoreSession]);

  // The stored rows are copied aside first; the page's list then becomes the saved library.
  const startNewLibrary = useCallback(() => {
    setRestoreStatus((status) => (status.phase === 'failed' ? { ...status, busy: true } : status));
    keepLibrarySessionCopy()
      .then(() => {
        if (!mountedRef.current || sessionLoadedRef.current) return;
        sessionLoadedRef.current = true;
        setRestoreStatus({ phase: 'loaded' });
        persist(getTracks());
      })
      .catch((error: unknown) => {
        if (!mountedRef.current) return;
        setRestoreStatus({ phase: 'failed', error: errorText(error), busy: false });
      });
  }, [getTracks, mountedRef, persist]);

  // Save 500 ms after the last change, and no later than 2 s after the first unsaved one, so
  // that a list that keeps changing (an import, a batch) is saved while the work runs.
  const scheduleSave = () => {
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
  };
  const scheduleSaveRef = useRef(scheduleSave);
  scheduleSaveRef.current = scheduleSave;
  useEffect(() => {
    if (!mayPersist(tracks)) return;
    scheduleSave();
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
      if (pending) persist(getTracks());
    },
    [getTracks, persist],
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
      if (sessionLoadedRef.current) {
        removeLibraryTrack(id).catch((error: unknown) => {
          console.error('Failed to remove track from library session:', error);
        });
      }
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
    // A stored library that could not be restored stays as it is: only the page's list goes.
    if (sessionLoadedRef.current || !restoreFailedRef.current) {
      if (!sessionLoadedRef.current) {
        clearedDuringRestoreRef.current = true;
        setRestoreStatus({ phase: 'loaded' });
      }
      sessionLoadedRef.current = true;
      clearLibrarySession().catch((error: unknown) => {
        console.error('Failed to clear library session:', error);
      });
    }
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
    restoreStatus,
    retryRestore,
    startNewLibrary,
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

import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type MutableRefObject } from 'react';
import {
  cancelAnalysis,
  clearLibrarySession,
  getSavedLibrarySession,
  removeLibraryTrack,
  saveLibrarySession,
  saveLibrarySessionText,
} from '../bridge/commands';
import { stringifyListInSlices } from '../bridge/jsonSlices';
import { adoptSavedTracks } from '../model/planManager';
import { createSessionSaver } from '../model/sessionSaver';
import type { TrackItem } from '../model/trackItem';
import { createTrackStore, type TrackListChange } from '../model/trackStore';

export const SESSION_SAVE_DELAY_MS = 500;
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
}

/**
 * The library's track list: restored at start, saved after changes, and the operations
 * the views ask for. The list lives in one store; every update is a function of its newest
 * list, and a render only reads it.
 */
export function useLibrary({ mountedRef, processingRef, isBatchActive, setRecentActivity, cancelImportQueue }: LibraryOptions) {
  const [store] = useState(() => createTrackStore());
  const tracks = useSyncExternalStore(store.subscribe, store.get);
  const getTracks = store.get;
  const sessionLoadedRef = useRef(false);
  const saveTimerRef = useRef<number | undefined>(undefined);
  const [inspectedId, setInspectedId] = useState<string | null>(null);
  const [waveformTrackId, setWaveformTrackId] = useState<string | null>(null);
  const [clearConfirmOpen, setClearConfirmOpen] = useState(false);

  const updateTracks = useCallback((change: TrackListChange) => store.update(change), [store]);

  // A whole library is written to text a slice at a time and saved one save after another.
  const [saver] = useState(() =>
    createSessionSaver({
      write: (list, signal) => stringifyListInSlices(list, { signal }),
      send: saveLibrarySessionText,
      onError: (error) => console.error('Failed to persist library session:', error),
    }),
  );
  const persist = useCallback((list: TrackItem[]) => saver.save(list), [saver]);

  // An empty list before the saved session has answered is not the user's library:
  // writing it would replace the stored session with nothing.
  const mayPersist = (list: TrackItem[]) => sessionLoadedRef.current || list.length > 0;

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

  // Save 500 ms after the last change.
  useEffect(() => {
    if (!mayPersist(tracks)) return;
    window.clearTimeout(saveTimerRef.current);
    saveTimerRef.current = window.setTimeout(() => {
      saveTimerRef.current = undefined;
      persist(getTracks());
    }, SESSION_SAVE_DELAY_MS);
  }, [tracks, persist, getTracks]);

  useEffect(
    () => () => {
      window.clearTimeout(saveTimerRef.current);
      saver.cancel();
    },
    [saver],
  );

  const saveNow = useCallback(
    (list: TrackItem[]) => {
      window.clearTimeout(saveTimerRef.current);
      saveTimerRef.current = undefined;
      persist(list);
    },
    [persist],
  );

  // Save at once before the page goes away; ask first while a batch runs.
  useEffect(() => {
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      const list = getTracks();
      // The page may not live through another turn: the newest list goes out in one step.
      if (mayPersist(list)) {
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

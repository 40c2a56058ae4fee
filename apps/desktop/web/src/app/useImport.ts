import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type MutableRefObject } from 'react';
import {
  analyzeTrack,
  cancelAnalysis,
  discoverFiles,
  pickFilesDialog,
  pickFolderDialog,
  resetCancelAnalysisFlag,
  resolveDemoFixtures,
} from '../bridge/commands';
import { isDesktopShell } from '../bridge/env';
import { errorText } from '../bridge/errors';
import { randomUuid } from '../bridge/uuid';
import { ANALYSIS_CANCELLED_TEXT, createImportJob } from '../model/importJob';
import { createImportQueue, IDLE_IMPORT_STATE, type ImportQueue, type ImportState } from '../model/importQueue';
import { latestPerFrame, pacedFrames } from '../model/frames';
import type { PlanManager } from '../model/planManager';
import { createStore } from '../model/trackStore';
import type { TrackListUpdate } from '../model/trackPatcher';
import type { TrackItem } from '../model/trackItem';

const AUDIO_ACCEPT = '.wav,.aif,.aiff,.flac,.mp3,.m4a,.aac';
/** How often an import's track changes and counts reach the page while answers stream in. */
export const IMPORT_RENDER_INTERVAL_MS = 100;

export interface ImportOptions {
  mountedRef: MutableRefObject<boolean>;
  /** True while a batch processes or runs: imports do not start then. */
  batchActive: () => boolean;
  getTracks: () => TrackItem[];
  updateTracks: TrackListUpdate;
  planManager: PlanManager;
  /** Plans these tracks again with the current settings. */
  replanTracks: (ids: string[]) => void;
  workerCount: () => number;
  rememberRoots: (roots: string[]) => void;
  setRecentActivity: (line: string) => void;
  showToast: (message: string) => void;
}

/** The import queue, its job, and every way tracks come into the library. */
export function useImport(options: ImportOptions) {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  // The queue publishes on every progress message and settled track; the page shows the
  // newest counts a few times a second, in the same render as the track changes that came
  // meanwhile, and a new phase (a start, the end, a cancel) at once.
  const [stateStore] = useState(() => createStore<ImportState>(IDLE_IMPORT_STATE));
  const importState = useSyncExternalStore(stateStore.subscribe, stateStore.get);
  const queueRef = useRef<ImportQueue | null>(null);

  useEffect(() => {
    const current = () => optionsRef.current;
    const schedule = pacedFrames(IMPORT_RENDER_INTERVAL_MS);
    const job = createImportJob({
      resetCancelAnalysisFlag,
      discover: (paths, requestId, onProgress, signal) => discoverFiles(paths, true, requestId, onProgress, signal),
      analyzeTrack,
      planManager: current().planManager,
      isMounted: () => current().mountedRef.current,
      getTracks: () => current().getTracks(),
      updateTracks: (update) => current().updateTracks(update),
      replan: (ids) => current().replanTracks(ids),
      rememberRoots: (roots) => current().rememberRoots(roots),
      workerCount: () => current().workerCount(),
      onSkipped: (count) => {
        const line = `Skipped ${count} already loaded track(s)`;
        current().setRecentActivity(line);
        current().showToast(line);
      },
      schedule,
    });
    const publish = latestPerFrame(
      (state: ImportState) => stateStore.update(() => state),
      (state, last) => state.phase !== last?.phase || state.busy !== last.busy,
      schedule,
    );
    const queue = createImportQueue(job, publish, { uuid: randomUuid });
    queueRef.current = queue;
    return () => queue.dispose();
  }, [stateStore]);

  const enqueuePaths = useCallback((paths: string[]) => {
    if (optionsRef.current.batchActive() || paths.length === 0) return;
    void queueRef.current?.enqueue(paths);
  }, []);

  const addFiles = useCallback(async () => {
    if (optionsRef.current.batchActive()) return;
    try {
      if (isDesktopShell) {
        const paths = await pickFilesDialog();
        if (paths.length > 0) enqueuePaths(paths);
        return;
      }
      const input = document.createElement('input');
      input.type = 'file';
      input.multiple = true;
      input.accept = AUDIO_ACCEPT;
      input.addEventListener('change', () => {
        enqueuePaths(Array.from(input.files ?? [], (file) => file.name));
      });
      input.click();
    } catch (error) {
      optionsRef.current.setRecentActivity(`Could not select files: ${errorText(error)}`);
    }
  }, [enqueuePaths]);

  const addFolder = useCallback(async () => {
    if (optionsRef.current.batchActive()) return;
    if (!isDesktopShell) {
      optionsRef.current.showToast('Recursive folder import is enabled in the installed desktop application.');
      return;
    }
    try {
      const folder = await pickFolderDialog();
      if (folder) enqueuePaths([folder]);
    } catch (error) {
      optionsRef.current.setRecentActivity(`Could not select folder: ${errorText(error)}`);
    }
  }, [enqueuePaths]);

  const loadDemoFixtures = useCallback(async () => {
    if (optionsRef.current.batchActive()) return;
    try {
      enqueuePaths(await resolveDemoFixtures());
    } catch (error) {
      optionsRef.current.setRecentActivity(`Could not load test fixtures: ${errorText(error)}`);
    }
  }, [enqueuePaths]);

  /** Stops the queue only (clearing the library does the rest itself). */
  const cancelImportQueue = useCallback(() => queueRef.current?.cancel(), []);

  const cancelImport = useCallback(() => {
    queueRef.current?.cancel();
    cancelAnalysis().catch((error: unknown) => console.error('Failed to invoke cancel_analysis:', error));
    optionsRef.current.updateTracks((list) =>
      list.map((track) =>
        track.stage === 'Analyzing' || track.stage === 'Queued'
          ? { ...track, stage: 'Cancelled', error: ANALYSIS_CANCELLED_TEXT, importStep: undefined }
          : track,
      ),
    );
    optionsRef.current.setRecentActivity(ANALYSIS_CANCELLED_TEXT);
  }, []);

  /**
   * Cancels only the import of the paths `isDropped` picks (a removed root's); the other
   * imports, running or waiting, go on. The back end's analyses stop when the running batch did.
   */
  const cancelImportOf = useCallback((isDropped: (path: string) => boolean) => {
    if (queueRef.current?.cancelPaths(isDropped) !== true) return;
    cancelAnalysis().catch((error: unknown) => console.error('Failed to invoke cancel_analysis:', error));
  }, []);

  const isImportBusy = useCallback(() => queueRef.current?.isBusy() ?? false, []);

  return {
    importState,
    enqueuePaths,
    addFiles,
    addFolder,
    loadDemoFixtures,
    cancelImport,
    cancelImportQueue,
    cancelImportOf,
    isImportBusy,
  };
}

import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import {
  cancelAnalysis,
  discoverFiles,
  pickFilesDialog,
  pickFolderDialog,
  resetCancelAnalysisFlag,
  resolveDemoFixtures,
} from '../bridge/commands';
import { isDesktopShell } from '../bridge/env';
import { errorText } from '../bridge/errors';
import { createImportQueue, IDLE_IMPORT_STATE, type ImportQueue, type ImportState } from './importQueue';
import { pathKey, type TrackItem } from './trackItem';

const AUDIO_ACCEPT = '.wav,.aif,.aiff,.flac,.mp3,.m4a,.aac';

export interface ImportOptions {
  mountedRef: MutableRefObject<boolean>;
  processingRef: MutableRefObject<boolean>;
  latestTracksRef: MutableRefObject<TrackItem[]>;
  updateTracks: (update: (current: TrackItem[]) => TrackItem[]) => void;
  setRecentActivity: (line: string) => void;
  showToast: (message: string) => void;
}

/**
 * The import queue and the ways tracks come in. The job here discovers the files and adds
 * the new ones to the library; analysis and planning of new tracks join it with the
 * import and plan components.
 */
export function useImport(options: ImportOptions) {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const [importState, setImportState] = useState<ImportState>(IDLE_IMPORT_STATE);
  const queueRef = useRef<ImportQueue | null>(null);

  useEffect(() => {
    const queue = createImportQueue(async (paths, requestId, signal) => {
      const { mountedRef, latestTracksRef, updateTracks } = optionsRef.current;
      await resetCancelAnalysisFlag().catch(() => undefined);
      const found = await discoverFiles(paths, true, requestId, undefined, signal);
      if (!mountedRef.current || signal.aborted) return { ready: 0, failed: 0, skipped: 0, empty: true };
      const known = new Set(latestTracksRef.current.map((track) => pathKey(track.id)));
      const fresh: TrackItem[] = [];
      for (const source of found.succeeded) {
        const key = pathKey(source.path);
        if (known.has(key)) continue;
        known.add(key);
        fresh.push({ id: source.path, source, stage: 'Queued', selected: true });
      }
      if (fresh.length > 0) updateTracks((list) => [...list, ...fresh]);
      return {
        ready: 0,
        failed: found.failures.length,
        skipped: found.succeeded.length - fresh.length,
        empty: found.succeeded.length === 0 && found.failures.length === 0,
      };
    }, setImportState);
    queueRef.current = queue;
    return () => queue.dispose();
  }, []);

  const enqueuePaths = useCallback((paths: string[]) => {
    if (optionsRef.current.processingRef.current || paths.length === 0) return;
    void queueRef.current?.enqueue(paths);
  }, []);

  const addFiles = useCallback(async () => {
    if (optionsRef.current.processingRef.current) return;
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
    if (optionsRef.current.processingRef.current) return;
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
    if (optionsRef.current.processingRef.current) return;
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
          ? { ...track, stage: 'Cancelled', error: 'Analysis cancelled by user', importStep: undefined }
          : track,
      ),
    );
    optionsRef.current.setRecentActivity('Analysis cancelled by user');
  }, []);

  return { importState, enqueuePaths, addFiles, addFolder, loadDemoFixtures, cancelImport, cancelImportQueue };
}

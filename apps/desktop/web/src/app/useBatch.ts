import { useCallback, useMemo, useRef, useState, type MutableRefObject } from 'react';
import {
  cancelProcessing as cancelProcessingCommand,
  endJobSession,
  resetCancelFlag,
  startJobSession,
  startProcessingTrack,
} from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { sendDesktopNotification } from '../bridge/notify';
import { setTaskbarProgress } from '../bridge/taskbar';
import { clampWorkers } from '../model/common';
import {
  NO_CONFLICTS,
  batchReadiness,
  destinationConflictLine,
  destinationConflicts,
  pickBatchTracks,
  runBatch,
  type DestinationConflicts,
} from '../model/batchRunner';
import type { PlanManager } from '../model/planManager';
import { createTrackPatcher, type TrackListUpdate } from '../model/trackPatcher';
import type { TrackItem } from '../model/trackItem';

export interface BatchHookOptions {
  mountedRef: MutableRefObject<boolean>;
  /** Set while a batch processes; the library and settings operations read it. */
  processingRef: MutableRefObject<boolean>;
  /** Set from the start request until the batch has ended and been saved. */
  batchRunningRef: MutableRefObject<boolean>;
  planningRef: MutableRefObject<boolean>;
  isImportBusy: () => boolean;
  getTracks: () => TrackItem[];
  updateTracks: TrackListUpdate;
  saveNow: (tracks: TrackItem[]) => void;
  planManager: PlanManager;
  workerCount: () => number;
  notificationsEnabled: () => boolean;
  setRecentActivity: (line: string) => void;
  showToast: (message: string) => void;
}

/** Starting and cancelling a batch, and the flags and figures it reports. */
export function useBatch(options: BatchHookOptions) {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const [processing, setProcessing] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const [progressPercent, setProgressPercent] = useState(0);
  const [lastBatchCount, setLastBatchCount] = useState(0);
  // The tracks the running batch takes; 0 while none runs.
  const [runningCount, setRunningCount] = useState(0);
  const cancelRequestedRef = useRef(false);

  const startProcessing = useCallback(async () => {
    const o = optionsRef.current;
    if (o.processingRef.current || o.batchRunningRef.current || o.planningRef.current || o.isImportBusy()) return;
    // Nothing to process (a shortcut or the mixer's button can ask): say why instead of
    // starting nothing silently.
    const readiness = batchReadiness(o.getTracks(), o.planManager);
    if (readiness.count === 0) {
      if (readiness.reason) o.showToast(readiness.reason);
      return;
    }
    // Tracks whose output could not be written stay out; when that leaves nothing, say so.
    const tracks = o.getTracks();
    const picked = pickBatchTracks(tracks, o.planManager);
    const conflicts = destinationConflicts(picked, tracks);
    if (conflicts.byId.size > 0) {
      const line = destinationConflictLine(conflicts);
      o.setRecentActivity(line);
      if (conflicts.byId.size === picked.length) {
        o.showToast(line);
        return;
      }
    }
    cancelRequestedRef.current = false;
    o.batchRunningRef.current = true;
    setRunningCount(picked.length - conflicts.byId.size);
    const mounted = () => optionsRef.current.mountedRef.current;
    const patcher = createTrackPatcher((update) => optionsRef.current.updateTracks(update));
    try {
      const result = await runBatch(
        o.getTracks(),
        o.planManager,
        {
          onBusyChange: (busy, isCancelling) => {
            o.processingRef.current = busy;
            if (!mounted()) return;
            setProcessing(busy);
            setCancelling(isCancelling);
          },
          onProgress: (percent) => {
            if (mounted()) setProgressPercent(percent);
          },
          onTrackUpdate: (track) => patcher.replace(track),
          onSessionError: (error) => {
            if (mounted()) optionsRef.current.showToast(`Cannot start processing: ${errorText(error)}`);
          },
          isCancelRequested: () => cancelRequestedRef.current,
        },
        {
          startSession: startJobSession,
          endSession: endJobSession,
          resetCancel: resetCancelFlag,
          processSingle: startProcessingTrack,
          setTaskbarProgress,
          sendNotification: sendDesktopNotification,
          enableNotifications: o.notificationsEnabled(),
          concurrency: clampWorkers(o.workerCount()),
        },
      );
      const total = result.successCount + result.failureCount + result.cancelledCount;
      if (total > 0 && mounted()) {
        setLastBatchCount(total);
        optionsRef.current.setRecentActivity(
          result.cancelledCount > 0
            ? 'Last batch cancelled'
            : result.failureCount > 0
              ? 'Last batch finished with errors'
              : 'Last batch finished',
        );
      }
    } catch (error) {
      console.error('Job session execution ended with error:', error);
    } finally {
      o.batchRunningRef.current = false;
      patcher.flush();
      if (mounted()) setRunningCount(0);
      if (mounted()) optionsRef.current.saveNow(optionsRef.current.getTracks());
    }
  }, []);

  const cancelProcessing = useCallback(() => {
    cancelRequestedRef.current = true;
    setCancelling(true);
    cancelProcessingCommand().catch((error: unknown) => console.error('Failed to cancel processing:', error));
  }, []);

  return { processing, cancelling, progressPercent, lastBatchCount, runningCount, startProcessing, cancelProcessing };
}

/**
 * The tracks the next batch would leave out because their output could not be written, at
 * the plan settings' `revision`; none while `idle` is false (an import or plans running).
 */
export function useDestinationConflicts(
  tracks: TrackItem[],
  planManager: PlanManager,
  revision: number,
  idle: boolean,
): DestinationConflicts {
  return useMemo(
    () => (idle ? destinationConflicts(pickBatchTracks(tracks, planManager), tracks) : NO_CONFLICTS),
    // The manager's revision is what changes its answer.
    [tracks, planManager, revision, idle],
  );
}

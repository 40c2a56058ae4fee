import type { TrackItem } from './trackItem';
import type { CompletedOutputDto, OutputVerification, ProcessingPlan } from '../bridge/types';
import type { PlanManager } from './session/planManager';
import { afterProcessed, afterProcessingFailure, isCompleted, notStarted, processing, reasonOf } from './session/trackStates';
import { countTracks, type LibraryCounts } from './librarySummary';

export type TaskbarState = 'None' | 'Normal' | 'Paused' | 'Error';

export interface BatchCallbacks {
  /** The batch started or ended (both false at the end). */
  onBusyChange(busy: boolean, cancelling: boolean): void;
  /** 0 at the start, then after each finished track. */
  onProgress(percent: number): void;
  /** The new state of one track; it replaces the item with the same id. */
  onTrackUpdate(track: TrackItem): void;
  /** The job session could not be opened. */
  onSessionError?(error: unknown): void;
  isCancelRequested(): boolean;
}

/** The back end and the window, as the runner reaches them. */
export interface BatchOptions {
  startSession(jobId: string): Promise<void>;
  endSession(): Promise<void>;
  resetCancel(): Promise<void>;
  processSingle(plan: ProcessingPlan, sourcePath: string, jobId: string): Promise<OutputVerification>;
  setTaskbarProgress(progress: number | null, status: TaskbarState): Promise<void> | void;
  sendNotification(title: string, body: string): Promise<void> | void;
  isWindowFocused?(): boolean;
  isWindowVisible?(): boolean;
  /**
   * Calls back once when the window next gains the focus; answers false when the page
   * cannot receive window events.
   */
  onNextWindowFocus?(callback: () => void): boolean;
  enableNotifications?: boolean;
  concurrency?: number;
  /** Milliseconds since 1970, for the job id. */
  now?(): number;
}

export interface BatchResult {
  successCount: number;
  failureCount: number;
  cancelledCount: number;
}

export interface BatchSummary {
  totalCount: number;
  verifiedCompliantCount: number;
  warningCount: number;
  failedCount: number;
  cancelledCount: number;
}

const hasDocument = () => typeof document !== 'undefined';

function windowFocused(): boolean {
  return hasDocument() ? document.hasFocus() : true;
}

function windowVisible(): boolean {
  return hasDocument() ? document.visibilityState !== 'hidden' : true;
}

function nextWindowFocus(callback: () => void): boolean {
  if (typeof window === 'undefined' || typeof window.addEventListener !== 'function') return false;
  window.addEventListener('focus', () => callback(), { once: true });
  return true;
}

/**
 * The tracks a batch takes from the list: the processable ones. With no track selected at
 * all, the batch takes every processable track as if all were selected (the control bar
 * counts every track then); the marks themselves stay as they are.
 */
export function pickBatchTracks(tracks: TrackItem[], manager: PlanManager): TrackItem[] {
  const anySelected = tracks.some((track) => track.selected);
  return manager.getProcessableTracks(tracks, { ignoreSelection: !anySelected });
}

/** What the next batch takes from the list, and the tracks it would take whose output could not be written. */
export interface BatchChoice {
  /** The tracks the batch processes, in list order. */
  taken: TrackItem[];
  conflicts: DestinationConflicts;
}

/**
 * Whether Process takes each track, decided here once for the batch, "Process (N)", the note
 * under it and the tests: the processable tracks (`pickBatchTracks`; every one with
 * `ignoreSelection`), less those whose output could not be written (`destinationConflicts`).
 */
export function chooseBatch(tracks: TrackItem[], manager: PlanManager, options: { ignoreSelection?: boolean } = {}): BatchChoice {
  const picked = options.ignoreSelection ? manager.getProcessableTracks(tracks, { ignoreSelection: true }) : pickBatchTracks(tracks, manager);
  const conflicts = destinationConflicts(picked, tracks);
  return { taken: conflicts.byId.size === 0 ? picked : picked.filter((track) => !conflicts.byId.has(track.id)), conflicts };
}

/** What the next batch would process, and why it would process nothing. */
export interface BatchReadiness {
  count: number;
  /** Empty unless the library holds tracks and none of them would be processed. */
  reason: string;
}

export const WAITING_FOR_RETRY_CANCELLED = 'Cancelled tracks wait for Retry in Audit';
export const WAITING_FOR_RETRY_FAILED = 'Failed tracks wait for Retry in Audit';
export const SOURCES_MISSING = 'The source files of processed tracks are missing: put them back, or remove the tracks';
export const FAILED_SOURCES_MISSING = 'The source files of failed tracks are missing or cannot be read: put them back, or remove the tracks';
export const ALREADY_PROCESSED = 'Already processed at these settings';
export const WAITING_FOR_PLAN = 'Waiting for plans at the current settings';

/** The tracks the next batch looks at: the selected ones, or all when none is selected. */
function lookedAt(counts: LibraryCounts) {
  const selected = counts.selected > 0;
  const failed = selected ? counts.failedSelected : counts.failed;
  const failedBlocked = selected ? counts.failedSourceBlockedSelected : counts.failedSourceBlocked;
  return {
    all: selected ? counts.selected : counts.tracks,
    cancelled: selected ? counts.cancelledSelected : counts.cancelled,
    // Failed for a reason Retry may mend; a failed track whose source is gone waits for its file.
    failed: failed - failedBlocked,
    failedBlocked,
    done: selected ? counts.doneSelected : counts.done,
    sourceBlocked: selected ? counts.sourceBlockedSelected : counts.sourceBlocked,
  };
}

/**
 * How many tracks the next batch takes (`pickBatchTracks`); when none, the reason, judged on
 * the tracks it looks at (the selected ones, or all when none is selected).
 */
export function batchReadiness(tracks: TrackItem[], manager: PlanManager): BatchReadiness {
  return readinessOf(countTracks(tracks, manager.getSettings()));
}

/** `batchReadiness` from the library's counts (`librarySummary`). */
export function readinessOf(counts: LibraryCounts): BatchReadiness {
  const count = counts.selected > 0 ? counts.processableSelected : counts.processable;
  if (count > 0 || counts.tracks === 0) return { count, reason: '' };
  const looked = lookedAt(counts);
  let reason = WAITING_FOR_PLAN;
  if (looked.cancelled > 0) reason = WAITING_FOR_RETRY_CANCELLED;
  else if (looked.failed > 0) reason = WAITING_FOR_RETRY_FAILED;
  else if (looked.failedBlocked > 0) reason = FAILED_SOURCES_MISSING;
  else if (looked.sourceBlocked > 0) reason = SOURCES_MISSING;
  // Only tracks whose output was made at these settings, into this folder, and is there.
  else if (looked.done === looked.all) reason = ALREADY_PROCESSED;
  return { count, reason };
}

/**
 * The note under Process: which tracks the next batch leaves out (outputs in the way), or why
 * it processes nothing; and, whenever some wait for Retry, how many cancelled tracks do.
 */
export function processNote(readiness: BatchReadiness, conflicts: DestinationConflicts, counts: LibraryCounts): string {
  const main = destinationConflictLine(conflicts) || readiness.reason;
  const cancelled = lookedAt(counts).cancelled;
  if (cancelled === 0 || main === WAITING_FOR_RETRY_CANCELLED) return main;
  const waiting = cancelled === 1 ? '1 cancelled track waits for Retry in Audit' : `${cancelled} cancelled tracks wait for Retry in Audit`;
  return main ? `${main} · ${waiting}` : waiting;
}

/**
 * Why a batch leaves a track out: its output's file is there already ("exists": the plan
 * found it, or another track's output of this session took that path), or an earlier track
 * of the same batch writes the same path ("duplicate": same file name from another folder).
 */
export type DestinationConflict = 'exists' | 'duplicate';

export interface DestinationConflicts {
  byId: ReadonlyMap<string, DestinationConflict>;
  exists: number;
  duplicate: number;
  /** The folder the conflicting outputs go to, by its last segment. */
  folder: string;
}

export const NO_CONFLICTS: DestinationConflicts = { byId: new Map(), exists: 0, duplicate: 0, folder: '' };

function folderName(destinationPath: string): string {
  const parts = destinationPath.split(/[\\/]/).filter((part) => part !== '');
  return parts.length >= 2 ? parts[parts.length - 2] : destinationPath.startsWith('/') ? '/' : '.';
}

/** The batch's tracks (`pickBatchTracks`) whose output could not be written, over the library. */
export function destinationConflicts(batch: readonly TrackItem[], library: readonly TrackItem[]): DestinationConflicts {
  const outputOwners = new Map<string, string>();
  for (const track of library) {
    const path = track.completedOutput?.path;
    if (path && !outputOwners.has(path)) outputOwners.set(path, track.id);
  }
  const byId = new Map<string, DestinationConflict>();
  const claimed = new Set<string>();
  let exists = 0;
  let duplicate = 0;
  let folder = '';
  for (const track of batch) {
    const path = track.plan?.destinationPath;
    if (!path) continue;
    const owner = outputOwners.get(path);
    let conflict: DestinationConflict | null = null;
    if (track.plan?.destinationExists === true || (owner !== undefined && owner !== track.id)) conflict = 'exists';
    else if (claimed.has(path)) conflict = 'duplicate';
    claimed.add(path);
    if (conflict === null) continue;
    byId.set(track.id, conflict);
    if (conflict === 'exists') exists += 1;
    else duplicate += 1;
    folder ||= folderName(path);
  }
  return byId.size === 0 ? NO_CONFLICTS : { byId, exists, duplicate, folder };
}

/** What the control bar and the status line say about the conflicts; empty without any. */
export function destinationConflictLine(conflicts: DestinationConflicts): string {
  const { exists, duplicate, folder } = conflicts;
  if (exists + duplicate === 0) return '';
  const parts: string[] = [];
  if (exists > 0) parts.push(exists === 1 ? `1 output already exists in ${folder}` : `${exists} outputs already exist in ${folder}`);
  if (duplicate > 0) {
    parts.push(
      duplicate === 1
        ? `1 track has the same file name as another going into ${folder}`
        : `${duplicate} tracks have the same file name as others going into ${folder}`,
    );
  }
  return `${parts.join('; ')}: choose another destination, or process only the others`;
}

/** The end-of-batch notification for a summary. */
export function batchNotification(summary: BatchSummary): { title: string; body: string } {
  const { verifiedCompliantCount: verified, warningCount: warnings, failedCount: failed, cancelledCount: cancelled } =
    summary;
  if (failed > 0 || cancelled > 0) {
    const parts: string[] = [];
    if (verified + warnings > 0) parts.push(`${verified + warnings} completed`);
    if (failed > 0) parts.push(`${failed} failed`);
    if (cancelled > 0) parts.push(`${cancelled} cancelled`);
    return { title: 'Corvantis: Batch Finished with Errors', body: `${parts.join(', ')}.` };
  }
  if (warnings > 0) {
    return {
      title: 'Corvantis: Batch Finished with Warnings',
      body: `${verified} tracks verified compliant, ${warnings} flagged with headroom warnings.`,
    };
  }
  return {
    title: 'Corvantis: Batch Complete',
    body: `All ${summary.totalCount} tracks verified compliant with target.`,
  };
}

function completedOutput(jobId: string, track: TrackItem, plan: ProcessingPlan, verification: OutputVerification): CompletedOutputDto {
  return {
    passId: `${jobId}:${track.id}`,
    path: plan.destinationPath,
    fingerprint: verification.outputFingerprint,
    sourceFingerprint: verification.sourceFingerprint,
    targetLufs: plan.targetLufs,
    ceilingDbtp: plan.truePeakCeilingDbtp,
    mode: plan.mode,
  };
}

/** Processes the list's processable tracks as one job session with bounded workers. */
export async function runBatch(
  tracks: TrackItem[],
  manager: PlanManager,
  callbacks: BatchCallbacks,
  options: BatchOptions,
): Promise<BatchResult> {
  // A track whose output could not be written is never started: the back end would refuse it
  // and the track would lose the result it has.
  const batch = chooseBatch(tracks, manager).taken;
  if (batch.length === 0) return { successCount: 0, failureCount: 0, cancelledCount: 0 };

  const jobId = `job_${(options.now ?? Date.now)()}`;
  try {
    await options.startSession(jobId);
  } catch (error) {
    callbacks.onBusyChange(false, false);
    callbacks.onSessionError?.(error);
    throw error;
  }
  callbacks.onBusyChange(true, false);
  callbacks.onProgress(0);
  void options.setTaskbarProgress(0, 'Normal');

  let finished = 0;
  let succeeded = 0;
  let withWarnings = 0;
  let failed = 0;
  let cancelled = 0;
  let stop = false;
  // What stopped the batch: the user's cancel, unless the program's close cut a track.
  let stoppedBy: 'CancelledByUser' | 'CancelledByClose' = 'CancelledByUser';
  const handled = new Set<number>();
  let next = 0;

  const countFinished = () => {
    finished += 1;
    const percent = Math.round((finished / batch.length) * 100);
    callbacks.onProgress(percent);
    void options.setTaskbarProgress(percent, 'Normal');
  };

  const worker = async () => {
    for (;;) {
      if (stop || callbacks.isCancelRequested()) {
        stop = true;
        return;
      }
      if (next >= batch.length) return;
      const position = next;
      next += 1;
      const track = batch[position];
      const plan = track.plan!;
      callbacks.onTrackUpdate(processing(track));
      try {
        const verification = await options.processSingle(plan, track.source.path, jobId);
        if (verification.verificationStatus === 'PassedWithWarnings') withWarnings += 1;
        callbacks.onTrackUpdate(afterProcessed(track, verification, completedOutput(jobId, track, plan, verification)));
        succeeded += 1;
        handled.add(position);
      } catch (error) {
        const why = reasonOf(error);
        const { track: after, outcome } = afterProcessingFailure(track, why, callbacks.isCancelRequested());
        callbacks.onTrackUpdate(after);
        handled.add(position);
        if (outcome === 'cancelled') {
          cancelled += 1;
          if (why.kind === 'CancelledByClose') stoppedBy = 'CancelledByClose';
          stop = true;
          return;
        }
        failed += 1;
      }
      countFinished();
    }
  };

  const concurrency = Math.floor(options.concurrency ?? 1);
  const workerCount = Math.max(1, Math.min(Number.isFinite(concurrency) ? concurrency : 1, batch.length, 8));
  try {
    await options.resetCancel();
    await Promise.all(Array.from({ length: workerCount }, worker));
    if (stop || callbacks.isCancelRequested()) {
      batch.forEach((track, position) => {
        if (handled.has(position) || isCompleted(track)) return;
        callbacks.onTrackUpdate(notStarted(track, stoppedBy));
        cancelled += 1;
      });
    }
  } finally {
    await options.endSession().catch((error: unknown) => console.error('Failed to end job session cleanly:', error));
    callbacks.onBusyChange(false, false);
    if (failed > 0 || cancelled > 0) {
      void options.setTaskbarProgress(100, 'Error');
      const clear = () => void options.setTaskbarProgress(null, 'None');
      if (!(options.onNextWindowFocus ?? nextWindowFocus)(clear)) clear();
    } else {
      void options.setTaskbarProgress(null, 'None');
    }
    const summary: BatchSummary = {
      totalCount: batch.length,
      verifiedCompliantCount: succeeded - withWarnings,
      warningCount: withWarnings,
      failedCount: failed,
      cancelledCount: cancelled,
    };
    const focused = (options.isWindowFocused ?? windowFocused)();
    const visible = (options.isWindowVisible ?? windowVisible)();
    if ((options.enableNotifications ?? true) && (!focused || !visible)) {
      const { title, body } = batchNotification(summary);
      void options.sendNotification(title, body);
    }
  }
  return { successCount: succeeded, failureCount: failed, cancelledCount: cancelled };
}

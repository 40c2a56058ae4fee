// Starting and cancelling a batch, and the flags and figures it reports.
import { batchReadiness, chooseBatch, destinationConflictLine, runBatch, type BatchResult } from '../batchRunner';
import { clampWorkers, failureText } from '../common';
import type { PlanManager } from './planManager';
import { createTrackPatcher, type TrackListUpdate } from '../trackPatcher';
import { setBatch, type LibraryStore } from './libraryState';
import type { LibrarySessionServices } from './services';

export interface BatchOptions {
  store: LibraryStore;
  services: LibrarySessionServices;
  manager: PlanManager;
  updateTracks: TrackListUpdate;
  isImportBusy(): boolean;
  isPlanning(): boolean;
  /**
   * Looks at the disk again before the batch counts (the outputs, and the sources of the tracks
   * it may take: one replaced meanwhile is analysed and planned again); resolves when done.
   */
  recheck(): Promise<void>;
  /** Saves the list at once (a batch's end). */
  saveNow(): void;
  /** The batch has ended (`ran`), or did not start: the library may change again. */
  onEnded(ran: boolean): void;
  setActivity(line: string): void;
  notify(message: string): void;
  isDisposed(): boolean;
}

export type Batch = ReturnType<typeof createBatch>;

export function createBatch(options: BatchOptions) {
  const { store, services, manager } = options;
  const tracks = () => store.get().tracks;
  // From the click that starts a batch until it has ended and been saved.
  let running = false;
  let cancelRequested = false;

  /** What the batch would process now; says why when nothing (or only part) can go. */
  const pickOrSay = () => {
    const readiness = batchReadiness(tracks(), manager);
    if (readiness.count === 0) {
      if (readiness.reason) options.notify(readiness.reason);
      return null;
    }
    const { taken, conflicts } = chooseBatch(tracks(), manager);
    if (conflicts.byId.size === 0) return taken.length;
    const line = destinationConflictLine(conflicts);
    options.setActivity(line);
    if (taken.length > 0) return taken.length;
    options.notify(line);
    return null;
  };

  const announce = (result: BatchResult) => {
    const total = result.successCount + result.failureCount + result.cancelledCount;
    if (total === 0) return;
    setBatch(store, { lastBatchCount: total });
    options.setActivity(
      result.cancelledCount > 0
        ? 'Last batch cancelled'
        : result.failureCount > 0
          ? 'Last batch finished with errors'
          : 'Last batch finished',
    );
  };

  // The running batch's track changes on their way to the list.
  let patcher: ReturnType<typeof createTrackPatcher> | null = null;

  const run = async (count: number) => {
    setBatch(store, { runningCount: count });
    patcher = createTrackPatcher(options.updateTracks, services.schedule);
    try {
      announce(
        await runBatch(
          tracks(),
          manager,
          {
            onBusyChange: (busy, cancelling) => setBatch(store, { processing: busy, cancelling }),
            onProgress: (percent) => setBatch(store, { progressPercent: percent }),
            onTrackUpdate: (track) => patcher?.replace(track),
            onSessionError: (error) => options.notify(`Cannot start processing: ${failureText(error)}`),
            isCancelRequested: () => cancelRequested || options.isDisposed(),
          },
          {
            startSession: services.startJobSession,
            endSession: services.endJobSession,
            resetCancel: services.resetCancelFlag,
            processSingle: services.startProcessingTrack,
            setTaskbarProgress: services.setTaskbarProgress,
            sendNotification: services.sendNotification,
            enableNotifications: services.storage.notificationsEnabled(),
            concurrency: clampWorkers(services.storage.workerCount()),
          },
        ),
      );
    } catch (error) {
      console.error('Job session execution ended with error:', error);
    } finally {
      patcher?.flush();
      patcher = null;
      setBatch(store, { runningCount: 0 });
      running = false;
      options.saveNow();
      options.onEnded(true);
    }
  };

  // Process asked for while the saved library loads: the batch starts once the library is
  // there and the work that brought it (its plans, the imports asked for meanwhile) is done.
  let held = false;
  const isQuiet = () => store.get().restore.phase !== 'loading' && !options.isPlanning() && !options.isImportBusy();
  // Looked at once the change that was published has run its course (an import publishes its
  // end before it lets go of the queue).
  store.subscribe(() =>
    queueMicrotask(() => {
      if (!held || !isQuiet() || options.isDisposed()) return;
      held = false;
      void start();
    }),
  );

  async function start(): Promise<void> {
    if (running || store.get().batch.processing) return;
    if (store.get().restore.phase === 'loading') {
      held = true;
      return;
    }
    if (options.isPlanning() || options.isImportBusy()) return;
    running = true;
    cancelRequested = false;
    // Sources and outputs may have come, gone or changed since the plans looked: they are looked
    // at again, and what the look brings lands before the batch counts.
    await options.recheck();
    // A cancel asked for while the batch waited ends it before it starts.
    const count = options.isDisposed() || cancelRequested ? null : pickOrSay();
    if (count === null) {
      running = false;
      if (cancelRequested) setBatch(store, { cancelling: false });
      options.onEnded(false);
      return;
    }
    await run(count);
  }

  return {
    /** Lays the answers of the running batch that came in over the list now. */
    applyAnswers: () => patcher?.flush(),
    /** A batch processes or runs: library and settings changes wait. */
    isActive: () => running || store.get().batch.processing,
    start,
    cancel(): void {
      held = false;
      cancelRequested = true;
      setBatch(store, { cancelling: true });
      services.cancelProcessing().catch((error: unknown) => console.error('Failed to cancel processing:', error));
    },
  };
}

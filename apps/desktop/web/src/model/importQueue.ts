import type { ImportProgress } from '../bridge/types';
import { failureText, lastSegment } from './common';

export type ImportPhaseState = 'idle' | 'scanning' | 'reading' | 'analyzing' | 'complete' | 'failed';

/** What the queue publishes about the running import. */
export interface ImportState {
  phase: ImportPhaseState;
  completed: number;
  total?: number;
  queued: number;
  busy: boolean;
  ready: number;
  failed: number;
  skipped: number;
  empty: boolean;
  currentFile?: string;
  error?: string;
  requestId?: string;
}

export const IDLE_IMPORT_STATE: ImportState = {
  phase: 'idle',
  completed: 0,
  queued: 0,
  busy: false,
  ready: 0,
  failed: 0,
  skipped: 0,
  empty: false,
};

export interface ImportOutcome {
  ready: number;
  failed: number;
  skipped: number;
  empty: boolean;
}

/** What a batch's job reports to the queue while it runs. */
export interface ImportProgressSink {
  signal: AbortSignal;
  reading(message: ImportProgress): void;
  analyzing(count: number): void;
  settled(trackId: string, ok: boolean): void;
}

/** What a batch is beside its paths. */
export interface ImportBatchOptions {
  /**
   * It goes on with an import the program's end cut short (its tracks wait in the restored
   * library): its roots were remembered when it first ran.
   */
  resumed?: boolean;
}

export type ImportJob = (paths: string[], requestId: string, sink: ImportProgressSink, options: ImportBatchOptions) => Promise<ImportOutcome>;

export interface ImportQueue {
  enqueue(paths: string[], options?: ImportBatchOptions): Promise<void>;
  cancel(): void;
  dispose(): void;
  isBusy(): boolean;
  /** The input paths of the running batch and of those waiting. */
  pendingPaths(): string[];
  /**
   * Cancels the import of the paths `isDropped` picks (those inside a removed root): they
   * leave the waiting batches (a batch left without a path is dropped), and a running batch
   * that has one stops, its other paths waiting at the head of the queue. The other batches go
   * on. Answers whether the running batch stopped; `onStopped` is called when it does, before
   * any other batch starts (the back end's analyses are stopped there, ahead of the next run).
   */
  cancelPaths(isDropped: (path: string) => boolean, onStopped?: () => void): boolean;
  /**
   * Holds the queue: the running batch stops as a requeue does (its unsettled tracks wait to be
   * taken over) and waits at the head again; no batch runs until `resume`. Cancels still apply.
   * Answers whether a running batch stopped.
   */
  pause(): boolean;
  resume(): void;
}

/** The reason a batch stops when some of its paths were cancelled and the rest go on. */
export const PATHS_REQUEUED = 'paths requeued';

export interface ImportQueueOptions {
  /** A fresh unique text for each batch's request id. */
  uuid?: () => string;
}

interface Batch {
  paths: string[];
  options: ImportBatchOptions;
  done: () => void;
}

interface Run {
  requestId: string;
  controller: AbortController;
  paths: string[];
  options: ImportBatchOptions;
}

const isCount = (value: unknown): value is number =>
  typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;

let fallbackCounter = 0;
function defaultUuid(): string {
  const cryptoApi: Crypto | undefined = globalThis.crypto;
  if (typeof cryptoApi?.randomUUID === 'function') return cryptoApi.randomUUID();
  fallbackCounter += 1;
  return `${Date.now().toString(36)}-${fallbackCounter}-${Math.random().toString(36).slice(2)}`;
}

/** Runs import batches one after another and publishes what the current one is doing. */
export function createImportQueue(
  job: ImportJob,
  onState: (state: ImportState) => void,
  options: ImportQueueOptions = {},
): ImportQueue {
  const uuid = options.uuid ?? defaultUuid;
  let state: ImportState = IDLE_IMPORT_STATE;
  const waiting: Batch[] = [];
  let current: Run | null = null;
  let looping = false;
  let disposed = false;
  let paused = false;

  const publish = (change: Partial<ImportState>) => {
    state = { ...state, ...change, queued: waiting.length };
    if (!disposed) onState(state);
  };
  /** Publishes the initial state with the given fields; nothing of the previous state remains. */
  const publishFresh = (fields: Partial<ImportState>) => {
    state = IDLE_IMPORT_STATE;
    publish(fields);
  };

  const dropWaiting = () => waiting.splice(0).forEach((batch) => batch.done());

  const sinkFor = (run: Run, isCurrent: () => boolean): ImportProgressSink => {
    const settledIds = new Set<string>();
    return {
      signal: run.controller.signal,
      reading(message) {
        if (!isCurrent() || message?.requestId !== run.requestId || message.phase !== 'reading') return;
        if (state.phase !== 'scanning' && state.phase !== 'reading') return;
        const { completed, total } = message;
        if (!isCount(total) || !isCount(completed) || completed > total) return;
        if (state.phase === 'reading' && (completed < state.completed || total !== state.total)) return;
        publish({ phase: 'reading', completed, total, currentFile: message.currentFile ?? undefined });
      },
      analyzing(count) {
        if (!isCurrent() || !isCount(count) || state.phase === 'analyzing') return;
        publish({ phase: 'analyzing', completed: 0, total: count, currentFile: undefined });
      },
      settled(trackId, ok) {
        if (!isCurrent() || state.phase !== 'analyzing' || settledIds.has(trackId)) return;
        if (state.completed >= (state.total ?? 0)) return;
        settledIds.add(trackId);
        publish({
          completed: settledIds.size,
          ready: state.ready + (ok ? 1 : 0),
          failed: state.failed + (ok ? 0 : 1),
          currentFile: lastSegment(trackId),
        });
      },
    };
  };

  const loop = async () => {
    looping = true;
    while (waiting.length > 0 && !disposed && !paused) {
      const batch = waiting.shift()!;
      const run: Run = { requestId: `cv-import-${uuid()}`, controller: new AbortController(), paths: batch.paths, options: batch.options };
      current = run;
      const isCurrent = () => !disposed && current === run && !run.controller.signal.aborted;
      publishFresh({ error: state.error, requestId: run.requestId, phase: 'scanning', busy: true });
      try {
        const outcome = await job(batch.paths, run.requestId, sinkFor(run, isCurrent), batch.options);
        if (isCurrent()) {
          publish({
            ready: outcome.ready,
            failed: outcome.failed,
            skipped: outcome.skipped,
            empty: outcome.empty,
            phase: 'complete',
            completed: state.total ?? 0,
            currentFile: undefined,
            busy: waiting.length > 0,
          });
        }
      } catch (error) {
        if (isCurrent()) publish({ phase: 'failed', error: failureText(error), busy: waiting.length > 0 });
      }
      batch.done();
      if (current !== run) return; // cancelled: a newer loop (if any) owns the queue now
      current = null;
    }
    looping = false;
  };

  return {
    enqueue(paths, options = {}) {
      if (disposed || paths.length === 0) return Promise.resolve();
      return new Promise<void>((resolve) => {
        if (!looping && waiting.length === 0) state = IDLE_IMPORT_STATE;
        waiting.push({ paths: [...paths], options: { ...options }, done: resolve });
        publish({ busy: true });
        if (!looping) void loop();
      });
    },
    cancel() {
      if (disposed) return;
      current?.controller.abort();
      current = null;
      looping = false;
      dropWaiting();
      publishFresh({ phase: 'idle', busy: false });
    },
    dispose() {
      disposed = true;
      current?.controller.abort();
      current = null;
      dropWaiting();
    },
    cancelPaths(isDropped, onStopped) {
      if (disposed) return false;
      for (let index = waiting.length - 1; index >= 0; index -= 1) {
        const batch = waiting[index];
        batch.paths = batch.paths.filter((path) => !isDropped(path));
        if (batch.paths.length > 0) continue;
        waiting.splice(index, 1);
        batch.done();
      }
      const run = current;
      if (run === null || !run.paths.some(isDropped)) {
        // A held queue whose waiting batches all went has nothing left to do.
        if (run === null && waiting.length === 0) publishFresh({ phase: 'idle', busy: false });
        else publish({});
        return false;
      }
      run.controller.abort(PATHS_REQUEUED);
      current = null;
      looping = false;
      onStopped?.();
      const rest = run.paths.filter((path) => !isDropped(path));
      if (rest.length > 0) waiting.unshift({ paths: rest, options: run.options, done: () => undefined });
      if (waiting.length === 0) publishFresh({ phase: 'idle', busy: false });
      else void loop();
      return true;
    },
    pause() {
      if (disposed) return false;
      paused = true;
      const run = current;
      if (run === null) return false;
      run.controller.abort(PATHS_REQUEUED);
      current = null;
      looping = false;
      waiting.unshift({ paths: run.paths, options: run.options, done: () => undefined });
      publishFresh({ phase: 'idle', busy: true });
      return true;
    },
    resume() {
      paused = false;
      if (!disposed && !looping && waiting.length > 0) void loop();
    },
    isBusy: () => !disposed && (current !== null || waiting.length > 0),
    pendingPaths: () => (disposed ? [] : [...(current?.paths ?? []), ...waiting.flatMap((batch) => batch.paths)]),
  };
}

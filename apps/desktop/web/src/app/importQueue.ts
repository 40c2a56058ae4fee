import { randomUuid } from '../bridge/uuid';

export type ImportPhaseState = 'idle' | 'scanning' | 'reading' | 'analyzing' | 'complete' | 'failed';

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

export type ImportJob = (paths: string[], requestId: string, signal: AbortSignal) => Promise<ImportOutcome>;

export interface ImportQueue {
  enqueue(paths: string[]): Promise<void>;
  cancel(): void;
  dispose(): void;
  isBusy(): boolean;
}

interface Batch {
  paths: string[];
  done: () => void;
}

/** Runs import batches one after another and publishes what it is doing. */
export function createImportQueue(job: ImportJob, onState: (state: ImportState) => void): ImportQueue {
  let state: ImportState = IDLE_IMPORT_STATE;
  const waiting: Batch[] = [];
  let current: { requestId: string; controller: AbortController } | null = null;
  let running = false;
  let loopGeneration = 0;
  let disposed = false;

  const publish = (change: Partial<ImportState>) => {
    state = { ...state, ...change, queued: waiting.length };
    if (!disposed) onState(state);
  };

  const dropWaiting = () => waiting.splice(0).forEach((batch) => batch.done());

  const run = async () => {
    running = true;
    const generation = ++loopGeneration;
    while (waiting.length > 0 && !disposed) {
      const batch = waiting.shift()!;
      const run = { requestId: `cv-import-${randomUuid()}`, controller: new AbortController() };
      current = run;
      const isCurrent = () => !disposed && current === run && !run.controller.signal.aborted;
      publish({ ...IDLE_IMPORT_STATE, error: state.error, requestId: run.requestId, phase: 'scanning', busy: true });
      try {
        const outcome = await job(batch.paths, run.requestId, run.controller.signal);
        if (isCurrent()) {
          publish({ ...outcome, phase: 'complete', completed: state.total ?? 0, currentFile: undefined, busy: waiting.length > 0 });
        }
      } catch (error) {
        if (isCurrent()) {
          const message = error instanceof Error ? error.message : String(error);
          publish({ phase: 'failed', error: message, busy: waiting.length > 0 });
        }
      }
      batch.done();
      const cancelled = current !== run;
      if (current === run) current = null;
      if (cancelled) break;
    }
    if (generation === loopGeneration) running = false;
  };

  return {
    enqueue(paths) {
      if (disposed || paths.length === 0) return Promise.resolve();
      return new Promise<void>((resolve) => {
        if (!running && waiting.length === 0 && current === null) state = IDLE_IMPORT_STATE;
        waiting.push({ paths: [...paths], done: resolve });
        publish({ busy: true });
        if (!running) void run();
      });
    },
    cancel() {
      if (disposed) return;
      current?.controller.abort();
      current = null;
      dropWaiting();
      running = false;
      loopGeneration += 1;
      publish({ ...IDLE_IMPORT_STATE, phase: 'idle', busy: false });
    },
    dispose() {
      disposed = true;
      current?.controller.abort();
      current = null;
      dropWaiting();
    },
    isBusy: () => !disposed && (current !== null || waiting.length > 0),
  };
}

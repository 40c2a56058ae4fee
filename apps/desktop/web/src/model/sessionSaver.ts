// Saves of the whole library, one at a time and never holding up the page: a list is written
// to JSON text a slice at a time and sent when it is written; one save is on its way at a time,
// and the lists asked for meanwhile come down to the newest, sent when the one on its way has
// been answered. So the back end receives saves in the order of the changes and the last one it
// receives is the newest list. A list being written is dropped for a newer one only while the
// oldest change not yet stored is recent: a list that keeps changing faster than it can be
// written is still saved, the one in hand first. After a long save the saver rests twice as long
// as it took (a whole library of thousands of tracks takes a second to save), so that
// saving never takes most of the page's and the back end's time from the work that changes the
// list. A caller that must know the list is stored (the window is closing) waits for `flush`,
// which cuts a rest short.
//
// The saver is the one lane of every write of the saved library: a removal, a clear, keeping a
// copy of the stored rows and the restore's read (`after`) wait for the save on its way to be
// answered and for any list asked for before them, and a save asked for after them waits for
// them. So a save written before a removal can never be stored after it and bring the track back.
import type { TrackItem } from './trackItem';

export interface SessionSaverServices {
  /** The list's JSON text, written a slice at a time; rejects once the signal is aborted. */
  write(list: readonly TrackItem[], signal: AbortSignal): Promise<string>;
  /** Sends one save; resolves when the back end has answered. */
  send(tracksJson: string): Promise<void>;
  /** A save that failed (the next one still goes out). */
  onError(error: unknown): void;
  /** How old the oldest change not yet stored may grow before a write in hand is kept (default 2 s). */
  keepWritingAfterMs?: number;
  now?: () => number;
  /** Waits this long (default: a timer). */
  rest?: (ms: number, wake: Promise<void>) => Promise<void>;
}

/** How long the saver rests after a save, in times that save's length; a quick save needs none. */
export const REST_PER_SAVE = 2;
export const QUICK_SAVE_MS = 100;

const restWithTimer = (ms: number, wake: Promise<void>) =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    void wake.then(() => {
      clearTimeout(timer);
      resolve();
    });
  });

export interface SessionSaver {
  /** Saves this list; a list being written is dropped for it (unless kept, above), one being sent is answered first. */
  save(list: readonly TrackItem[]): void;
  /**
   * Saves this list and resolves once it, or a newer list, has been answered by the back end
   * (stored, or failed and reported); a save on its way is answered first.
   */
  flush(list: readonly TrackItem[]): Promise<void>;
  /** The last list the back end has stored; null before the first. */
  stored(): readonly TrackItem[] | null;
  /** Drops the list waiting or being written. */
  cancel(): void;
  /**
   * Runs `operation` once every save asked for before it has been answered, and before any
   * save asked for after it; answers what it answers.
   */
  after<T>(operation: () => Promise<T>): Promise<T>;
}

interface Operation {
  /** Its place among the requests: a list asked for before it is saved first. */
  order: number;
  run(): Promise<void>;
}

export function createSessionSaver(services: SessionSaverServices): SessionSaver {
  let wanted: readonly TrackItem[] | null = null;
  let writing: AbortController | null = null;
  let writingList: readonly TrackItem[] | null = null;
  let running = false;
  let stored: readonly TrackItem[] | null = null;
  // The list written and on its way to the back end.
  let sending: readonly TrackItem[] | null = null;
  const now = services.now ?? (() => Date.now());
  const keepWritingAfterMs = services.keepWritingAfterMs ?? 2000;
  // When the oldest change not yet stored was asked to be saved: for the list waiting, and for
  // the list in hand (being written or sent).
  let wantedSince: number | null = null;
  let inHandSince: number | null = null;
  // Callers of `flush`, answered when nothing is left to write or send.
  let idleWaiters: Array<() => void> = [];
  // The next save starts no earlier than this (ms of `now`).
  let restUntil = 0;
  const rest = services.rest ?? restWithTimer;
  // Ends a rest at once (a caller waits in `flush`).
  let wakeRest: () => void = () => undefined;
  // Operations in the order asked for, and the place of the newest request.
  const operations: Operation[] = [];
  let requests = 0;
  let wantedOrder = 0;

  // The next operation when it was asked for before the list waiting (or no list waits).
  const operationDue = () =>
    operations.length > 0 && (wanted === null || operations[0].order < wantedOrder) ? operations.shift()! : null;

  const run = async () => {
    running = true;
    try {
      while (wanted !== null || operations.length > 0) {
        const operation = operationDue();
        if (operation) {
          await operation.run();
          continue;
        }
        const restMs = restUntil - now();
        if (restMs > 0 && idleWaiters.length === 0 && operations.length === 0) {
          await rest(restMs, new Promise<void>((wake) => (wakeRest = wake)));
          wakeRest = () => undefined;
          if (wanted === null) continue;
        }
        const list = wanted!;
        wanted = null;
        inHandSince = wantedSince;
        wantedSince = null;
        const controller = new AbortController();
        writing = controller;
        writingList = list;
        const begun = now();
        let text: string;
        try {
          text = await services.write(list, controller.signal);
        } catch (error) {
          if (!controller.signal.aborted) services.onError(error);
          continue;
        } finally {
          writing = null;
          writingList = null;
        }
        // Dropped for a newer list while it was written.
        if (controller.signal.aborted) continue;
        sending = list;
        try {
          await services.send(text);
          stored = list;
        } catch (error) {
          services.onError(error);
        } finally {
          sending = null;
          inHandSince = null;
          const ended = now();
          const tookMs = ended - begun;
          restUntil = tookMs < QUICK_SAVE_MS ? 0 : ended + REST_PER_SAVE * tookMs;
        }
      }
    } finally {
      running = false;
      const waiters = idleWaiters;
      idleWaiters = [];
      waiters.forEach((answer) => answer());
    }
  };

  const save = (list: readonly TrackItem[]) => {
    // The list being written, on its way, or stored with nothing after it, is not sent again.
    if (list === writingList && writing !== null && !writing.signal.aborted) {
      wanted = null;
      wantedSince = null;
      return;
    }
    if (list === sending || (list === stored && !running)) {
      wanted = null;
      wantedSince = null;
      writing?.abort();
      return;
    }
    wanted = list;
    wantedOrder = ++requests;
    wantedSince ??= now();
    if (writing !== null && inHandSince !== null && now() - inHandSince < keepWritingAfterMs) {
      // The newer list takes the place of the one in hand, and its age.
      writing.abort();
      wantedSince = Math.min(wantedSince, inHandSince);
    }
    if (!running) void run();
  };

  return {
    save,
    flush(list) {
      const idle = new Promise<void>((answer) => idleWaiters.push(answer));
      save(list);
      wakeRest();
      return idle;
    },
    stored: () => stored,
    cancel() {
      wanted = null;
      wantedSince = null;
      writing?.abort();
    },
    after(operation) {
      return new Promise((resolve, reject) => {
        operations.push({ order: ++requests, run: () => operation().then(resolve, reject) });
        wakeRest();
        if (!running) void run();
      });
    },
  };
}

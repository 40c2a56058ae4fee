// Saves of the whole library, one at a time and never holding up the page: a list is written
// to JSON text a slice at a time and sent when it is written; one save is on its way at a time,
// and the lists asked for meanwhile come down to the newest, sent when the one on its way has
// been answered. So the back end receives saves in the order of the changes and the last one it
// receives is the newest list. A caller that must know the list is stored (the window is closing)
// waits for `flush`.
import type { TrackItem } from './trackItem';

export interface SessionSaverServices {
  /** The list's JSON text, written a slice at a time; rejects once the signal is aborted. */
  write(list: readonly TrackItem[], signal: AbortSignal): Promise<string>;
  /** Sends one save; resolves when the back end has answered. */
  send(tracksJson: string): Promise<void>;
  /** A save that failed (the next one still goes out). */
  onError(error: unknown): void;
}

export interface SessionSaver {
  /** Saves this list; a list being written is dropped for it, one being sent is answered first. */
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
}

export function createSessionSaver(services: SessionSaverServices): SessionSaver {
  let wanted: readonly TrackItem[] | null = null;
  let writing: AbortController | null = null;
  let writingList: readonly TrackItem[] | null = null;
  let running = false;
  let stored: readonly TrackItem[] | null = null;
  // The list written and on its way to the back end.
  let sending: readonly TrackItem[] | null = null;
  // Callers of `flush`, answered when nothing is left to write or send.
  let idleWaiters: Array<() => void> = [];

  const run = async () => {
    running = true;
    try {
      while (wanted !== null) {
        const list = wanted;
        wanted = null;
        const controller = new AbortController();
        writing = controller;
        writingList = list;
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
        // Dropped, or a newer list came, while this one was written.
        if (controller.signal.aborted || wanted !== null) continue;
        sending = list;
        try {
          await services.send(text);
          stored = list;
        } catch (error) {
          services.onError(error);
        } finally {
          sending = null;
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
      return;
    }
    if (list === sending || (list === stored && !running)) {
      wanted = null;
      writing?.abort();
      return;
    }
    wanted = list;
    writing?.abort();
    if (!running) void run();
  };

  return {
    save,
    flush(list) {
      const idle = new Promise<void>((answer) => idleWaiters.push(answer));
      save(list);
      return idle;
    },
    stored: () => stored,
    cancel() {
      wanted = null;
      writing?.abort();
    },
  };
}

// The library's one track list. Every change is a function of the newest list, applied at
// once, so answers that arrive between renders compose instead of replacing each other.
import type { TrackItem } from './trackItem';

export type TrackListChange = (current: TrackItem[]) => TrackItem[];

/** A value the page renders from and work outside the render reads and changes. */
export interface Store<T> {
  /** The newest value. */
  get(): T;
  /** Replaces the value with `change` of the newest one; listeners hear of a new value. */
  update(change: (current: T) => T): void;
  /** Calls `listener` after every change; answers the unsubscribe. */
  subscribe(listener: () => void): () => void;
}

export type TrackStore = Store<TrackItem[]>;

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    update(change) {
      const next = change(value);
      if (Object.is(next, value)) return;
      value = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

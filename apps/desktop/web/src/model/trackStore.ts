// The library's one track list. Every change is a function of the newest list, applied at
// once, so answers that arrive between renders compose instead of replacing each other.
import type { TrackItem } from './trackItem';

export type TrackListChange = (current: TrackItem[]) => TrackItem[];

export interface TrackStore {
  /** The newest list. */
  get(): TrackItem[];
  /** Replaces the list with `change` of the newest one; listeners hear of a new list. */
  update(change: TrackListChange): void;
  /** Calls `listener` after every change; answers the unsubscribe. */
  subscribe(listener: () => void): () => void;
}

export function createTrackStore(initial: TrackItem[] = []): TrackStore {
  let tracks = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => tracks,
    update(change) {
      const next = change(tracks);
      if (next === tracks) return;
      tracks = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

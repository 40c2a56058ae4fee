import type { TrackItem } from './trackItem';

export type TrackListUpdate = (update: (current: TrackItem[]) => TrackItem[]) => void;
export type Schedule = (flush: () => void) => void;

/** Changes to single tracks, applied to the newest list in one pass. */
export interface TrackPatcher {
  /** Queues a change of the track with this id; changes of one track apply in order. */
  patch(id: string, change: (track: TrackItem) => TrackItem): void;
  /** Queues the replacement of the track with the same id; earlier queued changes of it are dropped. */
  replace(track: TrackItem): void;
  /** Applies every queued change now. */
  flush(): void;
}

export const nextTask: Schedule = (flush) => void setTimeout(flush, 0);
export const atOnce: Schedule = (flush) => flush();

/**
 * Collects per-track changes and applies them together on the next task, so that a burst
 * of answers over a large library costs one pass over the list instead of one per answer.
 */
export function createTrackPatcher(updateTracks: TrackListUpdate, schedule: Schedule = nextTask): TrackPatcher {
  let pending = new Map<string, Array<(track: TrackItem) => TrackItem>>();
  let scheduled = false;

  const flush = () => {
    scheduled = false;
    if (pending.size === 0) return;
    const changes = pending;
    pending = new Map();
    updateTracks((list) =>
      list.map((track) => {
        const queued = changes.get(track.id);
        return queued ? queued.reduce((current, change) => change(current), track) : track;
      }),
    );
  };

  const requestFlush = () => {
    if (!scheduled) {
      scheduled = true;
      schedule(flush);
    }
  };

  return {
    patch(id, change) {
      const queued = pending.get(id);
      if (queued) queued.push(change);
      else pending.set(id, [change]);
      requestFlush();
    },
    replace(track) {
      pending.set(track.id, [() => track]);
      requestFlush();
    },
    flush,
  };
}

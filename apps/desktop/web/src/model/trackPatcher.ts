import { nextFrame } from './frames';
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

export const atOnce: Schedule = (flush) => flush();
/** Together with everything else due before the page draws its next frame. */
export const inNextFrame: Schedule = nextFrame;

type Changes = Map<string, Array<(track: TrackItem) => TrackItem>>;

// Where each id sits in a list. A list the patcher made has its ids where the list it came
// from had them, so it takes that list's positions, and a pass touches only the changed tracks.
const positions = new WeakMap<readonly TrackItem[], Map<string, number>>();

function positionsOf(list: readonly TrackItem[]): Map<string, number> {
  let at = positions.get(list);
  if (!at) {
    at = new Map(list.map((track, index) => [track.id, index]));
    positions.set(list, at);
  }
  return at;
}

/** The list with the queued changes applied to the tracks they name; the same list when none is there. */
function applyChanges(list: TrackItem[], changes: Changes): TrackItem[] {
  const at = positionsOf(list);
  if (at.size !== list.length) {
    // An id twice in the list: every copy takes the changes.
    return list.map((track) => changes.get(track.id)?.reduce((current, change) => change(current), track) ?? track);
  }
  let next: TrackItem[] | null = null;
  let sameIds = true;
  for (const [id, queued] of changes) {
    const index = at.get(id);
    if (index === undefined) continue;
    next ??= list.slice();
    next[index] = queued.reduce((current, change) => change(current), next[index]);
    if (next[index].id !== id) sameIds = false;
  }
  if (next === null) return list;
  if (sameIds) positions.set(next, at);
  return next;
}

/**
 * Collects per-track changes and applies them together in the next frame (or as `schedule`
 * says), so that a burst of answers over a large library costs one pass over the changed
 * tracks instead of a copy of the list per answer.
 */
export function createTrackPatcher(updateTracks: TrackListUpdate, schedule: Schedule = inNextFrame): TrackPatcher {
  let pending: Changes = new Map();
  let scheduled = false;

  const flush = () => {
    scheduled = false;
    if (pending.size === 0) return;
    const changes = pending;
    pending = new Map();
    updateTracks((list) => applyChanges(list, changes));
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

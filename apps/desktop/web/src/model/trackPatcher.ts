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
// A list with tracks appended shares the map of the list it grew from, which takes the new ids:
// so a lookup checks that the track at the position found has the id asked for.
interface Positions {
  at: Map<string, number>;
  /** No id is in the list twice (otherwise every lookup walks the list). */
  unique: boolean;
}

const positions = new WeakMap<readonly TrackItem[], Positions>();

function positionsOf(list: readonly TrackItem[]): Positions {
  let known = positions.get(list);
  if (!known) {
    const at = new Map(list.map((track, index) => [track.id, index]));
    known = { at, unique: at.size === list.length };
    positions.set(list, known);
  }
  return known;
}

function indexOf(list: readonly TrackItem[], known: Positions, id: string): number | undefined {
  const index = known.at.get(id);
  return index !== undefined && list[index]?.id === id ? index : undefined;
}

/** The track with this id (the first, should the id be there twice); O(1) on a patched list. */
export function trackById(list: readonly TrackItem[], id: string | null | undefined): TrackItem | undefined {
  if (id === null || id === undefined) return undefined;
  const known = positionsOf(list);
  if (!known.unique) return list.find((track) => track.id === id);
  const index = indexOf(list, known, id);
  return index === undefined ? undefined : list[index];
}

/** A list the patcher made: the list it came from and the positions whose tracks it replaced or added. */
export interface Patched {
  base: readonly TrackItem[];
  changed: readonly number[];
}

// Kept until a reader takes it (`takePatched`); a patch of a list nobody read yet is recorded
// against that list's own base, so a record never holds more than one older list.
const patchedLists = new WeakMap<readonly TrackItem[], Patched>();

/**
 * Where `list` came from when the patcher made it and nobody took that yet; the record is
 * dropped, so that the older list can go. Work kept per list (counts over the library) is
 * carried from the base's over the changed positions instead of being done again.
 */
export function takePatched(list: readonly TrackItem[]): Patched | undefined {
  const record = patchedLists.get(list);
  patchedLists.delete(list);
  return record;
}

function notePatched(next: readonly TrackItem[], list: readonly TrackItem[], changed: number[]): void {
  const earlier = patchedLists.get(list);
  if (!earlier) {
    patchedLists.set(next, { base: list, changed });
    return;
  }
  const union = new Set([...earlier.changed, ...changed]);
  // Past half the list a full pass costs no more than carrying the changes.
  if (union.size <= list.length / 2) patchedLists.set(next, { base: earlier.base, changed: [...union] });
}

/**
 * The list with `items` added at its end. The new list takes the old one's positions and is
 * noted as patched from it at the added positions, so that the work kept per list (positions,
 * counts, paths) covers the added tracks only instead of a pass over the whole library.
 */
export function appendTracks(list: TrackItem[], items: readonly TrackItem[]): TrackItem[] {
  if (items.length === 0) return list;
  const next = list.concat(items);
  const known = positionsOf(list);
  if (!known.unique) return next;
  const added: number[] = [];
  for (const item of items) {
    // An id the map holds already (in this list or in another grown from it): the new list's
    // positions are built afresh when someone asks.
    if (known.at.has(item.id)) return next;
    known.at.set(item.id, list.length + added.length);
    added.push(list.length + added.length);
  }
  positions.set(next, known);
  notePatched(next, list, added);
  return next;
}

/** The list with the queued changes applied to the tracks they name; the same list when none is there. */
function applyChanges(list: TrackItem[], changes: Changes): TrackItem[] {
  const known = positionsOf(list);
  if (!known.unique) {
    // An id twice in the list: every copy takes the changes.
    return list.map((track) => changes.get(track.id)?.reduce((current, change) => change(current), track) ?? track);
  }
  let next: TrackItem[] | null = null;
  let sameIds = true;
  const changed: number[] = [];
  for (const [id, queued] of changes) {
    const index = indexOf(list, known, id);
    if (index === undefined) continue;
    next ??= list.slice();
    next[index] = queued.reduce((current, change) => change(current), next[index]);
    changed.push(index);
    if (next[index].id !== id) sameIds = false;
  }
  if (next === null) return list;
  if (sameIds) {
    positions.set(next, known);
    notePatched(next, list, changed);
  }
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

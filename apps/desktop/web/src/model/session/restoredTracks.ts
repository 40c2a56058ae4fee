// Tracks read back from the saved library: how the read joins the list the page holds by then
// (each stored track comes back by the rule of `restored`), and which restored tracks need work
// of this run (a plan, their import again).
//
// A read is sent at a moment of this run and answers later: the back end reads the stored rows
// when its job starts and looks at every file before it replies. Whatever this run did to the
// list after the send wins over what the read brings: a track changed or added since keeps its
// change, and a track removed since stays removed. What the read is known to hold is the list
// that was stored when it was sent (`base`): a track the page still holds exactly as stored then
// takes its copy read back; any other is newer than the read.
import { isPathInRoot } from '../roots';
import type { TrackItem } from '../trackItem';
import { isAwaitingAnalysis, restored } from './trackStates';

/** A read of the saved library under way, and what this run did meanwhile. */
export interface RestoreRead {
  /** The list stored when the read was sent, by id; null when this run had stored none. */
  base: ReadonlyMap<string, TrackItem> | null;
  /** What the user removed since the read was sent. */
  removed: Array<(track: TrackItem) => boolean>;
}

export function createRestoreRead(stored: readonly TrackItem[] | null): RestoreRead {
  return { base: stored ? new Map(stored.map((track) => [track.id, track])) : null, removed: [] };
}

export interface MergedRestore {
  tracks: TrackItem[];
  /** The restored copies the list took: they need this run's plans and imports. */
  taken: TrackItem[];
}

/**
 * The list once the read's answer has joined it. Each track the page holds keeps its copy,
 * unless it is exactly as the read holds it (stored when the read was sent, not changed since)
 * and no batch renders it: then it takes its copy read back, or goes when the read has none.
 * A restored track the page does not
 * hold joins, unless this run removed it since: after the read of a run's own stored list (a
 * reload) the page holds every track it did not remove; otherwise only the user's removals
 * keep one out. The read's tracks come first, in its order, then the others in the list's.
 */
export function mergeRestored(answer: readonly TrackItem[], current: TrackItem[], read: RestoreRead): MergedRestore {
  const copies = answer.map(restored);
  const held = new Map(current.map((track) => [track.id, track]));
  const readIds = new Set(copies.map((track) => track.id));
  const taken: TrackItem[] = [];
  const joined: TrackItem[] = [];
  for (const copy of copies) {
    const mine = held.get(copy.id);
    if (mine) {
      const unchanged = read.base?.get(copy.id) === mine && mine.stage !== 'Processing';
      joined.push(unchanged ? copy : mine);
      if (unchanged) taken.push(copy);
      continue;
    }
    if (read.base !== null || read.removed.some((gone) => gone(copy))) continue;
    joined.push(copy);
    taken.push(copy);
  }
  for (const track of current) {
    if (readIds.has(track.id)) continue;
    // The read holds no copy of a track stored as the page still holds it: it is gone.
    const goneSinceStored = read.base?.get(track.id) === track && track.stage !== 'Processing';
    if (!goneSinceStored) joined.push(track);
  }
  // A read that changes nothing leaves the list as it was (nothing new to save).
  const same = joined.length === current.length && joined.every((track, index) => track === current[index]);
  return { tracks: same ? current : joined, taken };
}

/**
 * The source paths of the restored tracks whose import was cut short and that no import asked
 * for yet would reach: each is imported again by its own path. A waiting track inside an input
 * of an import still to run (or running) is found there; one whose file is gone came back
 * failed and waits for Retry.
 */
export function pathsToImportAgain(taken: readonly TrackItem[], pendingInputs: readonly string[]): string[] {
  const covered = (track: TrackItem) => pendingInputs.some((input) => isPathInRoot(track.source.path, input));
  return taken.filter((track) => isAwaitingAnalysis(track) && !covered(track)).map((track) => track.source.path);
}

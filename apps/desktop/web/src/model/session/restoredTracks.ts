// The one rule for tracks read back from the saved library: how a stored track comes back into
// this run, how the read joins the list the page holds by then, and which restored tracks need
// work of this run (a plan, their import again).
//
// A read is sent at a moment of this run and answers later: the back end reads the stored rows
// when its job starts and looks at every file before it replies. Whatever this run did to the
// list after the send wins over what the read brings: a track changed or added since keeps its
// change, and a track removed since stays removed. What the read is known to hold is the list
// that was stored when it was sent (`base`): a track the page still holds exactly as stored then
// takes its copy read back; any other is newer than the read.
import { isPathInRoot } from '../roots';
import type { TrackItem } from '../trackItem';
import {
  errorOutlivesPlans,
  isAwaitingAnalysis,
  isCancellationText,
  isCompleted,
  isDestinationRefusal,
  isSourceMissing,
  PROCESSING_CANCELLED_TEXT,
} from './trackRules';

/**
 * A stored track as it comes back into this run. Plan revisions of an earlier run mean nothing
 * now: none is kept, so no restored track counts as planned until it is planned again.
 * - A track in the middle of a batch comes back cancelled, with the text an interrupted batch
 *   gives, for Retry.
 * - A processed track that carries an error was not finished by its last batch: the back end
 *   brings it back "Completed" because an older output of it is on disk, but that output is not
 *   what the track was last asked for. It comes back cancelled (a cancel's text) or failed, for
 *   Retry. A refused write over a kept output stays beside it.
 * - A track whose source is gone and that has no output comes back failed with the reason:
 *   no plan, import or batch could do anything with it until Retry finds the file again.
 * - A track in the middle of its import comes back "Queued", to be imported (without an
 *   analysis) or planned (with one) again.
 * - A planned track that came back without its analysis (its source changed since) comes back
 *   "Queued" without its plan, to be imported again.
 */
export function adoptRestored(track: TrackItem): TrackItem {
  const { importStep: _importStep, planRevision: _planRevision, ...rest } = track;
  const error = track.error ?? undefined;
  if (isCompleted(track)) {
    if (!error || isDestinationRefusal(error) || isSourceMissing(track)) return rest;
    return { ...rest, stage: isCancellationText(error) ? 'Cancelled' : 'Failed' };
  }
  if (isSourceMissing(track)) return { ...rest, stage: 'Failed' };
  if (track.stage === 'Processing') return { ...rest, stage: 'Cancelled', error: PROCESSING_CANCELLED_TEXT };
  if (track.stage === 'Ready' && track.plan && !track.analysis && !error) return { ...rest, plan: undefined, stage: 'Queued' };
  if (track.stage !== 'Analyzing' && track.stage !== 'Queued') return rest;
  const waiting: TrackItem = { ...rest, stage: 'Queued' };
  return track.analysis && errorOutlivesPlans(waiting) ? { ...waiting, stage: 'Failed' } : waiting;
}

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
  const restored = answer.map(adoptRestored);
  const held = new Map(current.map((track) => [track.id, track]));
  const readIds = new Set(restored.map((track) => track.id));
  const taken: TrackItem[] = [];
  const joined: TrackItem[] = [];
  for (const copy of restored) {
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

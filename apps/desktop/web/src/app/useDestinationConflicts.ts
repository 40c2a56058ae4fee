import { useMemo } from 'react';
import { destinationConflicts, NO_CONFLICTS, pickBatchTracks, type DestinationConflicts } from '../model/batchRunner';
import type { PlanManager } from '../model/session/planManager';
import type { TrackItem } from '../model/trackItem';

/**
 * The tracks the next batch would leave out because their output could not be written, at
 * the plan settings' `revision`; none while `idle` is false (an import or plans running).
 */
export function useDestinationConflicts(
  tracks: TrackItem[],
  planManager: PlanManager,
  revision: number,
  idle: boolean,
): DestinationConflicts {
  return useMemo(
    () => (idle ? destinationConflicts(pickBatchTracks(tracks, planManager), tracks) : NO_CONFLICTS),
    // The manager's revision is what changes its answer.
    [tracks, planManager, revision, idle],
  );
}

import { useMemo } from 'react';
import { chooseBatch, NO_CONFLICTS, type DestinationConflicts } from '../model/batchRunner';
import type { PlanManager } from '../model/session/planManager';
import type { TrackItem } from '../model/trackItem';

/**
 * What "Process (N)" counts and the tracks the next batch would leave out because their output
 * could not be written, at the plan settings' `revision` (`chooseBatch`, the batch's own rule).
 * While `idle` is false (an import or plans running, Process refused) the count is the
 * processable tracks' (`processable`) and none is left out.
 */
export function useBatchChoice(
  tracks: TrackItem[],
  planManager: PlanManager,
  revision: number,
  idle: boolean,
  processable: number,
): { count: number; conflicts: DestinationConflicts } {
  return useMemo(
    () => {
      if (!idle) return { count: processable, conflicts: NO_CONFLICTS };
      const choice = chooseBatch(tracks, planManager);
      return { count: choice.taken.length, conflicts: choice.conflicts };
    },
    // The manager's revision is what changes its answer.
    [tracks, planManager, revision, idle, processable],
  );
}

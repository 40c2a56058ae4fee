// The re-planner: plans asked again for tracks already in the library (after a settings change, for restored
// tracks, to look for outputs again) and the way their answers reach the newest list: an answer
// made for settings that moved on is dropped, and so is one for a track someone else changed
// meanwhile (a retry, a batch, a restore, an import), which that change plans for itself.
import { createTrackPatcher, inNextFrame, type Schedule, type TrackListUpdate } from '../trackPatcher';
import type { TrackItem } from '../trackItem';
import type { PlanAnswer, PlanManager, PlanSettings } from './planManager';
import { landPlan, takesPlans, withoutOutdatedPlan } from './trackStates';

/**
 * Per-track changes on their way to the newest list (a `TrackPatcher`), where a change that
 * sets a plan carries the settings revision the plan was made for. When the settings moved
 * on before the change is applied, the track does not take the old plan (and stage). With
 * `replan`, the track is left without a plan and handed to it once the list holds it so;
 * without, the track stays as the newest list has it (a newer re-planning run covers it).
 */
export interface PlanPatcher {
  patch(id: string, change: (track: TrackItem) => TrackItem): void;
  patchPlan(id: string, revision: number, change: (track: TrackItem) => TrackItem): void;
  flush(): void;
}

export function createPlanPatcher(
  manager: PlanManager,
  updateTracks: TrackListUpdate,
  replan: ((ids: string[]) => void) | null,
  schedule: Schedule = inNextFrame,
): PlanPatcher {
  const outdated = new Set<string>();
  const patcher = createTrackPatcher((change) => {
    updateTracks(change);
    if (outdated.size === 0) return;
    const ids = [...outdated];
    outdated.clear();
    replan?.(ids);
  }, schedule);
  return {
    patch: patcher.patch,
    flush: patcher.flush,
    patchPlan(id, revision, change) {
      patcher.patch(id, (track) => {
        if (revision === manager.getRevision()) return change(track);
        if (!replan || track.stage === 'Processing') return track;
        outdated.add(id);
        return withoutOutdatedPlan(track);
      });
    },
  };
}

/**
 * Whether `newest` is still the track a plan was asked for, as far as planning goes: the same
 * stage, error, analysis and plan (its selection may have changed; that needs no plan).
 */
export function samePlanInputs(asked: TrackItem, newest: TrackItem): boolean {
  return (
    newest.stage === asked.stage &&
    (newest.error ?? undefined) === (asked.error ?? undefined) &&
    (newest.errorKind ?? undefined) === (asked.errorKind ?? undefined) &&
    newest.analysis === asked.analysis &&
    newest.plan === asked.plan &&
    (newest.planRevision ?? undefined) === (asked.planRevision ?? undefined)
  );
}

export interface Replanner {
  /** Plans every track that takes plans (`takesPlans`) with the given settings. */
  replanAll(settings: PlanSettings): Promise<void>;
  /** Plans these tracks (those that take plans) with the current settings. */
  replanTracks(ids: readonly string[]): Promise<void>;
}

/**
 * Re-planning after a settings change. Overlapping runs are counted, so the planning flag
 * clears only when the last one ends; answers for settings that are no longer current are
 * dropped, also when they become so before they reach the list (the run of the newer
 * settings plans those tracks). An answer lays only the plan's fields over the newest copy,
 * and only while that copy is the one asked about.
 */
export function createReplanner(
  manager: PlanManager,
  getTracks: () => TrackItem[],
  updateTracks: TrackListUpdate,
  onPlanningChange: (planning: boolean) => void,
  schedule: Schedule = inNextFrame,
): Replanner {
  let running = 0;
  const patcher = createPlanPatcher(manager, updateTracks, null, schedule);

  const run = async (settings: PlanSettings, include: (track: TrackItem) => boolean) => {
    const targets = getTracks().filter((track) => include(track) && takesPlans(track));
    if (targets.length === 0) return;
    running += 1;
    if (running === 1) onPlanningChange(true);
    try {
      // One request for all of them; its answers land a piece at a time, in the patcher's frames.
      await manager.planTracks(targets, settings, (asked: TrackItem, answer: PlanAnswer) => {
        if (answer.isStale) return;
        patcher.patchPlan(asked.id, answer.revision, (newest) => (samePlanInputs(asked, newest) ? landPlan(newest, answer) : newest));
      });
    } finally {
      patcher.flush();
      running -= 1;
      if (running === 0) onPlanningChange(false);
    }
  };

  return {
    replanAll: (settings) => run(settings, () => true),
    replanTracks(ids) {
      const chosen = new Set(ids);
      return run(manager.getSettings(), (track) => chosen.has(track.id));
    },
  };
}

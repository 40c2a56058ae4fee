import type { TrackItem } from './trackItem';
import type { AnalysisResult, ProcessingMode, ProcessingPlan, SourceFile } from '../bridge/types';
import { failureText } from './common';
import { createTrackPatcher, inNextFrame, type Schedule, type TrackListUpdate } from './trackPatcher';

export const SILENT_TRACK_ERROR = 'Track is silent or has insufficient audio content for loudness analysis';

/** The batch settings every plan is made for. */
export interface PlanSettingsValues {
  targetLufs: number;
  ceilingDbtp: number;
  mode: ProcessingMode;
  destinationDir: string;
  allowFrameGain: boolean;
  neutralizeReplayGain: boolean;
}

export interface PlanSettings extends PlanSettingsValues {
  /** 1 when the manager is created, one more on every update. */
  revision: number;
}

export type PlanGenerator = (
  source: SourceFile,
  analysis: AnalysisResult,
  targetLufs: number,
  ceilingDbtp: number,
  mode: ProcessingMode,
  destinationDir: string,
  allowFrameGain: boolean,
  neutralizeReplayGain: boolean,
) => Promise<ProcessingPlan>;

export interface PlanAnswer {
  updatedTrack: TrackItem;
  isStale: boolean;
  /** The settings revision the answer was made for. */
  revision: number;
}

const isSilent = (analysis: AnalysisResult | null | undefined) => analysis?.isSilentOrInsufficient === true;
const hasUsableAnalysis = (track: TrackItem) => Boolean(track.analysis) && !isSilent(track.analysis);
export const isCompleted = (track: TrackItem) => track.stage === 'Completed' || track.stage === 'CompletedWithWarnings';

/** The back end's refusal to write over a file at the output's path. */
export const DESTINATION_EXISTS_TEXT = 'Destination file already exists';

export function isDestinationRefusal(text: string): boolean {
  return text.startsWith(DESTINATION_EXISTS_TEXT);
}

/** The restore's word for a track whose source file is gone. */
export const SOURCE_MISSING_TEXT = 'File not found on disk';

/**
 * An error no plan may cover: the restore's word that the source is gone, in any stage, and
 * any error a track carries outside "Failed" and "Cancelled" (which otherwise wait for Retry or
 * new settings), other than a processed track's refused write (which the next settings
 * replace). A plan made over it would count the track as processable and the batch fail on it.
 */
export function errorOutlivesPlans(track: TrackItem): boolean {
  if (track.error === SOURCE_MISSING_TEXT) return true;
  if (!track.error || track.stage === 'Failed' || track.stage === 'Cancelled') return false;
  return !(isCompleted(track) && isDestinationRefusal(track.error));
}

/** The track's output was made with other settings than its current plan holds. */
export function isStaleOutput(track: TrackItem): boolean {
  const output = track.completedOutput;
  const plan = track.plan;
  if (!output || !plan) return false;
  return (
    output.targetLufs !== plan.targetLufs ||
    output.ceilingDbtp !== plan.truePeakCeilingDbtp ||
    output.mode !== plan.mode ||
    output.path !== plan.destinationPath
  );
}

/** Holds the plan settings and their revision and plans tracks against them. */
export class PlanManager {
  private settings: PlanSettings;

  constructor(
    initial: PlanSettingsValues,
    private readonly generate: PlanGenerator,
  ) {
    this.settings = { ...initial, revision: 1 };
  }

  getSettings(): PlanSettings {
    return { ...this.settings };
  }

  getRevision(): number {
    return this.settings.revision;
  }

  updateSettings(changes: Partial<PlanSettingsValues>): PlanSettings {
    const defined = Object.fromEntries(Object.entries(changes).filter(([, value]) => value !== undefined));
    this.settings = { ...this.settings, ...defined, revision: this.settings.revision + 1 };
    return this.getSettings();
  }

  /** Tracks whose plan was made for other settings go back to "Queued" without a plan. */
  invalidateStaleTracks(tracks: TrackItem[]): TrackItem[] {
    const revision = this.settings.revision;
    return tracks.map((track) => {
      if (track.stage === 'Processing' || isCompleted(track) || errorOutlivesPlans(track)) return track;
      if (!hasUsableAnalysis(track) || track.planRevision === revision) return track;
      return { ...track, plan: undefined, planRevision: undefined, stage: 'Queued', error: undefined };
    });
  }

  async planTrack(track: TrackItem, settings: PlanSettings): Promise<PlanAnswer> {
    const revision = settings.revision;
    const analysis = track.analysis;
    if (!analysis) return { updatedTrack: track, isStale: false, revision };
    if (analysis.isSilentOrInsufficient) {
      return {
        updatedTrack: { ...track, plan: undefined, planRevision: undefined, stage: 'Failed', error: SILENT_TRACK_ERROR },
        isStale: false,
        revision,
      };
    }
    try {
      const plan = await this.generate(
        track.source,
        analysis,
        settings.targetLufs,
        settings.ceilingDbtp,
        settings.mode,
        settings.destinationDir,
        settings.allowFrameGain,
        settings.neutralizeReplayGain,
      );
      if (revision !== this.settings.revision) return { updatedTrack: track, isStale: true, revision };
      return {
        updatedTrack: { ...track, plan, planRevision: revision, stage: 'Ready', error: undefined },
        isStale: false,
        revision,
      };
    } catch (error) {
      if (revision !== this.settings.revision) return { updatedTrack: track, isStale: true, revision };
      return {
        updatedTrack: { ...track, plan: undefined, planRevision: undefined, stage: 'Failed', error: failureText(error) },
        isStale: false,
        revision,
      };
    }
  }

  /**
   * The tracks a batch may process, in list order: planned for the current revision, without
   * an error and, unless told otherwise, selected; either "Ready", or processed already and
   * re-planned since at other settings than their output was made with.
   */
  getProcessableTracks(tracks: TrackItem[], options: { ignoreSelection?: boolean } = {}): TrackItem[] {
    const revision = this.settings.revision;
    return tracks.filter((track) => (options.ignoreSelection === true || track.selected) && isProcessable(track, revision));
  }
}

/** Whether a batch at settings `revision` may process the track, its selection aside. */
export function isProcessable(track: TrackItem, revision: number): boolean {
  return (
    (track.stage === 'Ready' || (isCompleted(track) && isStaleOutput(track))) &&
    Boolean(track.plan) &&
    track.planRevision === revision &&
    !track.error
  );
}

/**
 * Plans a track with the newest settings, asking again while the answer is stale.
 * Answers null when `keepGoing` says to stop between attempts.
 */
export async function planWithNewestSettings(
  manager: PlanManager,
  track: TrackItem,
  keepGoing: () => boolean = () => true,
): Promise<PlanAnswer | null> {
  for (;;) {
    const answer = await manager.planTrack(track, manager.getSettings());
    if (!answer.isStale) return answer;
    if (!keepGoing()) return null;
  }
}

/** The plan fields of an answer, to be laid over the newest copy of the track. */
export function planFields(answer: PlanAnswer): Pick<TrackItem, 'plan' | 'planRevision' | 'stage' | 'error'> {
  const { plan, planRevision, stage, error } = answer.updatedTrack;
  return { plan, planRevision, stage, error };
}

/** A track without the plan of settings that are no longer current, waiting for a new one. */
export function withoutOutdatedPlan(track: TrackItem): TrackItem {
  return {
    ...track,
    plan: undefined,
    planRevision: undefined,
    error: undefined,
    importStep: undefined,
    stage: isCompleted(track) ? track.stage : 'Queued',
  };
}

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

export interface Replanner {
  /** Plans every analysed track that is not processing with the given settings. */
  replanAll(settings: PlanSettings): Promise<void>;
  /** Plans these tracks (those analysed and not processing) with the current settings. */
  replanTracks(ids: readonly string[]): Promise<void>;
}

/**
 * Re-planning after a settings change. Overlapping runs are counted, so the planning flag
 * clears only when the last one ends; answers for settings that are no longer current are
 * dropped, also when they become so before they reach the list (the run of the newer
 * settings plans those tracks).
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
    const targets = getTracks().filter(
      (track) => include(track) && hasUsableAnalysis(track) && track.stage !== 'Processing' && !errorOutlivesPlans(track),
    );
    if (targets.length === 0) return;
    running += 1;
    if (running === 1) onPlanningChange(true);
    try {
      const apply = (answer: PlanAnswer) => {
        if (answer.isStale) return;
        const fields = planFields(answer);
        patcher.patchPlan(answer.updatedTrack.id, answer.revision, (newest) => ({
          ...newest,
          ...fields,
          stage: isCompleted(newest) ? newest.stage : fields.stage,
        }));
      };
      await Promise.all(targets.map((track) => manager.planTrack(track, settings).then(apply)));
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

export interface ReprepareServices {
  probeFile(path: string): Promise<SourceFile>;
  analyzeTrack(path: string): Promise<AnalysisResult>;
}

/** Probes (when the source was never read), analyses (when needed) and plans a track again. */
export async function reprepareTrack(
  track: TrackItem,
  manager: PlanManager,
  services: ReprepareServices,
): Promise<TrackItem> {
  let source = track.source;
  if (track.id.startsWith('fail_') || source.fileSizeBytes === 0) source = await services.probeFile(source.path);
  let analysis = track.analysis;
  if (!analysis || analysis.isSilentOrInsufficient) {
    analysis = await services.analyzeTrack(source.path);
    if (analysis.isSilentOrInsufficient) {
      return { ...track, source, analysis, plan: undefined, planRevision: undefined, stage: 'Failed', error: SILENT_TRACK_ERROR };
    }
  }
  const answer = await planWithNewestSettings(manager, { ...track, source, analysis });
  return { ...track, source, analysis, ...planFields(answer!), selected: true };
}

const PROCESSING_CANCELLED = 'Processing cancelled by user';

/**
 * A track whose plan follows the settings: waiting for one, planned, or processed (its plan
 * is for the next batch). A failed or cancelled track gets a plan only through Retry.
 */
export function followsSettings(track: TrackItem): boolean {
  return (track.stage === 'Ready' || track.stage === 'Queued' || isCompleted(track)) && !errorOutlivesPlans(track);
}

/**
 * A track the start-up re-plans take: one that follows the settings and carries no error. A
 * processed track whose later write was refused keeps its output and the refusal beside it
 * until the settings change; a track whose source is gone keeps saying so.
 */
export function replansAtStart(track: TrackItem): boolean {
  return followsSettings(track) && !track.error;
}

/** A track an import added that was never analysed: an import that finds it again analyses it where it is. */
export function isAwaitingAnalysis(track: TrackItem): boolean {
  return track.stage === 'Queued' && !track.analysis;
}

/**
 * A saved session comes from an earlier run of the page, whose settings revisions mean
 * nothing now: every restored track loses its plan revision, so that none counts as planned
 * for the current settings until it is planned again. A track that was in the middle of a
 * batch comes back cancelled, with the text an interrupted batch gives, ready for Retry. A
 * track in the middle of its import comes back "Queued", to be analysed (without an
 * analysis) or planned (with one) again, unless its source is gone: one with an analysis
 * could then never be planned, and comes back "Failed" with the restore's reason. A planned
 * track that came back without its analysis comes back "Queued" too: its source changed since
 * (edited tags, say), so the analysis stored for it no longer belongs to it, and without one
 * it could never be planned again.
 */
export function adoptSavedTracks(tracks: TrackItem[]): TrackItem[] {
  return tracks.map((track) => {
    const { importStep: _importStep, planRevision: _planRevision, ...rest } = track;
    if (track.stage === 'Processing') return { ...rest, stage: 'Cancelled', error: PROCESSING_CANCELLED };
    if (track.stage === 'Ready' && track.plan && !track.analysis && !track.error) {
      return { ...rest, plan: undefined, stage: 'Queued' };
    }
    if (track.stage !== 'Analyzing' && track.stage !== 'Queued') return rest;
    const waiting: TrackItem = { ...rest, stage: 'Queued' };
    // Waiting for a plan that no plan may cover: the source is gone, and the track says so.
    return track.analysis && errorOutlivesPlans(waiting) ? { ...waiting, stage: 'Failed' } : waiting;
  });
}

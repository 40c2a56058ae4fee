// The batch settings every plan is made for, their revision, and the planning of one track
// against them: the answer carries the revision it was made for, and an answer for settings
// that moved on meanwhile is stale.
import type { AnalysisResult, ProcessingMode, ProcessingPlan, SourceFile } from '../../bridge/types';
import { failureText } from '../common';
import type { TrackItem } from '../trackItem';
import { errorOutlivesPlans, hasUsableAnalysis, isCompleted, isProcessable, SILENT_TRACK_ERROR } from './trackRules';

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
   * an error and, unless told otherwise, selected; either "Ready", or processed already with an
   * output its plan does not stand for.
   */
  getProcessableTracks(tracks: TrackItem[], options: { ignoreSelection?: boolean } = {}): TrackItem[] {
    const revision = this.settings.revision;
    return tracks.filter((track) => (options.ignoreSelection === true || track.selected) && isProcessable(track, revision));
  }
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

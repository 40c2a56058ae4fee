// The batch settings every plan is made for, their revision, and the planning of one track
// against them: the answer carries the revision it was made for, and an answer for settings
// that moved on meanwhile is stale.
import type { AnalysisResult, ProcessingMode, ProcessingPlan, SourceFile } from '../../bridge/types';
import type { TrackItem } from '../trackItem';
import { invalidated, isProcessable, reasonOf, SILENT_REASON, type PlanOutcome } from './trackStates';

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

/** One track's plan (or why none), for the settings revision it was asked with; stale once they moved on. */
export interface PlanAnswer extends PlanOutcome {
  isStale: boolean;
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

  /** Tracks whose plan was made for other settings wait for a new one (`invalidated`). */
  invalidateStaleTracks(tracks: TrackItem[]): TrackItem[] {
    const revision = this.settings.revision;
    return tracks.map((track) => invalidated(track, revision));
  }

  /** Plans the track with `settings`; the answer is laid over the newest copy with `landPlan`. */
  async planTrack(track: TrackItem, settings: PlanSettings): Promise<PlanAnswer> {
    const revision = settings.revision;
    const none = { plan: null, failure: null, revision };
    const analysis = track.analysis;
    if (!analysis) return { ...none, isStale: false };
    if (analysis.isSilentOrInsufficient) return { ...none, failure: SILENT_REASON, isStale: false };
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
      if (revision !== this.settings.revision) return { ...none, isStale: true };
      return { ...none, plan, isStale: false };
    } catch (error) {
      if (revision !== this.settings.revision) return { ...none, isStale: true };
      return { ...none, failure: reasonOf(error), isStale: false };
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

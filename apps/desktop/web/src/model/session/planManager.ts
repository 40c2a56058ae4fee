// The batch settings every plan is made for, their revision, and the planning of one track
// against them: the answer carries the revision it was made for, and an answer for settings
// that moved on meanwhile is stale.
import type { AnalysisResult, PlanAnswersPiece, PlanRequest, PlanSettingsValues, ProcessingMode, ProcessingPlan, SourceFile } from '../../bridge/types';
import type { TrackItem } from '../trackItem';
import { invalidated, isProcessable, reason, reasonOf, SILENT_REASON, type PlanOutcome } from './trackStates';

export type { PlanSettingsValues };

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

/**
 * Plans many tracks in one request at the same settings; each piece of answers goes to
 * `onPiece` as it comes (`answers[i]` for `tracks[offset + i]`), all before it resolves.
 */
export type PlansGenerator = (
  tracks: readonly PlanRequest[],
  settings: PlanSettingsValues,
  onPiece: (piece: PlanAnswersPiece) => void,
) => Promise<void>;

/** One track's plan (or why none), for the settings revision it was asked with; stale once they moved on. */
export interface PlanAnswer extends PlanOutcome {
  isStale: boolean;
}

export const UNANSWERED_PLAN_TEXT = 'The back end answered without a plan for this track';

/** Holds the plan settings and their revision and plans tracks against them. */
export class PlanManager {
  private settings: PlanSettings;

  /** `generateMany`: the request for many tracks at once; without it each track is asked alone. */
  constructor(
    initial: PlanSettingsValues,
    private readonly generate: PlanGenerator,
    private readonly generateMany?: PlansGenerator,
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
   * Plans many tracks with `settings` in one request: each answer goes to `land` with the track
   * it was asked for as soon as its piece comes (in any order). A track without an analysis,
   * or with a silent one, is answered without asking; a request that fails fails the tracks it
   * had not answered yet. Resolves once every track is answered.
   */
  async planTracks(tracks: readonly TrackItem[], settings: PlanSettings, land: (asked: TrackItem, answer: PlanAnswer) => void): Promise<void> {
    const revision = settings.revision;
    const none = { plan: null, failure: null, revision };
    const asked = tracks.filter((track) => track.analysis && !track.analysis.isSilentOrInsufficient);
    for (const track of tracks) {
      if (!track.analysis) land(track, { ...none, isStale: false });
      else if (track.analysis.isSilentOrInsufficient) land(track, { ...none, failure: SILENT_REASON, isStale: false });
    }
    if (asked.length === 0) return;
    if (!this.generateMany) {
      await Promise.all(asked.map((track) => this.planTrack(track, settings).then((answer) => land(track, answer))));
      return;
    }
    const answered = new Set<number>();
    const stale = () => revision !== this.settings.revision;
    const requests = asked.map((track) => ({ sourceFile: track.source, analysis: track.analysis! }));
    const { revision: _revision, ...values } = settings;
    try {
      await this.generateMany(requests, values, ({ offset, answers }) => {
        answers.forEach((answer, i) => {
          const at = offset + i;
          if (at >= asked.length || answered.has(at)) return;
          answered.add(at);
          if (stale()) land(asked[at], { ...none, isStale: true });
          else if (answer.plan) land(asked[at], { ...none, plan: answer.plan, isStale: false });
          else if (answer.error !== null) land(asked[at], { ...none, failure: reason(answer.error, 'Other'), isStale: false });
          else land(asked[at], { ...none, isStale: false });
        });
      });
    } catch (error) {
      asked.forEach((track, at) => {
        if (answered.has(at)) return;
        land(track, stale() ? { ...none, isStale: true } : { ...none, failure: reasonOf(error), isStale: false });
      });
      return;
    }
    // A reply that left tracks unanswered must not leave them waiting for a plan without end.
    asked.forEach((track, at) => {
      if (answered.has(at)) return;
      land(track, stale() ? { ...none, isStale: true } : { ...none, failure: reason(UNANSWERED_PLAN_TEXT, 'Other'), isStale: false });
    });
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

import type { TrackItem } from './trackItem';
import type { AnalysisResult, ProcessingMode, ProcessingPlan, SourceFile } from '../bridge/types';
import { failureText } from './common';
import type { TrackPatcher } from './trackPatcher';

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
}

const isSilent = (analysis: AnalysisResult | null | undefined) => analysis?.isSilentOrInsufficient === true;
const hasUsableAnalysis = (track: TrackItem) => Boolean(track.analysis) && !isSilent(track.analysis);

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
      if (track.stage === 'Processing' || track.stage === 'Completed' || track.stage === 'CompletedWithWarnings') {
        return track;
      }
      if (!hasUsableAnalysis(track) || track.planRevision === revision) return track;
      return { ...track, plan: undefined, planRevision: undefined, stage: 'Queued', error: undefined };
    });
  }

  async planTrack(track: TrackItem, settings: PlanSettings): Promise<PlanAnswer> {
    const analysis = track.analysis;
    if (!analysis) return { updatedTrack: track, isStale: false };
    if (analysis.isSilentOrInsufficient) {
      return {
        updatedTrack: { ...track, plan: undefined, planRevision: undefined, stage: 'Failed', error: SILENT_TRACK_ERROR },
        isStale: false,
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
      if (settings.revision !== this.settings.revision) return { updatedTrack: track, isStale: true };
      return {
        updatedTrack: { ...track, plan, planRevision: settings.revision, stage: 'Ready', error: undefined },
        isStale: false,
      };
    } catch (error) {
      if (settings.revision !== this.settings.revision) return { updatedTrack: track, isStale: true };
      return {
        updatedTrack: { ...track, plan: undefined, planRevision: undefined, stage: 'Failed', error: failureText(error) },
        isStale: false,
      };
    }
  }

  /**
   * The tracks a batch may process, in list order: "Ready", planned for the current
   * revision, without an error and, unless told otherwise, selected.
   */
  getProcessableTracks(tracks: TrackItem[], options: { ignoreSelection?: boolean } = {}): TrackItem[] {
    const revision = this.settings.revision;
    return tracks.filter(
      (track) =>
        (options.ignoreSelection === true || track.selected) &&
        track.stage === 'Ready' &&
        Boolean(track.plan) &&
        track.planRevision === revision &&
        !track.error,
    );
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

export interface Replanner {
  /** Plans every analysed track that is not processing with the given settings. */
  replanAll(settings: PlanSettings): Promise<void>;
}

/**
 * Re-planning after a settings change. Overlapping runs are counted, so the planning flag
 * clears only when the last one ends; answers for settings that are no longer current are
 * dropped.
 */
export function createReplanner(
  manager: PlanManager,
  getTracks: () => TrackItem[],
  patcher: TrackPatcher,
  onPlanningChange: (planning: boolean) => void,
): Replanner {
  let running = 0;
  return {
    async replanAll(settings) {
      const targets = getTracks().filter((track) => hasUsableAnalysis(track) && track.stage !== 'Processing');
      if (targets.length === 0) return;
      running += 1;
      if (running === 1) onPlanningChange(true);
      try {
        const apply = (answer: PlanAnswer) => {
          if (answer.isStale) return;
          const fields = planFields(answer);
          patcher.patch(answer.updatedTrack.id, (newest) => ({
            ...newest,
            ...fields,
            stage: newest.stage === 'Completed' || newest.stage === 'CompletedWithWarnings' ? newest.stage : fields.stage,
          }));
        };
        await Promise.all(targets.map((track) => manager.planTrack(track, settings).then(apply)));
      } finally {
        patcher.flush();
        running -= 1;
        if (running === 0) onPlanningChange(false);
      }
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

const ANALYSIS_CANCELLED = 'Analysis cancelled by user';
const PROCESSING_CANCELLED = 'Processing cancelled by user';

/**
 * A saved session can hold tracks that were in the middle of an import or a batch when the
 * window closed. Nothing would ever move them on, so they come back as cancelled, with the
 * text an interrupted import or batch gives, ready for Retry. A "Queued" track that has an
 * analysis only waits for a re-plan and stays.
 */
export function adoptSavedTracks(tracks: TrackItem[]): TrackItem[] {
  return tracks.map((track) => {
    const { importStep: _importStep, ...rest } = track;
    if (track.stage === 'Processing') return { ...rest, stage: 'Cancelled', error: PROCESSING_CANCELLED };
    if (track.stage === 'Analyzing' || (track.stage === 'Queued' && !track.analysis)) {
      return { ...rest, stage: 'Cancelled', error: ANALYSIS_CANCELLED };
    }
    return _importStep === undefined ? track : rest;
  });
}

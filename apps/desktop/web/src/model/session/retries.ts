// Retry, one track or every failed and cancelled one: the source is looked at again first (a
// track whose file is gone stays failed with the reason), analysed again when needed, and
// planned with the newest settings. The answer lays only the fields the retry worked out over
// the newest copy of the track, so a selection made meanwhile stays; a newer retry of the same
// track owns it, and an older one's answer is dropped.
import type { AnalysisResult, SourceFile } from '../../bridge/types';
import type { AnalysisFlag } from '../analysisFlag';
import { failureText } from '../common';
import type { TrackItem } from '../trackItem';
import type { TrackListUpdate } from '../trackPatcher';
import { planFields, planWithNewestSettings, withoutOutdatedPlan, type PlanManager } from './planSettings';
import { isNotFoundText, SILENT_TRACK_ERROR, SOURCE_MISSING_TEXT } from './trackRules';

export interface ReprepareServices {
  probeFile(path: string): Promise<SourceFile>;
  analyzeTrack(path: string): Promise<AnalysisResult>;
}

/** What a retry sets on the track: never its selection, which the user owns meanwhile. */
export type RetryChange = Partial<Pick<TrackItem, 'source' | 'analysis' | 'plan' | 'planRevision' | 'stage' | 'error'>>;

export interface Reprepared {
  change: RetryChange;
  /** The settings revision the change's plan was made for; null when it sets no plan. */
  revision: number | null;
}

/**
 * Probes the source, analyses it when the track has no usable analysis (or the file's content
 * changed since), and plans it with the newest settings. A failure of the probe or the
 * analysis rejects with the back end's text.
 */
export async function reprepareTrack(track: TrackItem, manager: PlanManager, services: ReprepareServices): Promise<Reprepared> {
  const source = await services.probeFile(track.source.path);
  const change: RetryChange = { source };
  let analysis = track.analysis;
  const contentChanged = Boolean(analysis && source.fingerprint && analysis.sourceFingerprint !== source.fingerprint);
  if (!analysis || analysis.isSilentOrInsufficient || contentChanged) {
    analysis = await services.analyzeTrack(source.path);
    change.analysis = analysis;
    if (analysis.isSilentOrInsufficient) {
      return {
        change: { ...change, plan: undefined, planRevision: undefined, stage: 'Failed', error: SILENT_TRACK_ERROR },
        revision: null,
      };
    }
  }
  const answer = (await planWithNewestSettings(manager, { ...track, source, analysis }))!;
  return { change: { ...change, ...planFields(answer) }, revision: answer.revision };
}

export interface RetriesOptions {
  manager: PlanManager;
  services: ReprepareServices;
  flag: AnalysisFlag;
  getTracks(): TrackItem[];
  updateTracks: TrackListUpdate;
  /** Plans these tracks again with the current settings (the retry's plan became outdated). */
  replan(ids: string[]): void;
  /** True from the click that starts a batch until it has ended: retries wait. */
  isBatchActive(): boolean;
  notify(message: string): void;
}

export function createRetries(options: RetriesOptions) {
  const { manager, updateTracks } = options;
  // The newest retry of each track; an older one's answer is not wanted.
  const owners = new Map<string, object>();
  const patch = (id: string, change: (track: TrackItem) => TrackItem) =>
    updateTracks((list) => list.map((entry) => (entry.id === id ? change(entry) : entry)));

  const retryTrack = async (id: string): Promise<void> => {
    if (options.isBatchActive()) return;
    const track = options.getTracks().find((entry) => entry.id === id);
    if (!track) return;
    const owner = {};
    owners.set(id, owner);
    const prepared: TrackItem = { ...track, error: undefined, stage: track.analysis ? 'Analyzing' : 'Queued', selected: true };
    patch(id, (entry) => ({ ...entry, error: undefined, stage: prepared.stage, selected: true }));
    let result: Reprepared;
    try {
      const analyzeTrack = async (path: string) => {
        // An import cancelled before left the flag raised: a retry analyses under a fresh one.
        await options.flag.clear();
        return options.services.analyzeTrack(path);
      };
      result = await reprepareTrack(prepared, manager, { probeFile: options.services.probeFile, analyzeTrack });
    } catch (error) {
      // A source still gone fails as the restore reports it: no new settings bring it back.
      const text = failureText(error);
      result = { change: { stage: 'Failed', error: isNotFoundText(text) ? SOURCE_MISSING_TEXT : text }, revision: null };
    }
    if (owners.get(id) !== owner) return;
    owners.delete(id);
    const outdated = result.revision !== null && result.revision !== manager.getRevision();
    patch(id, (entry) => {
      // A batch that started meanwhile renders the track as it found it.
      if (entry.stage === 'Processing') return entry;
      const next = { ...entry, ...result.change };
      return outdated ? withoutOutdatedPlan(next) : next;
    });
    if (outdated) options.replan([id]);
  };

  return {
    retryTrack,
    async retryAll(): Promise<void> {
      if (options.isBatchActive()) return;
      const ids = options
        .getTracks()
        .filter((track) => track.stage === 'Failed' || track.stage === 'Cancelled')
        .map((track) => track.id);
      for (const id of ids) await retryTrack(id);
      if (ids.length > 0) options.notify(`Re-queued ${ids.length} track(s) for processing`);
    },
  };
}

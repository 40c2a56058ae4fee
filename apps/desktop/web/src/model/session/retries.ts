// Retry, one track or every failed and cancelled one: the source is looked at again first (a
// track whose file is gone stays failed with the reason), analysed again when needed, and
// planned with the newest settings. Retry marks the tracks it takes once, when it is asked for;
// its answers lay only what the look worked out over the newest copy of each track, so a
// selection made meanwhile stays. A newer retry of the same track owns it, and an older one's
// answer is dropped.
import type { AnalysisResult, SourceFile } from '../../bridge/types';
import type { AnalysisFlag } from '../analysisFlag';
import type { TrackItem } from '../trackItem';
import type { TrackListUpdate } from '../trackPatcher';
import { planWithNewestSettings, type PlanManager } from './planManager';
import { afterFailedLook, afterLook, reasonOf, retrying, waitsForRetry, withoutOutdatedPlan, type Look } from './trackStates';

export interface ReprepareServices {
  probeFile(path: string): Promise<SourceFile>;
  analyzeTrack(path: string): Promise<AnalysisResult>;
}

/**
 * Probes the source, analyses it when the track has no usable analysis (or the file's content
 * changed since), and plans it with the newest settings (nothing is planned for a silent one).
 * A failure of the probe or the analysis rejects with the back end's failure.
 */
export async function reprepareTrack(track: TrackItem, manager: PlanManager, services: ReprepareServices): Promise<Look> {
  const source = await services.probeFile(track.source.path);
  let analysis = track.analysis;
  const contentChanged = Boolean(analysis && source.fingerprint && analysis.sourceFingerprint !== source.fingerprint);
  if (!analysis || analysis.isSilentOrInsufficient || contentChanged) {
    analysis = await services.analyzeTrack(source.path);
    if (analysis.isSilentOrInsufficient) return { source, analysis, plan: null };
  }
  const plan = (await planWithNewestSettings(manager, { ...track, source, analysis }))!;
  return { source, analysis, plan };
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
  const mark = (ids: ReadonlySet<string>) =>
    updateTracks((list) => list.map((entry) => (ids.has(entry.id) && !entry.selected ? { ...entry, selected: true } : entry)));

  /** Retries one track, unmarked; `mark` the ids first. */
  const retry = async (id: string): Promise<void> => {
    const track = options.getTracks().find((entry) => entry.id === id);
    if (!track || options.isBatchActive()) return;
    const owner = {};
    owners.set(id, owner);
    const prepared = retrying(track);
    patch(id, retrying);
    let land: (entry: TrackItem) => TrackItem;
    let outdated = false;
    try {
      const analyzeTrack = async (path: string) => {
        // An import cancelled before left the flag raised: a retry analyses under a fresh one.
        await options.flag.clear();
        return options.services.analyzeTrack(path);
      };
      const look = await reprepareTrack(prepared, manager, { probeFile: options.services.probeFile, analyzeTrack });
      outdated = look.plan !== null && look.plan.revision !== manager.getRevision();
      land = outdated ? (entry) => withoutOutdatedPlan(afterLook(entry, { ...look, plan: null })) : (entry) => afterLook(entry, look);
    } catch (error) {
      const why = reasonOf(error);
      land = (entry) => afterFailedLook(entry, why);
    }
    if (owners.get(id) !== owner) return;
    owners.delete(id);
    // A batch that started meanwhile renders the track as it found it.
    patch(id, (entry) => (entry.stage === 'Processing' ? entry : land(entry)));
    if (outdated) options.replan([id]);
  };

  return {
    async retryTrack(id: string): Promise<void> {
      if (options.isBatchActive()) return;
      mark(new Set([id]));
      await retry(id);
    },
    /** Every failed and cancelled track, marked at once, then retried one after another. */
    async retryAll(): Promise<void> {
      if (options.isBatchActive()) return;
      const ids = options.getTracks().filter(waitsForRetry).map((track) => track.id);
      mark(new Set(ids));
      for (const id of ids) await retry(id);
      if (ids.length > 0) options.notify(`Re-queued ${ids.length} track(s) for processing`);
    },
  };
}

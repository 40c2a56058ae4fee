// The plan settings with their plan manager: re-planning after a change, the start-up plans of
// restored tracks, retries, and checking again whether outputs a plan found are still on disk.
import type { AnalysisFlag } from '../analysisFlag';
import { failureText } from '../common';
import {
  createReplanner,
  followsSettings,
  isProcessable,
  PlanManager,
  reprepareTrack,
  type PlanSettingsValues,
} from '../planManager';
import type { TrackItem } from '../trackItem';
import type { TrackListUpdate } from '../trackPatcher';
import { setPart, type LibraryStore } from './libraryState';
import type { LibrarySessionServices } from './services';

export type SettingsChange = Partial<PlanSettingsValues>;

export interface PlansOptions {
  store: LibraryStore;
  services: LibrarySessionServices;
  flag: AnalysisFlag;
  updateTracks: TrackListUpdate;
  /** True from the click that starts a batch until it has ended: changes and retries wait. */
  isBatchActive(): boolean;
  notify(message: string): void;
}

export type Plans = ReturnType<typeof createPlans>;

export function createPlans(options: PlansOptions) {
  const { store, services, updateTracks } = options;
  const tracks = () => store.get().tracks;
  const manager = new PlanManager(services.storage.initialSettings(), services.generateProcessingPlan);
  let planning = false;
  const replanner = createReplanner(
    manager,
    tracks,
    updateTracks,
    (value) => {
      planning = value;
      setPart(store, 'planning', value);
    },
    services.schedule,
  );
  const showSettings = () => setPart(store, 'settings', manager.getSettings());
  showSettings();

  /** Plans the listed tracks whose plan follows the settings with the current settings. */
  const replanFollowing = (list: readonly TrackItem[]) =>
    replanner.replanTracks(list.filter(followsSettings).map((track) => track.id));

  const retryTrack = async (id: string) => {
    if (options.isBatchActive()) return;
    const track = tracks().find((entry) => entry.id === id);
    if (!track) return;
    const prepared: TrackItem = { ...track, error: undefined, stage: track.analysis ? 'Analyzing' : 'Queued', selected: true };
    updateTracks((list) => list.map((entry) => (entry.id === id ? { ...entry, ...retryFields(prepared) } : entry)));
    let change: Partial<TrackItem>;
    try {
      const analyzeTrack = async (path: string) => {
        // An import cancelled before left the flag raised: a retry analyses under a fresh one.
        await options.flag.clear();
        return services.analyzeTrack(path);
      };
      change = retryFields(await reprepareTrack(prepared, manager, { probeFile: services.probeFile, analyzeTrack }));
    } catch (error) {
      change = { stage: 'Failed', error: failureText(error) };
    }
    updateTracks((list) => list.map((entry) => (entry.id === id ? { ...entry, ...change } : entry)));
  };

  return {
    manager,
    isPlanning: () => planning,
    replan: (ids: string[]) => void replanner.replanTracks(ids),
    replanFollowing,
    /** A setting the user changed: keep it, invalidate the plans of older settings, re-plan. */
    changeSettings(change: SettingsChange): void {
      if (options.isBatchActive()) return;
      const next = { ...change };
      if (next.destinationDir !== undefined) {
        next.destinationDir = next.destinationDir.trim();
        if (next.destinationDir === '') delete next.destinationDir;
      }
      if (Object.keys(next).length === 0) return;
      const updated = manager.updateSettings(next);
      showSettings();
      updateTracks((list) => manager.invalidateStaleTracks(list));
      void replanner.replanAll(updated);
    },
    /**
     * The back end's default folder at start-up. Plans name their output inside the
     * destination, so the planned tracks already in the library (a restored session, an early
     * drop) are planned for it again; until then none counts as planned for these settings.
     */
    applyDefaultDestination(folder: string, replansAtStart: (track: TrackItem) => boolean): void {
      manager.updateSettings({ destinationDir: folder });
      showSettings();
      void replanFollowing(tracks().filter(replansAtStart));
    },
    retryTrack,
    async retryAll(): Promise<void> {
      if (options.isBatchActive()) return;
      const ids = tracks()
        .filter((track) => track.stage === 'Failed' || track.stage === 'Cancelled')
        .map((track) => track.id);
      for (const id of ids) await retryTrack(id);
      if (ids.length > 0) options.notify(`Re-queued ${ids.length} track(s) for processing`);
    },
    /**
     * Plans again the tracks whose plan found their output on disk already, so that outputs
     * the user has deleted since no longer hold them back. Resolves once the answers are in.
     */
    recheckOutputs(): Promise<void> {
      const revision = manager.getRevision();
      const ids = tracks()
        .filter((track) => track.plan?.destinationExists === true && isProcessable(track, revision))
        .map((track) => track.id);
      return ids.length === 0 ? Promise.resolve() : replanner.replanTracks(ids);
    },
  };
}

/** The fields a retry sets on the newest copy of the track. */
function retryFields(track: TrackItem): Partial<TrackItem> {
  const { source, analysis, plan, planRevision, stage, error, selected } = track;
  return { source, analysis, plan, planRevision, stage, error, selected };
}

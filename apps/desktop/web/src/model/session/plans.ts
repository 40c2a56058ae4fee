// The plan settings the user changes and the plans they call for: re-planning after a change,
// the back end's default folder at start-up, the plans of tracks a restore or an import hands
// over, and looking again whether outputs a plan found are still on disk.
import type { TrackItem } from '../trackItem';
import type { TrackListUpdate } from '../trackPatcher';
import { setPart, type LibraryStore } from './libraryState';
import { PlanManager, type PlanSettingsValues } from './planSettings';
import { createReplanner } from './replans';
import type { LibrarySessionServices } from './services';
import { followsSettings, isCompleted, isProcessable } from './trackRules';

export type SettingsChange = Partial<PlanSettingsValues>;

export interface PlansOptions {
  store: LibraryStore;
  services: LibrarySessionServices;
  updateTracks: TrackListUpdate;
  /** True from the click that starts a batch until it has ended: changes wait. */
  isBatchActive(): boolean;
}

export type Plans = ReturnType<typeof createPlans>;

export function createPlans(options: PlansOptions) {
  const { store, services, updateTracks } = options;
  const tracks = () => store.get().tracks;
  const manager = new PlanManager(services.storage.initialSettings(), services.generateProcessingPlan);
  let planning = false;
  let idleWaiters: Array<() => void> = [];
  const replanner = createReplanner(
    manager,
    tracks,
    updateTracks,
    (value) => {
      planning = value;
      setPart(store, 'planning', value);
      if (value) return;
      const waiters = idleWaiters;
      idleWaiters = [];
      waiters.forEach((wake) => wake());
    },
    services.schedule,
  );
  const showSettings = () => setPart(store, 'settings', manager.getSettings());
  showSettings();

  /** Plans the listed tracks whose plan follows the settings with the current settings. */
  const replanFollowing = (list: readonly TrackItem[]) =>
    replanner.replanTracks(list.filter(followsSettings).map((track) => track.id));

  return {
    manager,
    isPlanning: () => planning,
    /** Resolves once no plans are being computed. */
    whenPlanned: (): Promise<void> => (planning ? new Promise((wake) => idleWaiters.push(wake)) : Promise.resolve()),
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
    /**
     * Plans again the tracks whose plan found their output on disk already, so that outputs
     * the user has deleted since no longer hold them back; with `done`, also the processed
     * tracks whose output their plan stands for, so that one deleted since is processed again
     * instead of counting as done. Resolves once the answers are in.
     */
    recheckOutputs({ done = false } = {}): Promise<void> {
      const revision = manager.getRevision();
      const ids = tracks()
        .filter(
          (track) =>
            (track.plan?.destinationExists === true && isProcessable(track, revision)) ||
            (done && isCompleted(track) && track.planRevision === revision && track.plan?.destinationPath === track.completedOutput?.path),
        )
        .map((track) => track.id);
      return ids.length === 0 ? Promise.resolve() : replanner.replanTracks(ids);
    },
  };
}

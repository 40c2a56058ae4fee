// The plan settings the user changes and the plans they call for: their keeper (the plan
// manager), re-planning after a change, the back end's default folder at start-up, and the
// plans of tracks a restore, an import or a look hands over.
import type { TrackItem } from '../trackItem';
import type { TrackListUpdate } from '../trackPatcher';
import { setPart, type LibraryStore } from './libraryState';
import { PlanManager, type PlanSettingsValues } from './planManager';
import { createReplanner } from './replanner';
import type { LibrarySessionServices } from './services';
import { takesPlans } from './trackStates';

export type SettingsChange = Partial<PlanSettingsValues>;

export interface SettingsOptions {
  store: LibraryStore;
  services: LibrarySessionServices;
  updateTracks: TrackListUpdate;
  /** True from the click that starts a batch until it has ended: changes wait. */
  isBatchActive(): boolean;
}

export type Settings = ReturnType<typeof createSettings>;

export function createSettings(options: SettingsOptions) {
  const { store, services, updateTracks } = options;
  const tracks = () => store.get().tracks;
  const manager = new PlanManager(services.storage.initialSettings(), services.generateProcessingPlan, services.generateProcessingPlans);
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

  /** Plans those of these tracks that take plans with the current settings; resolves once the answers are in. */
  const replanTracks = (list: readonly TrackItem[]): Promise<void> => {
    const ids = list.filter(takesPlans).map((track) => track.id);
    return ids.length === 0 ? Promise.resolve() : replanner.replanTracks(ids);
  };

  return {
    manager,
    isPlanning: () => planning,
    /** Resolves once no plans are being computed. */
    whenPlanned: (): Promise<void> => (planning ? new Promise((wake) => idleWaiters.push(wake)) : Promise.resolve()),
    replan: (ids: string[]) => void replanner.replanTracks(ids),
    replanTracks,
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
    applyDefaultDestination(folder: string): void {
      manager.updateSettings({ destinationDir: folder });
      showSettings();
      void replanTracks(tracks());
    },
  };
}

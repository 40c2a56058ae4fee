import { useCallback, useRef, useState, type MutableRefObject } from 'react';
import { analyzeTrack, generateProcessingPlan, probeFile } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { guessDefaultOutputDir } from '../bridge/paths';
import { readDestinationDir } from '../bridge/storage';
import {
  createReplanner,
  followsSettings,
  replansAtStart,
  PlanManager,
  reprepareTrack,
  type PlanSettingsValues,
  type Replanner,
} from '../model/planManager';
import type { TrackListUpdate } from '../model/trackPatcher';
import type { TrackItem } from '../model/trackItem';

export type SettingsChange = Partial<PlanSettingsValues>;

export interface PlansOptions {
  mountedRef: MutableRefObject<boolean>;
  /** True from the click that starts a batch until it has ended: settings changes and retries are ignored then. */
  isBatchActive: () => boolean;
  getTracks: () => TrackItem[];
  updateTracks: TrackListUpdate;
  showToast: (message: string) => void;
}

const INITIAL_SETTINGS = (): PlanSettingsValues => ({
  targetLufs: -12,
  ceilingDbtp: -1,
  mode: 'PreserveDynamics',
  destinationDir: readDestinationDir() ?? guessDefaultOutputDir(),
  allowFrameGain: true,
  neutralizeReplayGain: true,
});

/** The plan settings with their plan manager, re-planning after changes, and retries. */
export function usePlans(options: PlansOptions) {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const [settings, setSettings] = useState<PlanSettingsValues>(INITIAL_SETTINGS);
  const [planning, setPlanning] = useState(false);
  const planningRef = useRef(false);

  const engine = useRef<{ manager: PlanManager; replanner: Replanner } | null>(null);
  if (engine.current === null) {
    const manager = new PlanManager(settings, generateProcessingPlan);
    const replanner = createReplanner(
      manager,
      () => optionsRef.current.getTracks(),
      (update) => optionsRef.current.updateTracks(update),
      (value) => {
        planningRef.current = value;
        if (optionsRef.current.mountedRef.current) setPlanning(value);
      },
    );
    engine.current = { manager, replanner };
  }
  const { manager, replanner } = engine.current;

  /** Plans the listed tracks whose plan follows the settings with the current settings. */
  const replanFollowing = useCallback(
    (tracks: readonly TrackItem[]) => replanner.replanTracks(tracks.filter(followsSettings).map((track) => track.id)),
    [replanner],
  );

  /** New settings: keep them, invalidate the plans made for older settings, re-plan. */
  const applySettings = useCallback(
    (next: SettingsChange) => {
      setSettings((current) => ({ ...current, ...next }));
      const updated = manager.updateSettings(next);
      optionsRef.current.updateTracks((list) => manager.invalidateStaleTracks(list));
      void replanner.replanAll(updated);
    },
    [manager, replanner],
  );

  /** A setting the user changed. */
  const changeSettings = useCallback(
    (change: SettingsChange) => {
      if (optionsRef.current.isBatchActive()) return;
      const next = { ...change };
      if (next.destinationDir !== undefined) {
        next.destinationDir = next.destinationDir.trim();
        if (next.destinationDir === '') delete next.destinationDir;
      }
      if (Object.keys(next).length === 0) return;
      applySettings(next);
    },
    [applySettings],
  );

  /**
   * The back end's default folder at start-up. Plans name their output inside the
   * destination, so the planned tracks already in the library (a restored session, an early
   * drop) are planned for it again; until then none counts as planned for these settings.
   */
  const applyDefaultDestination = useCallback(
    (folder: string) => {
      setSettings((current) => ({ ...current, destinationDir: folder }));
      manager.updateSettings({ destinationDir: folder });
      void replanFollowing(optionsRef.current.getTracks().filter(replansAtStart));
    },
    [manager, replanFollowing],
  );

  const retryTrack = useCallback(
    async (id: string) => {
      const { isBatchActive, getTracks, updateTracks, mountedRef } = optionsRef.current;
      if (isBatchActive()) return;
      const track = getTracks().find((entry) => entry.id === id);
      if (!track) return;
      const prepared: TrackItem = {
        ...track,
        error: undefined,
        stage: track.analysis ? 'Analyzing' : 'Queued',
        selected: true,
      };
      updateTracks((list) => list.map((entry) => (entry.id === id ? { ...entry, ...pick(prepared) } : entry)));
      let change: Partial<TrackItem>;
      try {
        const result = await reprepareTrack(prepared, manager, { probeFile, analyzeTrack });
        change = pick(result);
      } catch (error) {
        change = { stage: 'Failed', error: errorText(error) };
      }
      if (!mountedRef.current) return;
      optionsRef.current.updateTracks((list) => list.map((entry) => (entry.id === id ? { ...entry, ...change } : entry)));
    },
    [manager],
  );

  const retryAll = useCallback(async () => {
    const { isBatchActive, getTracks } = optionsRef.current;
    if (isBatchActive()) return;
    const ids = getTracks()
      .filter((track) => track.stage === 'Failed' || track.stage === 'Cancelled')
      .map((track) => track.id);
    for (const id of ids) await retryTrack(id);
    if (ids.length > 0 && optionsRef.current.mountedRef.current) {
      optionsRef.current.showToast(`Re-queued ${ids.length} track(s) for processing`);
    }
  }, [retryTrack]);

  return {
    settings,
    planning,
    planningRef,
    manager,
    replanTracks: replanner.replanTracks,
    replanFollowing,
    changeSettings,
    applyDefaultDestination,
    retryTrack,
    retryAll,
  };
}

/** The fields a retry sets on the newest copy of the track. */
function pick(track: TrackItem): Partial<TrackItem> {
  const { source, analysis, plan, planRevision, stage, error, selected } = track;
  return { source, analysis, plan, planRevision, stage, error, selected };
}

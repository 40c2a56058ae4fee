// Plan settings, plans and lists for the tests of planning, retries and restores.
import { vi } from 'vitest';
import type { AnalysisResult, ProcessingMode, ProcessingPlan, SourceFile } from '../bridge/types';
import { PlanManager, type PlanSettingsValues } from '../model/session/planManager';
import type { TrackItem } from '../model/trackItem';
import { plan as recordedPlan } from './libraryRecords';
import { analysis, track } from './records';

export type GenArgs = [SourceFile, AnalysisResult, number, number, ProcessingMode, string, boolean, boolean];

export const INITIAL: PlanSettingsValues = {
  targetLufs: -12,
  ceilingDbtp: -1,
  mode: 'PreserveDynamics',
  destinationDir: '/out',
  allowFrameGain: true,
  neutralizeReplayGain: true,
};

export function plan(source: SourceFile, targetLufs: number, overrides: Partial<ProcessingPlan> = {}): ProcessingPlan {
  return recordedPlan({ sourceFileId: source.id, targetLufs, destinationPath: `/out/${source.fileName}`, ...overrides });
}

/** A manager whose generator answers at once with a plan for the given target. */
export function instantManager() {
  const generate = vi.fn(async (...args: GenArgs) => plan(args[0], args[2]));
  return { manager: new PlanManager(INITIAL, generate), generate };
}

/** A list held the way the session holds it: changes apply to the newest list. */
export function listOf(tracks: TrackItem[]) {
  const holder = { tracks };
  const update = (fn: (list: TrackItem[]) => TrackItem[]) => {
    holder.tracks = fn(holder.tracks);
  };
  return { holder, update };
}

export const analysed = (path: string, overrides: Partial<TrackItem> = {}) =>
  track(path, { analysis: analysis(), selected: true, ...overrides });

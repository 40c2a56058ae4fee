// The page looks at the disk again (the window has the focus again, Process is pressed, a
// restore or an import hands over tracks to look at): a source that came back loses the reason
// it was missing or unreadable and is planned again, a processed track that came back without
// its analysis is analysed where it is, and the plans that found an output (or a file in the
// way) on disk are asked again, so that an output deleted since counts as neither done nor in
// the way. A look changes a track only while it is still the track looked at.
import type { AnalysisFlag } from '../analysisFlag';
import { clampWorkers } from '../common';
import type { TrackItem } from '../trackItem';
import type { TrackListUpdate } from '../trackPatcher';
import type { PlanManager } from './planManager';
import { samePlanInputs } from './replanner';
import { reprepareTrack, type ReprepareServices } from './retries';
import {
  afterFailedLook,
  afterLook,
  isCompleted,
  kindOf,
  needsLook,
  reasonOf,
  takesPlans,
  withoutOutdatedPlan,
  type Look,
} from './trackStates';

export interface RechecksOptions {
  manager: PlanManager;
  services: ReprepareServices;
  flag: AnalysisFlag;
  getTracks(): TrackItem[];
  updateTracks: TrackListUpdate;
  /** Plans these tracks again with the current settings; resolves once the answers are in. */
  replanTracks(list: readonly TrackItem[]): Promise<void>;
  workerCount(): number;
}

export type Rechecks = ReturnType<typeof createRechecks>;

/** The tracks whose plan found something on disk that may be gone now: an output, or a file in the way. */
function planLookedAtDisk(track: TrackItem): boolean {
  return takesPlans(track) && (track.plan?.destinationExists === true || isCompleted(track) || kindOf(track) === 'DestinationExists');
}

export function createRechecks(options: RechecksOptions) {
  const { manager, updateTracks } = options;
  // Tracks being looked at: a second look waits for the first.
  const looking = new Set<string>();

  const lay = (asked: TrackItem, change: (track: TrackItem) => TrackItem) =>
    updateTracks((list) => list.map((entry) => (entry.id === asked.id && samePlanInputs(asked, entry) ? change(entry) : entry)));

  const lookAtOne = async (track: TrackItem): Promise<void> => {
    const analyzeTrack = async (path: string) => {
      // An import cancelled before left the flag raised: a look analyses under a fresh one.
      await options.flag.clear();
      return options.services.analyzeTrack(path);
    };
    let look: Look;
    try {
      look = await reprepareTrack(track, manager, { probeFile: options.services.probeFile, analyzeTrack });
    } catch (error) {
      const why = reasonOf(error);
      // A cancel stopped the look, not the file: the track stays as it is for the next look.
      if (why.kind !== 'CancelledByUser' && why.kind !== 'CancelledByClose') lay(track, (entry) => afterFailedLook(entry, why));
      return;
    }
    if (look.plan && look.plan.revision !== manager.getRevision()) {
      lay(track, (entry) => withoutOutdatedPlan(afterLook(entry, { ...look, plan: null })));
      await options.replanTracks(options.getTracks().filter((entry) => entry.id === track.id));
      return;
    }
    lay(track, (entry) => afterLook(entry, look));
  };

  /** Looks at the files of these tracks (those that need it), a few at a time; resolves once done. */
  const lookAt = async (list: readonly TrackItem[]): Promise<void> => {
    const queue = list.filter((track) => needsLook(track) && !looking.has(track.id));
    queue.forEach((track) => looking.add(track.id));
    const worker = async () => {
      for (let track = queue.shift(); track; track = queue.shift()) {
        try {
          await lookAtOne(track);
        } finally {
          looking.delete(track.id);
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(queue.length, clampWorkers(options.workerCount())) }, worker));
  };

  return {
    lookAt,
    /** The sources and outputs the library's tracks stand on are looked at again; resolves once done. */
    async recheck(): Promise<void> {
      await lookAt(options.getTracks());
      await options.replanTracks(options.getTracks().filter(planLookedAtDisk));
    },
  };
}

// The page looks at the disk again (the window has the focus again, Process is pressed, a batch
// has ended, a restore or an import hands over tracks to look at). One look at many paths asks
// what stands where the tracks' facts can have changed: the sources that carry a reason, and the
// destinations whose plan found something there (an output, or a file in the way) or that a
// processed track's output should stand at. Process's look also asks about the sources of the
// tracks a batch may take, in the same request: a source replaced or touched while the program
// was open is probed, analysed again when its content changed, and planned again before the
// batch counts, and one that went gets its reason instead of a place in the batch. Only a track
// whose answer differs from what it holds is worked on: a source that came back (or went
// another way) is probed, analysed where needed and planned again; a destination that emptied
// or filled is planned again, all of those in one request. A processed track that came back
// without its analysis is analysed where it is.
//
// The tracks under a look are part of the library's state (`looking`): the batch waits for them,
// the screen and the tests see them. A look cut by a cancel is looked at again. Looks of the
// focus and of Process are coalesced: while one runs, at most one more waits, and it asks about
// the sources when any Process it stands for does. Once the page is ending no look starts, and
// none lands.
import { forEachInSlices } from '../../bridge/jsonSlices';
import type { PathLook } from '../../bridge/types';
import type { AnalysisFlag } from '../analysisFlag';
import { clampWorkers } from '../common';
import type { TrackItem } from '../trackItem';
import { createTrackPatcher, inNextFrame, trackById, type Schedule, type TrackListUpdate } from '../trackPatcher';
import type { PlanManager } from './planManager';
import { samePlanInputs } from './replanner';
import { reprepareTrack, type ReprepareServices } from './retries';
import {
  afterFailedLook,
  afterLook,
  batchMayTake,
  hasSourceReason,
  isCompleted,
  isSourceBlocked,
  kindOf,
  reason,
  reasonOf,
  takesPlans,
  withoutOutdatedPlan,
  type Look,
} from './trackStates';

export interface RechecksServices extends ReprepareServices {
  lookAtPaths(paths: readonly string[]): Promise<PathLook[]>;
}

export interface RechecksOptions {
  manager: PlanManager;
  services: RechecksServices;
  flag: AnalysisFlag;
  getTracks(): TrackItem[];
  updateTracks: TrackListUpdate;
  /** Plans these tracks again with the current settings; resolves once the answers are in. */
  replanTracks(list: readonly TrackItem[]): Promise<void>;
  workerCount(): number;
  /** The tracks whose files are being looked at now. */
  setLooking(ids: ReadonlySet<string>): void;
  /** The page is ending: no look starts any more, and none lands. */
  isEnding(): boolean;
  /** When the looks' changes and state reach the page (default: the next frame). */
  schedule?: Schedule;
}

export type Rechecks = ReturnType<typeof createRechecks>;

/** What a look at the disk asks about one track. */
interface Asked {
  track: TrackItem;
  /** Its source, when the track carries a reason about it (or Process asks about it). */
  source?: string;
  /** Its plan's destination, when the plan found something there or an output should stand there. */
  destination?: string;
}

/**
 * What the track holds that a look can find changed; null when a look has nothing to ask. A plan
 * of an earlier run (a restored one, without its revision) is made afresh anyway. With `sources`
 * (Process's look), the source of every track a batch may take is asked about too.
 */
function askedOf(track: TrackItem, sources: boolean): Asked | null {
  const asked: Asked = { track };
  if (hasSourceReason(track) || (sources && batchMayTake(track))) asked.source = track.source.path;
  const plan = track.planRevision === undefined || track.planRevision === null ? undefined : track.plan;
  if (plan && takesPlans(track) && (plan.destinationExists === true || isCompleted(track) || kindOf(track) === 'DestinationExists')) {
    asked.destination = plan.destinationPath;
  }
  return asked.source !== undefined || asked.destination !== undefined ? asked : null;
}

/** A processed track that came back without its analysis: it is analysed where it is, whatever a look says. */
const needsAnalysis = (track: TrackItem) => isCompleted(track) && !track.analysis && !isSourceBlocked(track);

/** The look found the file the track holds as its source: of its size and time. */
const isHeldFile = (track: TrackItem, look: PathLook) =>
  look.kind === 'file' && look.sizeBytes === track.source.fileSizeBytes && look.modifiedTimestampUtc === track.source.modifiedTimestampUtc;

/**
 * The source is back as the track knew it (its size and time): it is taken back without a
 * probe, and planned with the others.
 */
function backAsItWas(track: TrackItem, look: PathLook): boolean {
  return Boolean(track.analysis) && !track.analysis!.isSilentOrInsufficient && track.source.fingerprint !== '' && isHeldFile(track, look);
}

/**
 * The source's look says something else than the track holds: than the reason it carries, or
 * (without one) than the file it knows (a share that does not answer says nothing).
 */
function sourceChanged(track: TrackItem, look: PathLook): boolean {
  const kind = kindOf(track);
  if (kind === 'SourceMissing') return look.kind !== 'missing';
  if (kind === 'SourceUnreadable') return look.kind === 'file' || look.kind === 'missing';
  return look.kind !== 'notAnswering' && !isHeldFile(track, look);
}

/** The destination's look says something else than the plan found there (a share that does not answer says nothing). */
function destinationChanged(track: TrackItem, look: PathLook): boolean {
  if (look.kind === 'notAnswering') return false;
  return (look.kind !== 'missing') !== (track.plan?.destinationExists === true);
}

export function createRechecks(options: RechecksOptions) {
  const { manager } = options;
  const schedule = options.schedule ?? inNextFrame;
  // Tracks under a look, published as the library's state at most once a frame.
  const looking = new Set<string>();
  let publishing = false;
  const publish = () => {
    if (publishing) return;
    publishing = true;
    schedule(() => {
      publishing = false;
      options.setLooking(new Set(looking));
    });
  };
  // Every pass under way; the batch waits for all of them.
  const passes = new Set<Promise<void>>();
  // Tracks a batch may take that another look held when Process's look asked about the sources.
  const sourcesUnasked = new Set<string>();
  // The looks' changes reach the list a frame at a time; a pass lays its last ones before it ends.
  const patcher = createTrackPatcher(options.updateTracks, schedule);

  const lay = (asked: TrackItem, change: (track: TrackItem) => TrackItem) => {
    if (options.isEnding()) return;
    patcher.patch(asked.id, (entry) => (samePlanInputs(asked, entry) ? change(entry) : entry));
  };
  const newest = (asked: TrackItem) => {
    const track = trackById(options.getTracks(), asked.id);
    return track && samePlanInputs(asked, track) ? track : undefined;
  };

  /** Probes, analyses and plans one track again; answers whether a cancel cut it (it is looked at again then). */
  const reprepareOne = async (track: TrackItem): Promise<boolean> => {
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
      if (why.kind === 'CancelledByUser') return true;
      // The close stopped the look, not the file: the track stays as it is for the next start.
      if (why.kind !== 'CancelledByClose') lay(track, (entry) => afterFailedLook(entry, why));
      return false;
    }
    if (look.plan && look.plan.revision !== manager.getRevision()) {
      lay(track, (entry) => withoutOutdatedPlan(afterLook(entry, { ...look, plan: null })));
      patcher.flush();
      const laid = trackById(options.getTracks(), track.id);
      if (laid && !options.isEnding()) await options.replanTracks([laid]);
      return false;
    }
    lay(track, (entry) => afterLook(entry, look));
    return false;
  };

  /** Reprepares the tracks a few at a time; answers the ids a cancel cut. */
  const reprepareAll = async (list: TrackItem[]): Promise<string[]> => {
    const queue = [...list];
    const cut: string[] = [];
    const worker = async () => {
      for (let track = queue.shift(); track; track = queue.shift()) {
        if (!options.isEnding() && (await reprepareOne(track))) cut.push(track.id);
        looking.delete(track.id);
        publish();
      }
    };
    await Promise.all(Array.from({ length: Math.min(queue.length, clampWorkers(options.workerCount())) }, worker));
    return cut;
  };

  /** The answers of one look at `paths`, by path; none when the look failed (the next one asks again). */
  const lookAtPaths = async (paths: string[]): Promise<Map<string, PathLook> | null> => {
    if (paths.length === 0) return new Map();
    try {
      const answers = await options.services.lookAtPaths(paths);
      return new Map(answers.map((answer) => [answer.path, answer]));
    } catch (error) {
      console.error('Failed to look at the files on disk:', error);
      return null;
    }
  };

  /**
   * One look at the tracks of `list` not under a look already, and the work on those it found
   * changed; with `sources`, the sources of the tracks a batch may take are asked about too.
   */
  const pass = async (list: readonly TrackItem[], sources: boolean): Promise<void> => {
    if (options.isEnding()) return;
    const asked: Asked[] = [];
    const analyse: TrackItem[] = [];
    const paths = new Set<string>();
    // A whole library is gone through a few milliseconds at a time: the page keeps its frames.
    await forEachInSlices(list, (track) => {
      if (looking.has(track.id)) {
        if (sources && batchMayTake(track)) sourcesUnasked.add(track.id);
        return;
      }
      if (needsAnalysis(track)) analyse.push(track);
      else {
        const entry = askedOf(track, sources);
        if (!entry) return;
        asked.push(entry);
        if (entry.source !== undefined) paths.add(entry.source);
        if (entry.destination !== undefined) paths.add(entry.destination);
      }
      looking.add(track.id);
    });
    if (asked.length + analyse.length === 0) return;
    if (options.isEnding()) {
      for (const entry of asked) looking.delete(entry.track.id);
      for (const track of analyse) looking.delete(track.id);
      publish();
      return;
    }
    publish();
    const found = await lookAtPaths([...paths]);
    const reprepare = [...analyse];
    const replan: string[] = [];
    await forEachInSlices(asked, (entry) => {
      const track = found && !options.isEnding() ? newest(entry.track) : undefined;
      const source = entry.source !== undefined ? found?.get(entry.source) : undefined;
      const destination = entry.destination !== undefined ? found?.get(entry.destination) : undefined;
      if (track && source && sourceChanged(track, source)) {
        if (source.kind === 'missing' && !hasSourceReason(track)) {
          // Gone since the track last saw it: it says so, and no batch takes it.
          lay(track, (current) => afterFailedLook(current, reason('', 'SourceMissing')));
          looking.delete(track.id);
        } else if (!backAsItWas(track, source)) reprepare.push(track);
        else {
          lay(track, (current) => afterLook(current, { source: current.source, analysis: current.analysis, plan: null }));
          replan.push(track.id);
        }
      } else if (track && destination && destinationChanged(track, destination)) replan.push(track.id);
      else looking.delete(entry.track.id);
    });
    patcher.flush();
    publish();
    const replanned = (async () => {
      const ids = new Set(replan);
      if (ids.size > 0 && !options.isEnding()) await options.replanTracks(options.getTracks().filter((track) => ids.has(track.id)));
      replan.forEach((id) => looking.delete(id));
      publish();
    })();
    const [cut] = await Promise.all([reprepareAll(reprepare), replanned]);
    patcher.flush();
    // A look a cancel cut is looked at again, as the tracks are now.
    if (cut.length > 0 && !options.isEnding()) {
      const ids = new Set(cut);
      await pass(options.getTracks().filter((track) => ids.has(track.id)), sources);
    }
  };

  const tracked = (work: Promise<void>): Promise<void> => {
    passes.add(work);
    const done = () => void passes.delete(work);
    work.then(done, done);
    return work;
  };

  /** Resolves once no look is under way (those that start meanwhile included). */
  const allSettled = async (): Promise<void> => {
    while (passes.size > 0) await Promise.allSettled([...passes]);
  };

  // The focus's and Process's looks: one at a time, and at most one more waiting behind it. The
  // next one to start asks about the sources when a Process asked for it (`sourcesDue`).
  let current: Promise<void> | null = null;
  let next: Promise<void> | null = null;
  let sourcesDue = false;
  const recheck = (sources: boolean): Promise<void> => {
    if (options.isEnding()) return Promise.resolve();
    if (sources) sourcesDue = true;
    if (next) return next;
    if (current) {
      const after = current;
      next = after.then(() => {
        next = null;
        return recheck(false);
      });
      return next;
    }
    const asks = sourcesDue;
    sourcesDue = false;
    const run = tracked(pass(options.getTracks(), asks)).finally(() => {
      if (current === run) current = null;
    });
    current = run;
    return run;
  };

  return {
    /** Looks at the files of these tracks (those whose facts can have changed); resolves once done. */
    lookAt: (list: readonly TrackItem[]): Promise<void> => tracked(pass(list, false)),
    /**
     * One look over the whole library (coalesced with the one under way); with `sources`
     * (Process's look), about the sources of the tracks a batch may take too. Resolves once
     * every look under way has ended.
     */
    async recheck(request: { sources?: boolean } = {}): Promise<void> {
      const sources = request.sources === true;
      await recheck(sources);
      await allSettled();
      if (!sources || sourcesUnasked.size === 0 || options.isEnding()) return;
      // Tracks another look held when the sources were asked about: asked once it has ended.
      const ids = new Set(sourcesUnasked);
      sourcesUnasked.clear();
      await tracked(pass(options.getTracks().filter((track) => ids.has(track.id)), true));
      await allSettled();
    },
  };
}

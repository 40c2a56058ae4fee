import type { TrackItem } from './trackItem';
import type { AnalysisResult, DiscoveryFailure, DiscoveryResult, ImportProgress } from '../bridge/types';
import { clampWorkers } from './common';
import { PATHS_REQUEUED, type ImportJob, type ImportOutcome } from './importQueue';
import { isPathInRoot } from './roots';
import { planWithNewestSettings, type PlanManager } from './session/planManager';
import { createPlanPatcher } from './session/replanner';
import {
  afterAnalysisFailure,
  afterSilentAnalysis,
  analysing,
  failedDiscovery,
  foundByImport,
  hasSourceReason,
  importCancelled,
  isAwaitingAnalysis,
  landPlan,
  notFoundByImport,
  reasonOf,
  waitingAgain,
  withoutOutdatedPlan,
} from './session/trackStates';
import { appendTracks, inNextFrame, trackById, type Schedule, type TrackListUpdate } from './trackPatcher';

/** What the import job needs from the back end and the application root. */
export interface ImportJobServices {
  resetCancelAnalysisFlag(): Promise<void>;
  discover(
    paths: string[],
    requestId: string,
    onProgress: (message: ImportProgress) => void,
    signal: AbortSignal,
  ): Promise<DiscoveryResult>;
  analyzeTrack(path: string): Promise<AnalysisResult>;
  planManager: PlanManager;
  isMounted(): boolean;
  /** The newest track list. */
  getTracks(): TrackItem[];
  /** Applies a change to the newest track list. */
  updateTracks: TrackListUpdate;
  /** Plans these tracks again with the current settings (their plan was outdated on arrival). */
  replan(ids: string[]): void;
  /** Adds folders to the saved music roots. */
  rememberRoots(roots: string[]): void;
  workerCount(): number;
  /** Tracks that were found but are already in the library. */
  onSkipped(count: number): void;
  /** Tracks of the library whose source was missing or unreadable and that discovery found again. */
  onFoundAgain(ids: string[]): void;
  /** When the job's track changes are applied (default: together, in the next frame). */
  schedule?: Schedule;
}

const AUDIO_EXTENSIONS = ['.wav', '.aif', '.aiff', '.flac', '.mp3', '.m4a', '.aac'];

/** The music roots an import's input paths stand for: a file's folder, or the folder itself. */
export function rootsOfPaths(paths: string[]): string[] {
  const roots: string[] = [];
  for (const path of paths) {
    const trimmed = path.replace(/[\\/]+$/, '');
    const lower = trimmed.toLowerCase();
    let root = trimmed;
    if (AUDIO_EXTENSIONS.some((extension) => lower.endsWith(extension))) {
      const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
      root = cut >= 0 ? trimmed.slice(0, cut) : '';
    }
    if (root.length > 2) roots.push(root);
  }
  return roots;
}

/** The library entry of a file discovery could not read. */
export function failurePlaceholder(failure: DiscoveryFailure): TrackItem {
  const dot = failure.fileName.lastIndexOf('.');
  const container = (dot >= 0 ? failure.fileName.slice(dot + 1) : failure.fileName) || 'unknown';
  return failedDiscovery(failure, {
    id: failure.path,
    path: failure.path,
    fileName: failure.fileName,
    fileSizeBytes: 0,
    modifiedTimestampUtc: 0,
    fingerprint: '',
    container,
    codec: 'unknown',
    durationSeconds: 0,
    sampleRate: 0,
    channels: 0,
    metadataSummary: { hasCoverArt: false, hasExistingReplayGain: false },
  });
}

const isAnalysed = (track: TrackItem) => Boolean(track.analysis);

/** Discovers, de-duplicates, analyses and plans the tracks of one import batch. */
export function createImportJob(services: ImportJobServices): ImportJob {
  return async (paths, requestId, sink, options = {}) => {
    const { signal } = sink;
    // Each step checks that the run is still wanted (not cancelled, the library not
    // cleared, the root still mounted) before it touches the library.
    const alive = () => services.isMounted() && !signal.aborted;
    const nothing = { ready: 0, failed: 0, skipped: 0, empty: true };
    await services.resetCancelAnalysisFlag().catch(() => undefined);
    // Cancelled while the flag was being cleared: the cancel's raise is on its way.
    if (!alive()) return nothing;
    const found = await services.discover(paths, requestId, sink.reading, signal);
    if (!alive()) return nothing;

    // A resumed import saves no roots: its own were saved when it first ran, and its paths are
    // files deep in them (each would become a root of its own) or in roots the user removed since.
    if (!options.resumed) services.rememberRoots(rootsOfPaths(paths));
    // The reply of a large import took this frame already: the rest goes in steps.
    const step = () => new Promise<void>((resolve) => (services.schedule ?? inNextFrame)(resolve));
    if (found.succeeded.length + found.failures.length > FIRST_JOIN_STEP) {
      await step();
      if (!alive()) return nothing;
    }

    // A track the library holds that an earlier import never analysed (a restored session
    // whose import was cut short) is not skipped: this import takes it over where it is. Paths
    // are compared exactly: two names that differ in case are two files.
    const known = new Set<string>();
    const awaiting = new Map<string, string>();
    const lost = new Map<string, string>();
    for (const track of services.getTracks()) {
      if (isAwaitingAnalysis(track)) awaiting.set(track.id, track.id);
      else known.add(track.id);
      if (hasSourceReason(track)) lost.set(track.source.path, track.id);
    }
    const isNew = (path: string) => {
      if (known.has(path)) return false;
      known.add(path);
      return true;
    };
    // Tracks whose file was missing or unreadable that this discovery read: looked at again.
    const foundAgain = found.succeeded.map((source) => lost.get(source.path)).filter((id): id is string => id !== undefined);
    if (foundAgain.length > 0) services.onFoundAgain(foundAgain);
    const fresh: TrackItem[] = [];
    const cached: TrackItem[] = [];
    const planRevisions = new Map<TrackItem, number>();
    for (let from = 0; from < found.succeeded.length; from += SORT_STEP) {
      if (from > 0) {
        await step();
        if (!alive()) return nothing;
      }
      for (const source of found.succeeded.slice(from, from + SORT_STEP)) {
        if (!isNew(source.path)) continue;
        const item = foundByImport(source, awaiting.get(source.path));
        fresh.push(item);
        if (item.analysis) cached.push(item);
      }
    }
    for (const failure of found.failures) {
      if (!isNew(failure.path)) continue;
      const placeholder = failurePlaceholder(failure);
      fresh.push({ ...placeholder, id: awaiting.get(failure.path) ?? placeholder.id });
    }
    await planCached(cached, services.planManager, planRevisions);
    if (!alive()) return nothing;

    settleUnfound(paths, found, services);
    const skipped = found.succeeded.length + found.failures.length - fresh.length;
    if (skipped > 0) services.onSkipped(skipped);
    if (fresh.length === 0) return { ready: 0, failed: 0, skipped, empty: skipped === 0 };

    await joinInSteps(fresh, planRevisions, services, step, alive);

    const outcome: ImportOutcome = {
      ready: fresh.filter((item) => item.stage === 'Ready').length,
      failed: fresh.filter((item) => item.stage === 'Failed').length,
      skipped,
      empty: false,
    };
    const toAnalyse = fresh.filter((item) => item.stage !== 'Failed' && !isAnalysed(item));
    if (toAnalyse.length > 0 && alive()) {
      sink.analyzing(toAnalyse.length);
      await analyseAll(toAnalyse, services, sink, outcome);
    }
    if (alive()) settleUnfound(paths, found, services);
    return outcome;
  };
}

/**
 * The tracks waiting for an import inside this import's inputs that its discovery did not find
 * (the back end gives no record of a file that is gone): no later import would find them either,
 * so they fail with the reason instead of waiting for good.
 */
function settleUnfound(paths: string[], found: DiscoveryResult, services: ImportJobServices): void {
  const seen = new Set([...found.succeeded, ...found.failures].map((entry) => entry.path));
  const unfound = (track: TrackItem) =>
    isAwaitingAnalysis(track) && !seen.has(track.source.path) && paths.some((input) => isPathInRoot(track.source.path, input));
  services.updateTracks((list) => (list.some(unfound) ? list.map((track) => (unfound(track) ? notFoundByImport(track) : track)) : list));
}

/** Tracks joining the library in the first step: enough to fill the table's view. */
export const FIRST_JOIN_STEP = 200;
/**
 * Tracks joining (or sorted out as already known) in each later step: small enough that a
 * step (the tracks' keys, the list, the counts per root, the table's render) stays a short
 * task on a slow web view; a 10,000-file import joins in about a second.
 */
export const JOIN_STEP = 1000;
const SORT_STEP = JOIN_STEP;

/**
 * Appends the new tracks to the library in import order, a part per step: the table shows the
 * first ones at once and no single frame takes the whole import. A track already in the list
 * at that moment is left out. A plan made for settings the user changed meanwhile joins
 * without it and is planned again. Ends early when the run is no longer wanted.
 */
async function joinInSteps(
  fresh: TrackItem[],
  planRevisions: Map<TrackItem, number>,
  services: ImportJobServices,
  step: () => Promise<void>,
  alive: () => boolean,
): Promise<void> {
  // The keys of the list this job made last; a list changed by someone else is read again.
  let present: { list: TrackItem[]; keys: Set<string> } | null = null;
  for (let from = 0; from < fresh.length; ) {
    if (from > 0) {
      await step();
      if (!alive()) return;
    }
    const to = Math.min(fresh.length, from === 0 ? FIRST_JOIN_STEP : from + JOIN_STEP);
    const revision = services.planManager.getRevision();
    const outdated: string[] = [];
    const joining = fresh.slice(from, to).map((item) => {
      const made = planRevisions.get(item);
      if (made === undefined || made === revision) return item;
      outdated.push(item.id);
      return withoutOutdatedPlan(item);
    });
    const joiningKeys = joining.map((item) => item.id);
    services.updateTracks((list) => {
      const keys = present?.list === list ? present.keys : new Set(list.map((track) => track.id));
      const next = appendTracks(
        takeOverAwaiting(list, joining),
        joining.filter((_, index) => !keys.has(joiningKeys[index])),
      );
      for (const key of joiningKeys) keys.add(key);
      present = { list: next, keys };
      return next;
    });
    if (outdated.length > 0) services.replan(outdated);
    from = to;
  }
}

/**
 * The list with each joining track put in place of the waiting track with its id, which
 * keeps its selection; the same list when none waits there.
 */
function takeOverAwaiting(list: TrackItem[], joining: TrackItem[]): TrackItem[] {
  const byId = new Map<string, TrackItem>();
  for (const item of joining) {
    const present = trackById(list, item.id);
    if (present && isAwaitingAnalysis(present)) byId.set(item.id, item);
  }
  if (byId.size === 0) return list;
  return list.map((track) => {
    const item = byId.get(track.id);
    return item && isAwaitingAnalysis(track) ? { ...item, selected: track.selected } : track;
  });
}

/**
 * Plans the tracks whose analysis came from the cache, in place, before they join the library,
 * all in one request (those whose answer came stale are asked again with the newest settings);
 * notes the revision each plan was made for.
 */
async function planCached(items: TrackItem[], manager: PlanManager, revisions: Map<TrackItem, number>): Promise<void> {
  for (let asked = items; asked.length > 0; ) {
    const stale: TrackItem[] = [];
    await manager.planTracks(asked, manager.getSettings(), (item, answer) => {
      if (answer.isStale) {
        stale.push(item);
        return;
      }
      Object.assign(item, landPlan(item, answer));
      revisions.set(item, answer.revision);
    });
    asked = stale;
  }
}

async function analyseAll(
  items: TrackItem[],
  services: ImportJobServices,
  sink: Parameters<ImportJob>[2],
  outcome: ImportOutcome,
): Promise<void> {
  const { signal } = sink;
  const alive = () => services.isMounted() && !signal.aborted;
  const patcher = createPlanPatcher(
    services.planManager,
    services.updateTracks,
    (ids) => services.replan(ids),
    services.schedule ?? inNextFrame,
  );
  // A stop applies what is pending and settles the job's unsettled tracks at once, before any
  // other run starts: a run that takes over the rest of the batch finds them waiting for it,
  // and nothing of this job touches the list after the stop.
  const settleOnAbort = () => {
    patcher.flush();
    settleStopped(items, services, signal.reason === PATHS_REQUEUED);
  };
  signal.addEventListener('abort', settleOnAbort);
  let next = 0;

  const settle = (item: TrackItem, ok: boolean) => {
    if (signal.aborted) return;
    if (ok) outcome.ready += 1;
    else outcome.failed += 1;
    sink.settled(item.id, ok);
  };

  const worker = async () => {
    while (next < items.length && alive()) {
      const item = items[next];
      next += 1;
      patcher.patch(item.id, analysing);
      try {
        const analysis = await services.analyzeTrack(item.source.path);
        if (!alive()) return;
        if (analysis.isSilentOrInsufficient) {
          patcher.patch(item.id, (track) => afterSilentAnalysis(track, analysis));
          settle(item, false);
          continue;
        }
        patcher.patch(item.id, (track) => ({ ...track, analysis, importStep: 'planning' }));
        const answer = await planWithNewestSettings(services.planManager, { ...item, analysis }, alive);
        if (!answer || !alive()) return;
        patcher.patchPlan(item.id, answer.revision, (track) => ({ ...landPlan(track, answer), importStep: undefined }));
        settle(item, answer.plan !== null);
      } catch (error) {
        if (!alive()) return;
        const why = reasonOf(error);
        patcher.patch(item.id, (track) => afterAnalysisFailure(track, why));
        // The program is closing: the tracks not analysed wait for the next start's import.
        if (why.kind === 'CancelledByClose') return;
        settle(item, false);
      }
    }
  };

  try {
    await Promise.all(Array.from({ length: clampWorkers(services.workerCount()) }, worker));
  } finally {
    signal.removeEventListener('abort', settleOnAbort);
    patcher.flush();
  }
}

/**
 * The job's own tracks that a stop left unsettled: cancelled, or, when the stop only hands
 * the rest of the batch to a new run, waiting for it ("Queued"; one analysed already is
 * planned again). Tracks of other imports are not touched.
 */
function settleStopped(items: TrackItem[], services: ImportJobServices, requeued: boolean): void {
  const ids = new Set(items.map((item) => item.id));
  const replan: string[] = [];
  services.updateTracks((list) =>
    list.map((track) => {
      if (!ids.has(track.id) || (track.stage !== 'Analyzing' && track.stage !== 'Queued')) return track;
      if (!requeued) return importCancelled(track);
      if (track.analysis) replan.push(track.id);
      return waitingAgain(track);
    }),
  );
  if (replan.length > 0) services.replan(replan);
}

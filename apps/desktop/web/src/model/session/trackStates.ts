// What a track's stage and error mean, and every change of them: the one home of these rules.
// A track's error is a reason with a kind (`errorKind`), the fact it stands for; the kind
// decides, never the text. The session's parts (the import, the plans, the batch, Retry, the
// restore and the looks at the disk) read a track through the questions here and change its
// stage and reason only through the changes here.
//
// A reason lasts as long as its fact: a gone or unreadable source until a look finds it again,
// a refused write until the file in the way is gone or the plan names another path, a cancel
// or a failure until Retry or new settings, a silent analysis until the file changes.
import { errorKindOf, errorText, failureKind } from '../../bridge/errors';
import type {
  AnalysisResult,
  CompletedOutputDto,
  DiscoveryFailure,
  ErrorKind,
  OutputVerification,
  ProcessingPlan,
  SourceFile,
  TrackStage,
} from '../../bridge/types';
import type { TrackItem } from '../trackItem';

export const SILENT_TRACK_ERROR = 'Track is silent or has insufficient audio content for loudness analysis';
/** How the page words every reason of kind "SourceMissing", as the restore does. */
export const SOURCE_MISSING_TEXT = 'File not found on disk';
export const ANALYSIS_CANCELLED_TEXT = 'Analysis cancelled by user';
export const NOT_STARTED_TEXT = 'Batch processing was cancelled before this track could start';
/** A track the program's end cut while it was being processed. */
export const PROCESSING_CUT_TEXT = 'Processing cancelled by user';

/** Why a track is where it is: the text shown, and the fact it stands for. */
export interface Reason {
  text: string;
  kind: ErrorKind;
}

/** A reason from a text and a kind; a gone source is told in the restore's words. */
export function reason(text: string, kind: ErrorKind): Reason {
  return { kind, text: kind === 'SourceMissing' ? SOURCE_MISSING_TEXT : text };
}

/** The reason a failed command gives (a thrown error that is no command's failure: "Other"). */
export function reasonOf(error: unknown): Reason {
  return reason(errorText(error), failureKind(error));
}

export const SILENT_REASON: Reason = { text: SILENT_TRACK_ERROR, kind: 'Silent' };
const CANCELLED_IMPORT: Reason = { text: ANALYSIS_CANCELLED_TEXT, kind: 'CancelledByUser' };

// ---- what a track is -------------------------------------------------------------------------

/** The kind of the track's reason; null without one (a reason stored without a kind: "Other"). */
export function kindOf(track: TrackItem): ErrorKind | null {
  return track.error ? errorKindOf(track.errorKind) : null;
}

export const isSilent = (analysis: AnalysisResult | null | undefined) => analysis?.isSilentOrInsufficient === true;
export const hasUsableAnalysis = (track: TrackItem) => Boolean(track.analysis) && !isSilent(track.analysis);
export const isCompleted = (track: TrackItem) => track.stage === 'Completed' || track.stage === 'CompletedWithWarnings';
/** Failed or cancelled: it waits for Retry (or new settings). */
export const waitsForRetry = (track: TrackItem) => track.stage === 'Failed' || track.stage === 'Cancelled';
/** It waits for Retry and says why: a cancel is its own reason, a failure needs one. */
const waitsWithReason = (track: TrackItem) => track.stage === 'Cancelled' || (track.stage === 'Failed' && Boolean(track.error));
const isCancelKind = (kind: ErrorKind | null) => kind === 'CancelledByUser' || kind === 'CancelledByClose';

/** The reason is a fact about the source file that a look at the disk may find gone. */
export function hasSourceReason(track: TrackItem): boolean {
  const kind = kindOf(track);
  return kind === 'SourceMissing' || kind === 'SourceUnreadable';
}

/** The source cannot be read (gone, unreadable, a name the page cannot pass on): never planned or counted. */
export const isSourceBlocked = (track: TrackItem) => hasSourceReason(track) || kindOf(track) === 'NameNotUtf8';
export const isSourceMissing = (track: TrackItem) => kindOf(track) === 'SourceMissing';

/** The plans follow the settings for it: analysed, not being processed, its source not blocked. */
export const takesPlans = (track: TrackItem) =>
  hasUsableAnalysis(track) && track.stage !== 'Processing' && !isSourceBlocked(track);

/** A reason that keeps a batch from the track (a refused write does not: its plan says whether the file is still in the way). */
const keptOutByReason = (track: TrackItem) => Boolean(track.error) && kindOf(track) !== 'DestinationExists';

/**
 * A batch may take the track once it is planned at the current settings (its selection and
 * its output aside): before Process counts, a look asks whether its source is still the file
 * the track holds.
 */
export const batchMayTake = (track: TrackItem) => takesPlans(track) && !keptOutByReason(track);

/** A track an import added that was never analysed: an import that finds it again analyses it where it is. */
export const isAwaitingAnalysis = (track: TrackItem) => track.stage === 'Queued' && !track.analysis;

/**
 * The page has to look at the track's file again: its reason is about the source (a look may
 * find it back), or it is processed but came back without its analysis.
 */
export const needsLook = (track: TrackItem) =>
  hasSourceReason(track) || (isCompleted(track) && !track.analysis && !isSourceBlocked(track));

/** The output was made at the plan's settings and path, and the plan found it on disk. */
export function madeAt(output: CompletedOutputDto, plan: ProcessingPlan): boolean {
  return (
    plan.destinationExists === true &&
    output.path === plan.destinationPath &&
    output.targetLufs === plan.targetLufs &&
    output.ceilingDbtp === plan.truePeakCeilingDbtp &&
    output.mode === plan.mode
  );
}

/** The track's output was made with other settings than its current plan holds. */
export function isStaleOutput(track: TrackItem): boolean {
  const output = track.completedOutput;
  const plan = track.plan;
  if (!output || !plan) return false;
  return (
    output.targetLufs !== plan.targetLufs ||
    output.ceilingDbtp !== plan.truePeakCeilingDbtp ||
    output.mode !== plan.mode ||
    output.path !== plan.destinationPath
  );
}

/**
 * "Already processed at these settings": processed, and its plan for the settings `revision`
 * found that very output on disk. Without such a plan nothing is known of the output now.
 */
export function isDoneAt(track: TrackItem, revision: number): boolean {
  const { completedOutput: output, plan } = track;
  return isCompleted(track) && track.planRevision === revision && Boolean(output && plan && madeAt(output, plan));
}

/**
 * Whether a batch at settings `revision` may process the track, its selection aside: planned
 * for this revision without a reason that keeps it out (a refused write does not: its plan
 * says whether the file is still in the way), and either "Ready", or processed already with an
 * output that its plan does not stand for (other settings, or the output is gone).
 */
export function isProcessable(track: TrackItem, revision: number): boolean {
  if (!track.plan || track.planRevision !== revision) return false;
  if (keptOutByReason(track)) return false;
  if (track.stage === 'Ready') return true;
  return isCompleted(track) && (isStaleOutput(track) || track.plan.destinationExists === false);
}

// ---- changes -------------------------------------------------------------------------------

export function withReason(track: TrackItem, why: Reason): TrackItem {
  return { ...track, error: why.text, errorKind: why.kind };
}

export function withoutReason(track: TrackItem): TrackItem {
  return { ...track, error: undefined, errorKind: undefined };
}

const completedStage = (track: TrackItem): TrackStage =>
  isCompleted(track) ? track.stage : track.verification?.verificationStatus === 'PassedWithWarnings' ? 'CompletedWithWarnings' : 'Completed';

/** What planning gave: a plan, or why none could be made (neither: the track has no analysis). */
export interface PlanOutcome {
  plan: ProcessingPlan | null;
  failure: Reason | null;
  /** The settings revision the outcome was made for. */
  revision: number;
}

/**
 * A plan (or the reason none could be made) lands on the track as it is now:
 * - its own output at these settings is on disk: it is done, whatever its last batch left it as;
 * - processed: it keeps its stage; a refused write stays while the file is still in the way;
 * - cancelled, or failed with a reason: it keeps its stage and reason (the plan shows what
 *   Retry would do), unless the reason was a refused write whose file is gone;
 * - otherwise it is ready.
 * A plan that could not be made fails the track.
 */
export function landPlan(track: TrackItem, outcome: PlanOutcome): TrackItem {
  const { plan, failure, revision } = outcome;
  if (failure) return withReason({ ...track, plan: undefined, planRevision: undefined, stage: 'Failed' }, failure);
  if (!plan) return track;
  const planned: TrackItem = { ...track, plan, planRevision: revision };
  if (track.completedOutput && madeAt(track.completedOutput, plan)) return withoutReason({ ...planned, stage: completedStage(track) });
  const refused = kindOf(track) === 'DestinationExists';
  const stillInTheWay = refused && plan.destinationExists === true && (!track.plan || track.plan.destinationPath === plan.destinationPath);
  if (isCompleted(track)) return stillInTheWay ? planned : withoutReason(planned);
  if (waitsWithReason(track) && (!refused || stillInTheWay)) return planned;
  const ready: TrackItem = { ...planned, stage: 'Ready' };
  return stillInTheWay ? ready : withoutReason(ready);
}

/** The plan of other settings goes and the track waits for one (a processed or waiting one keeps its stage). */
export function withoutOutdatedPlan(track: TrackItem): TrackItem {
  const bare: TrackItem = { ...track, plan: undefined, planRevision: undefined, importStep: undefined };
  if (isCompleted(track) || waitsWithReason(track)) return bare;
  return withoutReason({ ...bare, stage: 'Queued' });
}

/**
 * The settings changed to `revision`: a track planned for others waits for a new plan, and a
 * failure or cancel of the old settings goes with them. A processed track keeps its output and
 * stage, and a track whose source is blocked keeps saying so.
 */
export function invalidated(track: TrackItem, revision: number): TrackItem {
  if (track.stage === 'Processing' || isCompleted(track) || isSourceBlocked(track)) return track;
  if (!hasUsableAnalysis(track) || track.planRevision === revision) return track;
  return withoutReason({ ...track, plan: undefined, planRevision: undefined, stage: 'Queued' });
}

// ---- the import ----------------------------------------------------------------------------

/**
 * A file an import found, as a new library entry (`id`: the waiting track it takes the place
 * of): with a cached analysis it is ready to be planned, without one it waits for its analysis.
 */
export function foundByImport(source: SourceFile, id = source.path): TrackItem {
  if (source.cachedAnalysis) return { id, source, analysis: source.cachedAnalysis, stage: 'Ready', selected: true };
  return { id, source, stage: 'Queued', selected: true };
}

/** The import analyses the track. */
export const analysing = (track: TrackItem): TrackItem => ({ ...track, stage: 'Analyzing', importStep: 'analysis' });

/** The import stopped to hand the rest of its batch to a new run: the track waits for it. */
export const waitingAgain = (track: TrackItem): TrackItem => withoutReason({ ...track, stage: 'Queued', importStep: undefined });

/** The library entry of a file discovery could not read. */
export function failedDiscovery(failure: DiscoveryFailure, placeholder: SourceFile): TrackItem {
  return withReason(
    { id: failure.path, source: placeholder, stage: 'Failed', selected: false },
    reason(failure.error, errorKindOf(failure.kind)),
  );
}

/** The analysis found no usable audio. */
export function afterSilentAnalysis(track: TrackItem, analysis: AnalysisResult): TrackItem {
  return withReason({ ...track, analysis, plan: undefined, planRevision: undefined, stage: 'Failed', importStep: undefined }, SILENT_REASON);
}

/**
 * An import's analysis failed. Cut by the program's close, the track waits for its import
 * again (the next start imports it, as after a kill); otherwise it fails with the reason.
 */
export function afterAnalysisFailure(track: TrackItem, why: Reason): TrackItem {
  const bare: TrackItem = { ...track, importStep: undefined };
  if (why.kind === 'CancelledByClose') return withoutReason({ ...bare, stage: 'Queued' });
  return withReason({ ...bare, stage: why.kind === 'CancelledByUser' ? 'Cancelled' : 'Failed' }, why);
}

/** The user cancelled the import: a track it had not settled is cancelled. */
export function importCancelled(track: TrackItem): TrackItem {
  if (track.stage !== 'Analyzing' && track.stage !== 'Queued') return track;
  return withReason({ ...track, stage: 'Cancelled', importStep: undefined }, CANCELLED_IMPORT);
}

/** An import's input holds no file at the path of a track waiting for it. */
export function notFoundByImport(track: TrackItem): TrackItem {
  return withReason({ ...track, stage: 'Failed', importStep: undefined }, reason('', 'SourceMissing'));
}

// ---- the batch -----------------------------------------------------------------------------

/** The batch renders the track. */
export const processing = (track: TrackItem): TrackItem => ({ ...track, stage: 'Processing' });

/** The track's output is written and verified. */
export function afterProcessed(track: TrackItem, verification: OutputVerification, output: CompletedOutputDto): TrackItem {
  const plan = track.plan ? { ...track.plan, destinationExists: true } : track.plan;
  const stage: TrackStage = verification.verificationStatus === 'PassedWithWarnings' ? 'CompletedWithWarnings' : 'Completed';
  return withoutReason({ ...track, stage, plan, verification, completedOutput: output });
}

export type FailureOutcome = 'failed' | 'cancelled';

/**
 * Processing failed. A refused write leaves the track as it was (a processed one keeps its
 * output) with the reason, its plan now knowing the file is in the way; a cancel, or any failure
 * while the user cancels, cancels it; a gone or unreadable source fails it with that reason.
 */
export function afterProcessingFailure(track: TrackItem, why: Reason, cancelRequested: boolean): { track: TrackItem; outcome: FailureOutcome } {
  if (why.kind === 'DestinationExists') {
    const plan = track.plan ? { ...track.plan, destinationExists: true } : track.plan;
    return { track: withReason({ ...track, plan }, why), outcome: 'failed' };
  }
  const sourceFact = why.kind === 'SourceMissing' || why.kind === 'SourceUnreadable';
  if (isCancelKind(why.kind) || (cancelRequested && !sourceFact)) {
    const cancel: Reason = isCancelKind(why.kind) ? why : { text: why.text, kind: 'CancelledByUser' };
    return { track: withReason({ ...track, stage: 'Cancelled' }, cancel), outcome: 'cancelled' };
  }
  return { track: withReason({ ...track, stage: 'Failed' }, why), outcome: 'failed' };
}

/** A cancel (the user's, or the program's close) stopped the batch before the track started. */
export function notStarted(track: TrackItem, kind: 'CancelledByUser' | 'CancelledByClose'): TrackItem {
  return withReason({ ...track, stage: 'Cancelled' }, { text: NOT_STARTED_TEXT, kind });
}

// ---- Retry and the looks at the disk -------------------------------------------------------

/** Retry begins: the reason goes and the track is prepared again. */
export function retrying(track: TrackItem): TrackItem {
  return withoutReason({ ...track, stage: track.analysis ? 'Analyzing' : 'Queued' });
}

/** What a look at the track's file gave: its source now, its analysis and its plan. */
export interface Look {
  source: SourceFile;
  analysis: AnalysisResult | null | undefined;
  /** Null when the analysis is silent (nothing is planned then). */
  plan: PlanOutcome | null;
}

/**
 * A look found the file readable: a reason about the source goes, an output made from other
 * content no longer stands for the source, and the track takes its analysis and plan.
 */
export function afterLook(track: TrackItem, look: Look): TrackItem {
  let next: TrackItem = { ...track, source: look.source, analysis: look.analysis };
  if (hasSourceReason(next)) next = withoutReason(next);
  const output = next.completedOutput;
  if (output && look.source.fingerprint !== '' && output.sourceFingerprint !== look.source.fingerprint) {
    next = { ...next, completedOutput: undefined, verification: undefined, stage: isCompleted(next) ? 'Ready' : next.stage };
  }
  if (!look.plan) return isSilent(look.analysis) ? afterSilentAnalysis(next, look.analysis!) : next;
  return landPlan(next, look.plan);
}

/**
 * A look could not read the file (or its analysis failed). A processed track keeps its output
 * beside a reason about its source; any other track fails with the reason. A source that cannot
 * be read keeps no plan (as a restore brings such a track back): nothing is done at the settings
 * until the file is back and the track planned again.
 */
export function afterFailedLook(track: TrackItem, why: Reason): TrackItem {
  const sourceFact = why.kind === 'SourceMissing' || why.kind === 'SourceUnreadable';
  const kept: TrackItem = sourceFact ? { ...track, plan: undefined, planRevision: undefined } : track;
  return withReason({ ...kept, stage: isCompleted(track) && sourceFact ? track.stage : 'Failed' }, why);
}

// ---- the restore ---------------------------------------------------------------------------

/**
 * A stored track as it comes back into this run (the back end has looked at its source: a
 * reason about the source is the disk's word now). Plan revisions of an earlier run mean
 * nothing now: none is kept, so no restored track counts as planned until it is planned again.
 * - A track whose source is blocked keeps the reason and no plan; unless processed (or beside an
 *   output), it fails.
 * - A track in the middle of a batch comes back cancelled, for Retry (the back end leaves it in
 *   the middle of its batch also beside an older output, and completes it only by its own).
 * - A track without an analysis is imported again, whatever its stage, unless it waits for
 *   Retry with a reason the user can act on; a processed one keeps its output and is looked at.
 * - A processed track with a reason was not finished by its last batch (the back end brings
 *   it back "Completed" because an older output is on disk): it comes back cancelled or failed,
 *   for Retry; a refused write over a kept output stays beside it.
 * - A failed track without a reason (the back end found its source again) is planned again; a
 *   cancelled one stays cancelled, for Retry.
 */
export function restored(track: TrackItem): TrackItem {
  const { importStep: _importStep, planRevision: _planRevision, ...rest } = track;
  const kind = kindOf(rest);
  if (isSourceBlocked(rest)) {
    const stage = isCompleted(rest) ? rest.stage : rest.completedOutput ? 'Completed' : 'Failed';
    return { ...rest, plan: undefined, stage };
  }
  if (rest.stage === 'Processing') return withReason({ ...rest, stage: 'Cancelled' }, { text: PROCESSING_CUT_TEXT, kind: 'CancelledByClose' });
  if (!rest.analysis) {
    if (isCompleted(rest)) return kind === null || kind === 'DestinationExists' ? rest : { ...rest, stage: isCancelKind(kind) ? 'Cancelled' : 'Failed' };
    if (waitsWithReason(rest) && kind !== 'CancelledByClose') return { ...rest, plan: undefined };
    return withoutReason({ ...rest, plan: undefined, stage: 'Queued' });
  }
  if (isCompleted(rest)) {
    if (kind === null || kind === 'DestinationExists') return rest;
    return { ...rest, stage: isCancelKind(kind) ? 'Cancelled' : 'Failed' };
  }
  if (waitsForRetry(rest)) return waitsWithReason(rest) ? rest : { ...rest, stage: 'Ready' };
  if (rest.stage === 'Analyzing' || rest.stage === 'Queued') return withoutReason({ ...rest, stage: 'Queued' });
  return rest;
}

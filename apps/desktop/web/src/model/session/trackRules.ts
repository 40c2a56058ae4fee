// What a track's stage, error and output say about it: whether a plan may cover it, whether a
// batch may process it, whether it is done at the current settings, and the texts these rules
// turn on. Every part of the session decides with these, so the rules hold in one place.
import type { AnalysisResult } from '../../bridge/types';
import type { TrackItem } from '../trackItem';

export const SILENT_TRACK_ERROR = 'Track is silent or has insufficient audio content for loudness analysis';
/** The back end's refusal to write over a file at the output's path. */
export const DESTINATION_EXISTS_TEXT = 'Destination file already exists';
/** The restore's word for a track whose source file is gone. */
export const SOURCE_MISSING_TEXT = 'File not found on disk';
/** The back end's word for a processing job stopped by a cancel (the user's, or a close's). */
export const PROCESSING_CANCELLED_TEXT = 'Processing cancelled by user';

/** The settings a plan and an output are made for. */
export interface OutputSettings {
  targetLufs: number;
  ceilingDbtp: number;
  mode: string;
  destinationDir: string;
}

export const isSilent = (analysis: AnalysisResult | null | undefined) => analysis?.isSilentOrInsufficient === true;
export const hasUsableAnalysis = (track: TrackItem) => Boolean(track.analysis) && !isSilent(track.analysis);
export const isCompleted = (track: TrackItem) => track.stage === 'Completed' || track.stage === 'CompletedWithWarnings';

export function isDestinationRefusal(text: string): boolean {
  return text.startsWith(DESTINATION_EXISTS_TEXT);
}

/** A failure that says the work was stopped rather than that it could not be done. */
export function isCancellationText(text: string): boolean {
  return text.toLowerCase().includes('cancelled');
}

export const isSourceMissing = (track: TrackItem) => track.error === SOURCE_MISSING_TEXT;

/** The back end's word that a path it was asked to open does not exist. */
export const isNotFoundText = (text: string) => text.endsWith('(os error 2)');

/**
 * An error no plan may cover: the restore's word that the source is gone, in any stage, and
 * any error a track carries outside "Failed" and "Cancelled" (which otherwise wait for Retry or
 * new settings), other than a processed track's refused write (which the next settings
 * replace). A plan made over it would count the track as processable and the batch fail on it.
 */
export function errorOutlivesPlans(track: TrackItem): boolean {
  if (isSourceMissing(track)) return true;
  if (!track.error || track.stage === 'Failed' || track.stage === 'Cancelled') return false;
  return !(isCompleted(track) && isDestinationRefusal(track.error));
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

/** The folder a path names its file in, without a trailing separator. */
function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : path.slice(0, cut + 1);
}

const withoutTrailingSeparator = (folder: string) => (folder.length > 1 ? folder.replace(/[\\/]+$/, '') : folder);

/**
 * The track's output was made at these settings, into this destination, and is not known to
 * be gone (its plan for these settings, when it has one, found it on disk). Only such a track
 * is "already processed at these settings".
 */
export function isDoneAt(track: TrackItem, settings: OutputSettings, revision: number): boolean {
  const output = track.completedOutput;
  if (!isCompleted(track) || !output) return false;
  const madeHere =
    output.targetLufs === settings.targetLufs &&
    output.ceilingDbtp === settings.ceilingDbtp &&
    output.mode === settings.mode &&
    folderOf(output.path) === withoutTrailingSeparator(settings.destinationDir);
  if (!madeHere) return false;
  const plan = track.plan;
  const planHere = plan && track.planRevision === revision && plan.destinationPath === output.path;
  return planHere ? plan.destinationExists !== false : true;
}

/**
 * Whether a batch at settings `revision` may process the track, its selection aside: planned
 * for this revision and without an error, and either "Ready", or processed already with an
 * output that its plan does not stand for (other settings, or the output is gone).
 */
export function isProcessable(track: TrackItem, revision: number): boolean {
  if (!track.plan || track.planRevision !== revision || track.error) return false;
  if (track.stage === 'Ready') return true;
  return isCompleted(track) && (isStaleOutput(track) || track.plan.destinationExists === false);
}

/**
 * A track whose plan follows the settings: waiting for one, planned, or processed (its plan
 * is for the next batch). A failed or cancelled track gets a plan only through Retry.
 */
export function followsSettings(track: TrackItem): boolean {
  return (track.stage === 'Ready' || track.stage === 'Queued' || isCompleted(track)) && !errorOutlivesPlans(track);
}

/**
 * A track the start-up re-plans take: one that follows the settings and carries no error. A
 * processed track whose later write was refused keeps its output and the refusal beside it
 * until the settings change; a track whose source is gone keeps saying so.
 */
export function replansAtStart(track: TrackItem): boolean {
  return followsSettings(track) && !track.error;
}

/** A track an import added that was never analysed: an import that finds it again analyses it where it is. */
export function isAwaitingAnalysis(track: TrackItem): boolean {
  return track.stage === 'Queued' && !track.analysis;
}

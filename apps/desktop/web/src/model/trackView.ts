// What the library table shows: search, status filter and sort over the track list.
import type { TrackItem } from './trackItem';

export type StatusFilter = 'all' | 'ready' | 'shortfall' | 'warnings' | 'failed';
export type SortKey = 'default' | 'name' | 'djLufs' | 'truePeak' | 'gain' | 'status';

/** A shortfall counts only above this many dB (so exactly 0.05 shows no chip). */
export const SHORTFALL_THRESHOLD_DB = 0.05;
/** The sort value of a missing figure. */
export const MISSING_FIGURE = -999;

export interface TrackViewOptions {
  search: string;
  filter: StatusFilter;
  sortKey: SortKey;
  ascending: boolean;
}

export function hasShortfall(track: TrackItem): boolean {
  return (track.plan?.shortfallDb ?? 0) > SHORTFALL_THRESHOLD_DB;
}

export function trackTitle(track: TrackItem): string {
  return track.source.metadataSummary?.title || track.source.fileName;
}

export function matchesSearch(track: TrackItem, term: string): boolean {
  if (term === '') return true;
  const { source } = track;
  const haystack = [
    source.fileName,
    source.metadataSummary?.title ?? '',
    source.metadataSummary?.artist ?? '',
    source.container,
  ]
    .join(' ')
    .toLowerCase();
  return haystack.includes(term);
}

export function matchesFilter(track: TrackItem, filter: StatusFilter): boolean {
  switch (filter) {
    case 'all':
      return true;
    case 'ready':
      return track.stage === 'Ready';
    case 'shortfall':
      return hasShortfall(track);
    case 'warnings':
      return (
        track.stage === 'CompletedWithWarnings' ||
        track.verification?.verificationStatus === 'PassedWithWarnings' ||
        (track.analysis?.truePeakDbtp ?? -1) > 0
      );
    case 'failed':
      return track.stage === 'Failed' || track.stage === 'Cancelled';
  }
}

function figure(value: number | null | undefined): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : MISSING_FIGURE;
}

const collator = new Intl.Collator();

function compareBy(key: Exclude<SortKey, 'default'>): (a: TrackItem, b: TrackItem) => number {
  switch (key) {
    case 'name':
      return (a, b) => collator.compare(trackTitle(a).toLowerCase(), trackTitle(b).toLowerCase());
    case 'djLufs':
      return (a, b) => figure(a.analysis?.representativeDjLufs) - figure(b.analysis?.representativeDjLufs);
    case 'truePeak':
      return (a, b) => figure(a.analysis?.truePeakDbtp) - figure(b.analysis?.truePeakDbtp);
    case 'gain':
      return (a, b) => figure(a.plan?.appliedGainDb) - figure(b.plan?.appliedGainDb);
    case 'status':
      return (a, b) => collator.compare(a.stage, b.stage);
  }
}

/**
 * The shown rows: tracks passing search and filter, sorted stably (ties keep import order).
 * Without a search, filter or sort that is the library itself, not a copy of it.
 */
export function shownTracks(tracks: readonly TrackItem[], options: TrackViewOptions): readonly TrackItem[] {
  const term = options.search.trim().toLowerCase();
  const everything = term === '' && options.filter === 'all';
  if (everything && options.sortKey === 'default') return tracks;
  const passing = everything ? [...tracks] : tracks.filter((track) => matchesSearch(track, term) && matchesFilter(track, options.filter));
  if (options.sortKey === 'default') return passing;
  const compare = compareBy(options.sortKey);
  const factor = options.ascending ? 1 : -1;
  // Array.prototype.sort is stable; a tie returns 0 in both directions.
  return passing.sort((a, b) => factor * compare(a, b) || 0);
}

/**
 * The ids a Shift-click on shown row `index` sets, from the anchor to the row inclusive,
 * or null when there is no anchor (the click then only sets the anchor).
 */
export function rangeIds(shown: readonly TrackItem[], anchor: number | null, index: number): string[] | null {
  if (anchor === null) return null;
  const from = Math.max(0, Math.min(anchor, index));
  const to = Math.min(shown.length - 1, Math.max(anchor, index));
  return shown.slice(from, to + 1).map((track) => track.id);
}

/** Where the error tooltip sits: its top and its distance from the viewport's right edge. */
export function errorTooltipPlacement(
  box: { top: number; left: number },
  viewport: { width: number; height: number } = { width: 1280, height: 720 },
): { top: number; right: number } {
  return {
    top: Math.min(Math.max(8, box.top - 4), Math.max(8, viewport.height - 64)),
    right: Math.max(8, viewport.width - box.left + 8),
  };
}

/** Whether a completed track's output was made at another target than `targetLufs`. */
export function outputDrifted(track: TrackItem, targetLufs: number): boolean {
  const output = track.completedOutput;
  return output != null && Math.abs(output.targetLufs - targetLufs) > 0.05;
}

/**
 * Whether the track's status shows more than its "Verified" badge: the output's own target,
 * or a later write that was refused over the output.
 */
export function hasOutputBadges(track: TrackItem, targetLufs: number): boolean {
  const completed = track.stage === 'Completed' || track.stage === 'CompletedWithWarnings';
  return completed && (outputDrifted(track, targetLufs) || Boolean(track.error));
}

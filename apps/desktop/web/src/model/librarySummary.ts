// What the page reads off the whole library on every change (selection count, what the next
// batch would take, which outputs need ffmpeg, the source paths), kept per list. A list the
// track patcher made from one already summed up is summed up over its changed tracks only, so
// a frame of import answers over a 10,000-track library costs what it changed, not a pass.
import { isCompleted, isDoneAt, isProcessable, isSourceBlocked, waitsForRetry } from './session/trackStates';
import type { TrackItem } from './trackItem';
import { takePatched } from './trackPatcher';

export interface LibraryCounts {
  tracks: number;
  selected: number;
  /** Tracks a batch at the summary's settings revision may process: all, and the selected ones. */
  processable: number;
  processableSelected: number;
  cancelled: number;
  cancelledSelected: number;
  failed: number;
  failedSelected: number;
  completed: number;
  completedSelected: number;
  /** Processed tracks whose output was made at the summary's settings and is there (`isDoneAt`). */
  done: number;
  doneSelected: number;
  /** Tracks not waiting for Retry whose source is gone or cannot be read (processed ones). */
  sourceBlocked: number;
  sourceBlockedSelected: number;
  /** Failed tracks whose source is gone or cannot be read: Retry cannot help them until it is back. */
  failedSourceBlocked: number;
  failedSourceBlockedSelected: number;
  /** Sources whose output only ffmpeg writes (FLAC, AIFF, M4A/AAC). */
  ffmpegOnly: number;
  /** MP3 sources (ffmpeg writes their output unless the gain goes into the frames). */
  mp3: number;
}

/** The settings a summary counts for: the plan settings and their revision. */
export interface SummarySettings {
  revision: number;
  targetLufs: number;
  ceilingDbtp: number;
  mode: string;
  destinationDir: string;
}

/** Settings no track is done at: for counts that need only the containers and stages. */
export const NO_SETTINGS: SummarySettings = { revision: 0, targetLufs: NaN, ceilingDbtp: NaN, mode: '', destinationDir: '' };

export interface LibrarySummary {
  settings: SummarySettings;
  counts: LibraryCounts;
  /** Every track's source path in list order; the same array while the paths stay the same. */
  paths: readonly string[];
}

const NEEDS_FFMPEG = new Set(['flac', 'aiff', 'aif', 'm4a', 'aac']);

/** What writing the track's output may need: ffmpeg in any case, ffmpeg for an MP3, or nothing. */
export function containerNeed(track: TrackItem): 'ffmpeg' | 'mp3' | null {
  const container = (track.source?.container ?? '').toLowerCase();
  if (NEEDS_FFMPEG.has(container)) return 'ffmpeg';
  return container === 'mp3' ? 'mp3' : null;
}

function noCounts(): LibraryCounts {
  return {
    tracks: 0,
    selected: 0,
    processable: 0,
    processableSelected: 0,
    cancelled: 0,
    cancelledSelected: 0,
    failed: 0,
    failedSelected: 0,
    completed: 0,
    completedSelected: 0,
    done: 0,
    doneSelected: 0,
    sourceBlocked: 0,
    sourceBlockedSelected: 0,
    failedSourceBlocked: 0,
    failedSourceBlockedSelected: 0,
    ffmpegOnly: 0,
    mp3: 0,
  };
}

/** Adds (`sign` 1) or takes away (-1) one track's share of the counts. */
function tally(counts: LibraryCounts, track: TrackItem, settings: SummarySettings, sign: 1 | -1): void {
  const selected = track.selected ? sign : 0;
  counts.tracks += sign;
  counts.selected += selected;
  if (isDoneAt(track, settings.revision)) {
    counts.done += sign;
    counts.doneSelected += selected;
  }
  if (isSourceBlocked(track) && !waitsForRetry(track)) {
    counts.sourceBlocked += sign;
    counts.sourceBlockedSelected += selected;
  }
  if (isProcessable(track, settings.revision)) {
    counts.processable += sign;
    counts.processableSelected += selected;
  }
  if (track.stage === 'Cancelled') {
    counts.cancelled += sign;
    counts.cancelledSelected += selected;
  } else if (track.stage === 'Failed') {
    counts.failed += sign;
    counts.failedSelected += selected;
    if (isSourceBlocked(track)) {
      counts.failedSourceBlocked += sign;
      counts.failedSourceBlockedSelected += selected;
    }
  } else if (isCompleted(track)) {
    counts.completed += sign;
    counts.completedSelected += selected;
  }
  const need = containerNeed(track);
  if (need === 'ffmpeg') counts.ffmpegOnly += sign;
  else if (need === 'mp3') counts.mp3 += sign;
}

/** The counts over every track of the list. */
export function countTracks(list: readonly TrackItem[], settings: SummarySettings): LibraryCounts {
  const counts = noCounts();
  for (const track of list) tally(counts, track, settings, 1);
  return counts;
}

const summaries = new WeakMap<readonly TrackItem[], LibrarySummary>();

const sameSettings = (a: SummarySettings, b: SummarySettings) =>
  a.revision === b.revision &&
  Object.is(a.targetLufs, b.targetLufs) &&
  Object.is(a.ceilingDbtp, b.ceilingDbtp) &&
  a.mode === b.mode &&
  a.destinationDir === b.destinationDir;

/** The list's summary at `settings`; kept, and carried to the lists patched from it. */
export function librarySummary(list: readonly TrackItem[], settings: SummarySettings): LibrarySummary {
  const held = summaries.get(list);
  if (held && sameSettings(held.settings, settings)) return held;
  const patched = takePatched(list);
  const base = patched && summaries.get(patched.base);
  let summary: LibrarySummary;
  if (held) {
    summary = { settings, counts: countTracks(list, settings), paths: held.paths };
  } else if (patched && base) {
    const carried = sameSettings(base.settings, settings);
    summary = { settings, counts: carried ? { ...base.counts } : countTracks(list, settings), paths: base.paths };
    let paths: string[] | null = null;
    for (const index of patched.changed) {
      // Past the base's end: a track added to it.
      const before: TrackItem | undefined = patched.base[index];
      const after = list[index];
      if (carried) {
        if (before) tally(summary.counts, before, settings, -1);
        tally(summary.counts, after, settings, 1);
      }
      if (after.source.path !== before?.source.path) {
        paths ??= [...base.paths];
        paths[index] = after.source.path;
      }
    }
    if (paths) summary.paths = paths;
  } else {
    summary = { settings, counts: countTracks(list, settings), paths: list.map((track) => track.source.path) };
  }
  summaries.set(list, summary);
  return summary;
}

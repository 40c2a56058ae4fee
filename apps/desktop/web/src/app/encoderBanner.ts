import type { EncoderCapabilities, ProcessingMode } from '../bridge/types';
import { countTracks, NO_SETTINGS, type LibraryCounts } from '../model/librarySummary';
import type { TrackItem } from '../model/trackItem';

/** True when ffmpeg is known to be missing and some track's output needs it. */
export function needsEncoderBanner(
  capabilities: EncoderCapabilities | null,
  tracks: readonly TrackItem[],
  mode: ProcessingMode,
  allowFrameGain: boolean,
): boolean {
  return needsEncoderBannerFor(capabilities, countTracks(tracks, NO_SETTINGS), mode, allowFrameGain);
}

/** `needsEncoderBanner` from the library's counts (`librarySummary`). */
export function needsEncoderBannerFor(
  capabilities: EncoderCapabilities | null,
  counts: Pick<LibraryCounts, 'ffmpegOnly' | 'mp3'>,
  mode: ProcessingMode,
  allowFrameGain: boolean,
): boolean {
  if (!capabilities || capabilities.ffmpegAvailable) return false;
  return counts.ffmpegOnly > 0 || (counts.mp3 > 0 && (mode === 'MatchTarget' || !allowFrameGain));
}

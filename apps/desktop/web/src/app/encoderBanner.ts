import type { EncoderCapabilities, ProcessingMode } from '../bridge/types';
import type { TrackItem } from '../model/trackItem';

const NEEDS_FFMPEG = new Set(['flac', 'aiff', 'aif', 'm4a', 'aac']);

/** True when ffmpeg is known to be missing and some track's output needs it. */
export function needsEncoderBanner(
  capabilities: EncoderCapabilities | null,
  tracks: readonly TrackItem[],
  mode: ProcessingMode,
  allowFrameGain: boolean,
): boolean {
  if (!capabilities || capabilities.ffmpegAvailable) return false;
  return tracks.some((track) => {
    const container = (track.source?.container ?? '').toLowerCase();
    if (NEEDS_FFMPEG.has(container)) return true;
    return container === 'mp3' && (mode === 'MatchTarget' || !allowFrameGain);
  });
}

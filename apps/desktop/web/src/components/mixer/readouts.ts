// The texts the mixer shows for signed levels and for library tracks.
import type { TrackItemDto } from '../../bridge/types';

/** A number with its sign ("+" at and above 0) and `decimals` places. */
export function signed(value: number, decimals: number): string {
  return `${value >= 0 ? '+' : ''}${value.toFixed(decimals)}`;
}

/** A library track's name: its tag title, else its file name. */
export function trackTitle(track: TrackItemDto): string {
  return track.source.metadataSummary?.title || track.source.fileName;
}

// Changes to the whole deck list: loading dropped files, adding library tracks, removal
// and the derived play state. Pure: each returns the new list and what happened.
import type { TrackItemDto } from '../../bridge/types';
import {
  MAX_DECKS,
  channelFromDroppedFile,
  channelFromTrack,
  pathKey,
  reconcileChannels,
  type MixerChannel,
} from './channel';

export type LoadStatus = 'loaded' | 'duplicate' | 'full';

export interface LoadResult {
  status: LoadStatus;
  deckNumber: number;
  channelId?: string;
}

/** A dropped file onto deck `deckNumber` (replacing it) or, without a number, onto a new deck. */
export function loadDroppedFile(
  channels: MixerChannel[],
  deckNumber: number | undefined,
  path: string,
  tracks: readonly TrackItemDto[],
): { channels: MixerChannel[]; result: LoadResult } {
  const target = deckNumber && deckNumber > 0 ? channels.find((c) => c.deckNumber === deckNumber) : undefined;
  const key = pathKey(path);
  const holder = channels.find((c) => c !== target && key !== undefined && pathKey(c.filePath) === key);
  if (holder) {
    return { channels, result: { status: 'duplicate', deckNumber: holder.deckNumber, channelId: holder.id } };
  }
  if (!target && channels.length >= MAX_DECKS) {
    return { channels, result: { status: 'full', deckNumber: channels.length } };
  }
  const number = target ? target.deckNumber : channels.length + 1;
  const fresh = channelFromDroppedFile(path, number);
  const placed = target ? channels.map((c) => (c === target ? fresh : c)) : [...channels, fresh];
  const linked = reconcileChannels(placed, tracks);
  const deck = linked.find((c) => c.id === fresh.id) ?? fresh;
  return { channels: linked, result: { status: 'loaded', deckNumber: deck.deckNumber, channelId: deck.id } };
}

/** The deck that already holds a library track (same track id or same source path key). */
export function deckHoldingTrack(channels: readonly MixerChannel[], track: TrackItemDto): MixerChannel | undefined {
  const key = pathKey(track.source.path);
  return channels.find((c) => c.trackId === track.id || (key !== undefined && pathKey(c.filePath) === key));
}

/** A new deck for a library track, or nothing when the track is on a deck or the mixer is full. */
export function addLibraryTrack(
  channels: MixerChannel[],
  track: TrackItemDto,
): { channels: MixerChannel[]; added?: MixerChannel } {
  if (deckHoldingTrack(channels, track) || channels.length >= MAX_DECKS) return { channels };
  const added = channelFromTrack(track, channels.length + 1);
  return { channels: [...channels, added], added };
}

export function removeDeck(channels: MixerChannel[], id: string): MixerChannel[] {
  return channels
    .filter((c) => c.id !== id)
    .map((c, i) => (c.deckNumber === i + 1 ? c : { ...c, deckNumber: i + 1 }));
}

/** A deck sounds when it plays, is not muted, and no other deck is cued. */
export function isAudible(channel: MixerChannel, anySolo: boolean): boolean {
  return channel.isPlaying && !channel.muted && (!anySolo || channel.solo);
}

export function anySolo(channels: readonly MixerChannel[]): boolean {
  return channels.some((c) => c.solo);
}

/** The play-all flag after a change: false with nothing playing, true with all playing, else as it was. */
export function playingAllState(channels: readonly MixerChannel[], current: boolean): boolean {
  if (channels.length === 0 || !channels.some((c) => c.isPlaying)) return false;
  if (channels.every((c) => c.isPlaying)) return true;
  return current;
}

export type PhrasePoint = 'intro' | 'break' | 'drop';

/** Where a phrase starts in a track of the given length; undefined for "auto" or an unknown length. */
export function phrasePointSeconds(phrase: string, durationSeconds: number): number | undefined {
  if (!Number.isFinite(durationSeconds) || durationSeconds <= 0) return undefined;
  if (phrase === 'intro') return 0.05;
  if (phrase === 'break') return 0.35 * durationSeconds;
  if (phrase === 'drop') return 0.6 * durationSeconds;
  return undefined;
}

/** The seek a phrase needs: its point when the position strayed more than 4 s from it. */
export function phraseSeek(phrase: string, durationSeconds: number, positionSeconds: number): number | undefined {
  const point = phrasePointSeconds(phrase, durationSeconds);
  if (point === undefined) return undefined;
  return Math.abs(positionSeconds - point) > 4 ? point : undefined;
}

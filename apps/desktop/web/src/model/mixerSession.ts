// The mixer screen's decks and settings as the application root keeps them, and the rules
// that keep them in line with the library.
import type { TrackItemDto } from '../bridge/types';
import { reconcileChannels, sameIdentity, type MixerChannel, type PhraseMode } from './mixer/channel';

export type CrateKey = 'all' | 'converted' | 'planned';

export interface MixerSession {
  channels: MixerChannel[];
  selectedChannelId: string;
  auditionMode: 'norm' | 'raw';
  globalPhrase: PhraseMode;
  selectedCrateKey: CrateKey;
  monitorVolume: number;
}

export const EMPTY_MIXER_SESSION: MixerSession = {
  channels: [],
  selectedChannelId: '',
  auditionMode: 'norm',
  globalPhrase: 'auto',
  selectedCrateKey: 'all',
  monitorVolume: 0.8,
};

function samePlayback(a: MixerChannel, b: MixerChannel, withPositions: boolean): boolean {
  return (
    sameIdentity(a, b) &&
    a.isPlaying === b.isPlaying &&
    a.faderDb === b.faderDb &&
    a.trimDb === b.trimDb &&
    a.muted === b.muted &&
    a.solo === b.solo &&
    a.normalized === b.normalized &&
    a.phraseMode === b.phraseMode &&
    (!withPositions || a.currentTime === b.currentTime)
  );
}

/** Whether two sessions differ in what the root keeps; positions only when asked. */
export function sameSession(a: MixerSession, b: MixerSession, withPositions: boolean): boolean {
  return (
    a.selectedChannelId === b.selectedChannelId &&
    a.auditionMode === b.auditionMode &&
    a.globalPhrase === b.globalPhrase &&
    a.selectedCrateKey === b.selectedCrateKey &&
    a.monitorVolume === b.monitorVolume &&
    a.channels.length === b.channels.length &&
    a.channels.every((channel, i) => samePlayback(channel, b.channels[i], withPositions))
  );
}

/** The selection rule: "" without decks, the first deck when the id names none. */
export function fixSelection(channels: readonly MixerChannel[], selectedId: string): string {
  if (channels.length === 0) return '';
  return channels.some((c) => c.id === selectedId) ? selectedId : channels[0].id;
}

/** The session with its decks reconciled against the library; the same object when nothing changes. */
export function reconcileSession(session: MixerSession, tracks: readonly TrackItemDto[]): MixerSession {
  const channels = reconcileChannels(session.channels, tracks);
  const selectedChannelId = fixSelection(channels, session.selectedChannelId);
  if (channels === session.channels && selectedChannelId === session.selectedChannelId) return session;
  return { ...session, channels, selectedChannelId };
}

// Reports the mixer screen's state to the application root as a MixerSession, only when it differs
// from the last one reported, and once more with the final positions when the screen is left.
import { useCallback, useEffect, useRef } from 'react';
import { sessionChannels, type MixerChannel } from '../../model/mixer/channel';
import { EMPTY_MIXER_SESSION, sameSession, type MixerSession } from '../../model/mixerSession';

/** The session's fields besides its decks. */
export type SessionSettings = Omit<MixerSession, 'channels'>;

/**
 * Deck positions count only in the change in which playback stopped (some deck played before,
 * none plays now), and when the screen is left: `snapshotChannels` then holds the final ones.
 */
export function useSessionReport(
  incoming: MixerSession,
  channels: MixerChannel[],
  settings: SessionSettings,
  snapshotChannels: () => MixerChannel[],
  onSessionChange: (session: MixerSession) => void,
): void {
  const lastReported = useRef<MixerSession | null>(null);
  if (lastReported.current === null) {
    lastReported.current = { ...EMPTY_MIXER_SESSION, ...incoming, channels: sessionChannels(incoming.channels) };
  }
  const wasPlaying = useRef(channels.some((c) => c.isPlaying));
  const report = useCallback(
    (session: MixerSession, withPositions: boolean) => {
      const last = lastReported.current as MixerSession;
      if (sameSession(last, session, withPositions)) return;
      lastReported.current = session;
      onSessionChange(session);
    },
    [onSessionChange],
  );
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const buildSession = useCallback(
    (decks: MixerChannel[]): MixerSession => ({ channels: sessionChannels(decks), ...settingsRef.current }),
    [],
  );
  const { selectedChannelId, auditionMode, globalPhrase, selectedCrateKey, monitorVolume } = settings;
  useEffect(() => {
    const playingNow = channels.some((c) => c.isPlaying);
    const stopped = wasPlaying.current && !playingNow;
    wasPlaying.current = playingNow;
    report(buildSession(channels), stopped);
  }, [channels, selectedChannelId, auditionMode, globalPhrase, selectedCrateKey, monitorVolume, report, buildSession]);
  useEffect(
    () => () => {
      report(buildSession(snapshotChannels()), true);
    },
    [snapshotChannels, report, buildSession],
  );
}

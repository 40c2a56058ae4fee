// The mixer screen's session, kept by the application root in memory so that it survives
// navigation (not a restart). The root keeps the decks in line with the library.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { TrackItemDto } from '../bridge/types';
import { EMPTY_MIXER_SESSION, reconcileSession, sameSession, type MixerSession } from '../model/mixerSession';

/**
 * The root's hold on the mixer session: decks follow the library's track list whether or not
 * the mixer is shown, and a reported session is kept only when it differs from the held one.
 */
export function useMixerSession(tracks: readonly TrackItemDto[]): [MixerSession, (next: MixerSession) => void] {
  const [session, setSession] = useState<MixerSession>(EMPTY_MIXER_SESSION);
  const tracksRef = useRef(tracks);
  tracksRef.current = tracks;
  useEffect(() => {
    setSession((held) => (held.channels.length === 0 ? held : reconcileSession(held, tracks)));
  }, [tracks]);
  const report = useCallback((next: MixerSession) => {
    const reconciled = reconcileSession(next, tracksRef.current);
    setSession((held) => (sameSession(held, reconciled, true) ? held : reconciled));
  }, []);
  return [session, report];
}

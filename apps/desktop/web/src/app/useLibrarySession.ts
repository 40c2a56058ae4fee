import { useEffect, useState, useSyncExternalStore } from 'react';
import { createLibrarySession, type LibrarySession } from '../model/session/librarySession';
import type { LibraryState } from '../model/session/libraryState';
import { connectToPage, pageLibraryServices } from './pageSession';

/**
 * The library session the root renders from, and its state. The page's session comes from
 * `main.tsx` and outlives the root (a reload of the interface keeps it); without one the root
 * holds a session of its own for as long as it is mounted.
 */
export function useLibrarySession(given?: LibrarySession): [LibrarySession, LibraryState] {
  const [owned] = useState(() => (given ? null : createLibrarySession(pageLibraryServices())));
  useEffect(() => {
    if (!owned) return undefined;
    const disconnect = connectToPage(owned);
    owned.start();
    return () => {
      disconnect();
      owned.dispose();
    };
  }, [owned]);
  const session = given ?? owned!;
  const state = useSyncExternalStore(session.subscribe, session.getState);
  return [session, state];
}

/** Shows the session's notices with `show` while mounted. */
export function useSessionNotices(session: LibrarySession, show: (message: string) => void): void {
  useEffect(() => session.onNotice(show), [session, show]);
}

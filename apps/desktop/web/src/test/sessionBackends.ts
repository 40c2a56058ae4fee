// The back ends the session's tests run on: the stand-in always, on the test's clock; the
// headless host when a binary is given (CORVANTIS_HOST, which `scripts/web.sh host` sets), on
// real time.
import { vi } from 'vitest';
import { FakeSessionBackend } from './fakeSessionBackend';
import { hostBinary, startHostBackend } from './hostBackend';
import type { SessionBackend } from './sessionBackend';

export interface BackendKind {
  name: string;
  /** Starts a fresh back end on an empty data folder. */
  start(seed: number): Promise<SessionBackend>;
  /** The test's clock for it: fake timers for the stand-in, the real clock for the host. */
  useClock(): void;
}

export const STAND_IN: BackendKind = {
  name: 'the stand-in',
  start: async (seed) => new FakeSessionBackend(seed),
  useClock: () => vi.useFakeTimers({ now: new Date('2030-01-01T00:00:00Z') }),
};

export const HOST: BackendKind | null = hostBinary()
  ? {
      name: 'the host',
      start: () => startHostBackend(hostBinary()!),
      useClock: () => vi.useRealTimers(),
    }
  : null;

/** The back ends to run on: the host's runs only when a binary is given. */
export function backendKinds(): BackendKind[] {
  return HOST ? [STAND_IN, HOST] : [STAND_IN];
}

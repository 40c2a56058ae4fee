// The back ends the session's tests run on: the stand-in always, on the test's clock; the
// headless host when a binary is given (CORVANTIS_HOST, which `scripts/web.sh host` sets), on
// real time. Without one the host's runs are skipped, and the run says so.
import { afterAll, vi } from 'vitest';
import { FakeSessionBackend } from './fakeSessionBackend';
import { hostBinary, startHostBackend } from './hostBackend';
import type { SessionBackend } from './sessionBackend';

export interface BackendKind {
  name: string;
  /** Starts a fresh back end on an empty data folder. */
  start(seed: number): Promise<SessionBackend>;
  /** The test's clock for it: fake timers for the stand-in, the real clock for the host. */
  useClock(): void;
  /** How long one named case may take on it. */
  caseTimeoutMs: number;
}

export const STAND_IN: BackendKind = {
  name: 'the stand-in',
  start: async (seed) => new FakeSessionBackend(seed),
  useClock: () => vi.useFakeTimers({ now: new Date('2030-01-01T00:00:00Z') }),
  caseTimeoutMs: 20_000,
};

export const HOST: BackendKind | null = hostBinary()
  ? {
      name: 'the host',
      start: () => startHostBackend(hostBinary()!),
      useClock: () => vi.useRealTimers(),
      caseTimeoutMs: 120_000,
    }
  : null;

let noted = false;
/** The back ends to run on; notes once in the run's output when the host's runs are left out. */
export function backendKinds(): BackendKind[] {
  if (!HOST && !noted) {
    noted = true;
    afterAll(() => {
      console.info('Runs against the headless host skipped: no CORVANTIS_HOST given (scripts/web.sh host runs them).');
    });
  }
  return HOST ? [STAND_IN, HOST] : [STAND_IN];
}

import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// The shell's modules load on demand and whole-application renders are slow on a busy
// machine: give waits and tests room, so that only a real hang fails them.
configure({ asyncUtilTimeout: 20_000 });
vi.setConfig({ testTimeout: 60_000 });

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

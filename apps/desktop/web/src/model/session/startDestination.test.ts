// The start of the library session and the destination the page keeps: the back end is told
// it, so that it can clear what an earlier run left there.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { STAND_IN } from '../../test/sessionBackends';
import { createLibrarySession } from './librarySession';

describe('the start of the library session', () => {
  beforeEach(() => STAND_IN.useClock());
  afterEach(() => vi.useRealTimers());

  // whether the page keeps a destination | what the back end is told
  it.each([
    { kept: true, told: true },
    { kept: false, told: false },
  ])('tells the back end the kept destination: $kept', async ({ kept, told }) => {
    const backend = await STAND_IN.start(1);
    const services = backend.services();
    services.storage = { ...services.storage, hasStoredDestination: () => kept };
    const asked = vi.spyOn(services, 'getDefaultOutputDir');
    const session = createLibrarySession(services);
    session.start();
    expect(asked).toHaveBeenCalledWith(told ? backend.outDir : undefined);
    session.dispose();
    await backend.dispose();
  });
});

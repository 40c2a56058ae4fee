// The looks at the disk over a back end the test answers by hand: what each look asks, and when
// the batch's look has ended.
import { describe, expect, it, vi } from 'vitest';
import type { PathLook } from '../../bridge/types';
import { controllable } from '../../test/deferred';
import { analysed, instantManager, listOf, plan } from '../../test/planning';
import { sourceFile } from '../../test/records';
import { atOnce } from '../trackPatcher';
import { createRechecks } from './rechecks';

/** The answer for a file of the records' size and time (`sourceFile`'s). */
const fileThere = (path: string): PathLook => ({ path, kind: 'file', sizeBytes: 1000, modifiedTimestampUtc: 1, error: null, errorKind: null });
/** Polls (bounded) until the check holds. */
const until = (check: () => void) => vi.waitFor(check, { timeout: 1000, interval: 5 });

describe('the looks at the disk', () => {
  it("asks about the source of a track another look held when Process's look asked, once that look has ended", async () => {
    const processed = analysed('/a.wav', { stage: 'Completed', plan: plan(sourceFile('/a.wav'), -12, { destinationExists: true }), planRevision: 1 });
    const ready = analysed('/b.wav', { stage: 'Ready', plan: plan(sourceFile('/b.wav'), -12), planRevision: 1 });
    const { holder, update } = listOf([processed, ready]);
    const look = controllable<[readonly string[]], PathLook[]>();
    const rechecks = createRechecks({
      manager: instantManager().manager,
      services: { lookAtPaths: look.fn, probeFile: vi.fn(), analyzeTrack: vi.fn() },
      flag: { raise: async () => undefined, clear: async () => undefined },
      getTracks: () => holder.tracks,
      updateTracks: update,
      replanTracks: async () => undefined,
      workerCount: () => 2,
      setLooking: () => undefined,
      isEnding: () => false,
      schedule: atOnce,
    });
    // A restore's look at the processed track's output is under way when Process looks.
    void rechecks.lookAt([processed]);
    await until(() => expect(look.calls).toHaveLength(1));
    let ended = false;
    const batchLook = rechecks.recheck({ sources: true }).then(() => void (ended = true));
    await until(() => expect(look.calls).toHaveLength(2));
    look.calls[1].answer.resolve([fileThere('/b.wav')]);
    look.calls[0].answer.resolve([fileThere('/out/a.wav')]);
    await until(() => expect(look.calls).toHaveLength(3));
    expect(ended).toBe(false);
    look.calls[2].answer.resolve([fileThere('/a.wav'), fileThere('/out/a.wav')]);
    await batchLook;
    expect(look.calls.map((call) => call.args[0])).toEqual([['/out/a.wav'], ['/b.wav'], ['/a.wav', '/out/a.wav']]);
  });
});

import { describe, expect, it } from 'vitest';
import { analysed } from '../../test/planning';
import { track } from '../../test/records';
import type { TrackItem } from '../trackItem';
import { createRestoreRead, mergeRestored, pathsToImportAgain } from './restoredTracks';
import { SOURCE_MISSING_TEXT } from './trackStates';

const output = (path: string, targetLufs = -9) => ({
  passId: 'job:1',
  path,
  fingerprint: 'o',
  sourceFingerprint: 'a',
  targetLufs,
  ceilingDbtp: -1,
  mode: 'PreserveDynamics' as const,
});

describe('a read joining the list', () => {
  const ids = (list: readonly TrackItem[]) => list.map((t) => `${t.id} ${t.stage} ${t.selected}`);

  it('of the start-up restore: the restored tracks first, a track the page took since keeps its copy, one removed since stays out', () => {
    const read = createRestoreRead(null);
    read.removed.push((t) => t.id === '/c.wav');
    const dropped = analysed('/b.wav', { stage: 'Ready', selected: false });
    const answer = [analysed('/a.wav'), analysed('/b.wav', { stage: 'Completed' }), analysed('/c.wav')];
    const { tracks, taken } = mergeRestored(answer, [dropped, analysed('/new.wav', { stage: 'Queued' })], read);
    expect(ids(tracks)).toEqual(['/a.wav Ready true', '/b.wav Ready false', '/new.wav Queued true']);
    expect(tracks[1]).toBe(dropped);
    expect(taken.map((t) => t.id)).toEqual(['/a.wav']);
  });

  it("of the page's own stored list: only tracks as stored when it was sent take their copy read back", () => {
    const stored = [analysed('/same.wav'), analysed('/changed.wav'), analysed('/unsaved.wav'), analysed('/removed.wav'), analysed('/gone.wav')];
    const read = createRestoreRead(stored);
    // Changed after the read was sent; changed before it but not stored yet; rendered by a batch.
    const changed = { ...stored[1], selected: false };
    const unsaved = { ...stored[2], stage: 'Completed' as const, completedOutput: output('/out/unsaved.wav', -12) };
    const busy = analysed('/busy.wav', { stage: 'Processing' });
    // The read has no copy of /gone.wav (its row went meanwhile): as stored, it goes.
    const current = [stored[0], changed, unsaved, busy, stored[4]];
    const answer = [
      { ...stored[0], error: SOURCE_MISSING_TEXT, errorKind: 'SourceMissing' as const },
      { ...stored[1], stage: 'Processing' as const },
      stored[2],
      stored[3],
      { ...busy, stage: 'Processing' as const },
    ];
    const { tracks, taken } = mergeRestored(answer, current, read);
    expect(ids(tracks)).toEqual(['/same.wav Failed true', '/changed.wav Ready false', '/unsaved.wav Completed true', '/busy.wav Processing true']);
    expect(tracks.slice(1)).toEqual(current.slice(1, 4));
    expect(taken.map((t) => t.id)).toEqual(['/same.wav']);
  });
});

describe('a read that changes nothing', () => {
  it('leaves the list as it was, so that nothing is saved for it', () => {
    const held = [analysed('/a.wav')];
    for (const read of [createRestoreRead(null), createRestoreRead(held)]) {
      expect(mergeRestored([], [], read).tracks).toEqual([]);
      const empty: TrackItem[] = [];
      expect(mergeRestored([], empty, read).tracks).toBe(empty);
    }
    expect(mergeRestored(held, held, createRestoreRead([])).tracks).toBe(held);
  });
});

describe('restored tracks whose import was cut short', () => {
  it('are imported again by their own path unless an import asked for reaches them', () => {
    const waiting = ['/crate/r0/a.wav', '/crate/r1/b.wav', '/crate/r1/deep/c.wav'].map((path) => track(path, { stage: 'Queued' }));
    const planned = analysed('/crate/r2/d.wav', { stage: 'Queued' });
    expect(pathsToImportAgain([...waiting, planned], ['/crate/r1'])).toEqual(['/crate/r0/a.wav']);
  });
});

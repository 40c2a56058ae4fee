import { describe, expect, it } from 'vitest';
import { analysis, track } from '../test/records';
import { countTracks, librarySummary } from './librarySummary';
import type { TrackItem } from './trackItem';
import { appendTracks, atOnce, createTrackPatcher } from './trackPatcher';

const plan = (revision: number) => ({ planRevision: revision, plan: { appliedGainDb: 1 } as TrackItem['plan'] });
/** The settings at a revision: the fixture's outputs are made at revision 1's. */
const at = (revision: number) => ({ revision, targetLufs: revision === 1 ? -12 : -9, ceilingDbtp: -1, mode: 'PreserveDynamics', destinationDir: '/out' });
const output = { passId: 'p', path: '/out/x.wav', fingerprint: 'o', sourceFingerprint: 'a', targetLufs: -12, ceilingDbtp: -1, mode: 'PreserveDynamics' as const };

// The library every case starts from: stages, selections and containers of every kind.
function library(): TrackItem[] {
  const containers = ['wav', 'mp3', 'flac', 'aiff', 'm4a'];
  const stages: Array<Partial<TrackItem>> = [
    { stage: 'Queued' },
    { stage: 'Ready', analysis: analysis(), ...plan(1) },
    { stage: 'Ready', analysis: analysis(), ...plan(2) },
    { stage: 'Failed', error: 'broken' },
    { stage: 'Cancelled', error: 'stopped' },
    { stage: 'Completed', analysis: analysis(), ...plan(1) },
    { stage: 'Completed', analysis: analysis(), ...plan(1), completedOutput: output },
  ];
  return Array.from({ length: 30 }, (_, i) => ({
    ...track(`/m/${i}.${containers[i % containers.length]}`),
    ...stages[i % stages.length],
    selected: i % 4 === 0,
  }));
}

type Step = { change: (track: TrackItem, index: number) => TrackItem | null; read: boolean; revision: number };
const step = (change: Step['change'], read = true, revision = 1): Step => ({ change, read, revision });

const toReady = (t: TrackItem) => ({ ...t, stage: 'Ready' as const, error: undefined, analysis: analysis(), ...plan(1) });

describe('library summary carried over patches', () => {
  it.each<[string, Step[]]>([
    // case, steps: the change of each track (null: unchanged), whether the page reads the list after it, the settings revision it reads at
    ['a few tracks planned, read after each', [step((t, i) => (i < 3 ? toReady(t) : null)), step((t, i) => (i === 7 ? toReady(t) : null))]],
    ['selection flips', [step((t, i) => (i % 3 === 0 ? { ...t, selected: !t.selected } : null))]],
    [
      'patches nobody read in between',
      [step((t, i) => (i === 1 ? { ...t, stage: 'Failed', error: 'x' } : null), false), step((t, i) => (i === 1 || i === 4 ? toReady(t) : null))],
    ],
    ['every track changed', [step((t) => ({ ...t, stage: 'Completed', selected: true }))]],
    ['settings revision moves on', [step((t, i) => (i < 2 ? toReady(t) : null)), step((t, i) => (i === 5 ? toReady(t) : null), true, 2)]],
    [
      'a source path changes',
      [step((t, i) => (i === 2 ? { ...t, source: { ...t.source, path: '/elsewhere/2.flac', container: 'flac' } } : null))],
    ],
    ['nothing read until the end', [step((t, i) => (i === 0 ? toReady(t) : null), false), step((t, i) => (i === 9 ? { ...t, selected: true } : null), false), step(() => null)]],
  ])('%s', (_case, steps) => {
    let list = library();
    librarySummary(list, at(1));
    const patcher = createTrackPatcher((update) => {
      list = update(list);
    }, atOnce);
    for (const { change, read, revision } of steps) {
      const before = list;
      before.forEach((t, i) => {
        const changed = change(t, i);
        if (changed) patcher.patch(t.id, () => changed);
      });
      if (!read) continue;
      const summary = librarySummary(list, at(revision));
      expect(summary.counts).toEqual(countTracks(list, at(revision)));
      expect(summary.paths).toEqual(list.map((t) => t.source.path));
      expect(librarySummary(list, at(revision))).toBe(summary);
    }
  });

  it('counts the tracks appended to a list, with patches between and reads skipped', () => {
    let list = library();
    librarySummary(list, at(1));
    const patcher = createTrackPatcher((update) => {
      list = update(list);
    }, atOnce);
    const more = library().map((t, i) => ({ ...t, id: `/n/${i}`, source: { ...t.source, path: `/n/${i}.wav` } }));
    // appended from, to; whether the page reads the list after it
    const steps: Array<[number, number, boolean]> = [
      [0, 5, true],
      [5, 12, false],
      [12, 30, true],
    ];
    for (const [from, to, read] of steps) {
      list = appendTracks(list, more.slice(from, to));
      patcher.patch(list[from].id, toReady);
      if (!read) continue;
      const summary = librarySummary(list, at(1));
      expect(summary.counts).toEqual(countTracks(list, at(1)));
      expect(summary.paths).toEqual(list.map((t) => t.source.path));
    }
  });

  it('counts the same list again when the settings revision moves on without a change to it', () => {
    const list = library();
    // The fixture's plans of revisions 1 and 2 make the counts differ between them.
    expect(countTracks(list, at(2))).not.toEqual(countTracks(list, at(1)));
    for (const revision of [1, 2, 1]) {
      expect(librarySummary(list, at(revision)).counts).toEqual(countTracks(list, at(revision)));
    }
  });

  it('keeps the same paths array while no path changes', () => {
    let list = library();
    const first = librarySummary(list, at(1)).paths;
    const patcher = createTrackPatcher((update) => {
      list = update(list);
    }, atOnce);
    patcher.patch(list[3].id, toReady);
    expect(librarySummary(list, at(1)).paths).toBe(first);
  });
});

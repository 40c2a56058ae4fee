import { describe, expect, it } from 'vitest';
import type { TrackItem } from './trackItem';
import { track } from '../test/records';
import { appendTracks, createTrackPatcher, trackById } from './trackPatcher';

describe('track patcher', () => {
  it('applies queued changes together, in order, to the newest list', () => {
    let list: TrackItem[] = [track('/a.wav'), track('/b.wav')];
    let passes = 0;
    const flushes: Array<() => void> = [];
    const patcher = createTrackPatcher(
      (update) => {
        passes += 1;
        list = update(list);
      },
      (flush) => void flushes.push(flush),
    );
    patcher.patch('/a.wav', (t) => ({ ...t, stage: 'Analyzing' }));
    patcher.patch('/a.wav', (t) => ({ ...t, error: `${t.stage} then failed`, stage: 'Failed' }));
    patcher.replace(track('/b.wav', { stage: 'Processing' }));
    patcher.replace(track('/b.wav', { stage: 'Completed' }));
    list = [...list, track('/c.wav')]; // the list moved on meanwhile
    expect(flushes).toHaveLength(1);
    expect(passes).toBe(0);

    flushes[0]();
    expect(passes).toBe(1);
    expect(list.map((t) => [t.id, t.stage, t.error])).toEqual([
      ['/a.wav', 'Failed', 'Analyzing then failed'],
      ['/b.wav', 'Completed', undefined],
      ['/c.wav', 'Ready', undefined],
    ]);
    patcher.flush();
    expect(passes).toBe(1);
  });
});

describe('appended lists', () => {
  it('find their own tracks only, also when two lists grew from the same one', () => {
    const base = [track('/m/0.wav'), track('/m/1.wav')];
    const a = track('/m/a.wav');
    const b = track('/m/b.wav');
    const withA = appendTracks(base, [a]);
    const withB = appendTracks(base, [b]);
    const both = appendTracks(withA, [b]);
    expect(withA.map((t) => t.id)).toEqual(['/m/0.wav', '/m/1.wav', '/m/a.wav']);
    // lookups: list, id, the track found
    const cases: Array<[TrackItem[], string, TrackItem | undefined]> = [
      [base, '/m/a.wav', undefined],
      [base, '/m/1.wav', base[1]],
      [withA, '/m/a.wav', a],
      [withA, '/m/b.wav', undefined],
      [withB, '/m/b.wav', b],
      [withB, '/m/a.wav', undefined],
      [both, '/m/a.wav', a],
      [both, '/m/b.wav', b],
    ];
    for (const [list, id, expected] of cases) expect(trackById(list, id)).toBe(expected);
  });
});

describe('track patcher over a changing library', () => {
  /** A deterministic pseudo-random sequence, so that a failure can be replayed. */
  function sequence(seed: number) {
    let state = seed;
    return (n: number) => {
      state = (state * 1103515245 + 12345) % 2 ** 31;
      return Math.floor((state / 2 ** 31) * n);
    };
  }

  type Step = (list: TrackItem[]) => TrackItem[];

  // Each run: 400 steps of patches, replacements and outside changes of the list (appends,
  // removals, reorders, one id held twice). Patches name tracks in the list or never seen ones.
  function script(seed: number) {
    const random = sequence(seed);
    const steps: Array<{ kind: 'patch' | 'replace' | 'outside'; id?: string; change?: (t: TrackItem) => TrackItem; outside?: Step; track?: TrackItem }> = [];
    let known = Array.from({ length: 30 }, (_, i) => `/m/${i}.wav`);
    let appended = 30;
    for (let i = 0; i < 400; i += 1) {
      const roll = random(10);
      const id = known.length === 0 || random(8) === 0 ? `/m/missing-${i}.wav` : known[random(known.length)];
      if (roll < 6) {
        const n = i;
        steps.push({ kind: 'patch', id, change: (t) => ({ ...t, error: `${t.error ?? ''}+${n}`, stage: n % 2 ? 'Analyzing' : 'Ready' }) });
      } else if (roll < 7) {
        steps.push({ kind: 'replace', id, track: track(id, { stage: 'Failed', error: `replaced at ${i}` }) });
      } else if (roll < 8) {
        const added = `/m/${appended++}.wav`;
        known = [...known, added];
        // Half of the appends go through the patcher's own append, which shares positions.
        steps.push({ kind: 'outside', outside: (list) => (i % 2 ? [...list, track(added)] : appendTracks(list, [track(added)])) });
      } else if (roll < 9 && known.length > 0) {
        const gone = known[random(known.length)];
        known = known.filter((k) => k !== gone);
        steps.push({ kind: 'outside', outside: (list) => list.filter((t) => t.id !== gone) });
      } else {
        steps.push({ kind: 'outside', outside: (list) => (i % 3 ? [...list].reverse() : appendTracks(list, list.slice(0, 1))) });
      }
    }
    return steps;
  }

  const initial = () => Array.from({ length: 30 }, (_, i) => track(`/m/${i}.wav`));

  /** Every change applied at once, straight to the list: what the patcher must end up with. */
  function oneByOne(seed: number) {
    let list = initial();
    for (const step of script(seed)) {
      if (step.kind === 'outside') list = step.outside!(list);
      else {
        const change = step.kind === 'patch' ? step.change! : () => step.track!;
        list = list.map((t) => (t.id === step.id ? change(t) : t));
      }
    }
    return list;
  }

  function together(seed: number, flushEvery: number) {
    let list = initial();
    const due: Array<() => void> = [];
    const patcher = createTrackPatcher(
      (update) => {
        list = update(list);
      },
      (flush) => void due.push(flush),
    );
    script(seed).forEach((step, index) => {
      if (step.kind === 'patch') patcher.patch(step.id!, step.change!);
      else if (step.kind === 'replace') patcher.replace(step.track!);
      else {
        // Outside changes see the newest list, as the library's own operations do: the
        // changes queued before them are applied first when they move or drop tracks.
        patcher.flush();
        list = step.outside!(list);
      }
      if (index % flushEvery === 0) due.splice(0).forEach((flush) => flush());
    });
    patcher.flush();
    // Every track is found by its id in the list the patcher left.
    for (const t of list) expect(trackById(list, t.id)).toBe(list.find((other) => other.id === t.id));
    expect(trackById(list, '/m/missing.wav')).toBeUndefined();
    return list;
  }

  it.each([
    [1, 1],
    [2, 7],
    [3, 50],
    [4, 1000],
  ])('run %i: changes applied together every %i steps end as the same list as changes applied one by one', (seed, every) => {
    expect(together(seed, every)).toStrictEqual(oneByOne(seed));
  });
});

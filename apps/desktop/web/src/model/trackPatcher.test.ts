import { describe, expect, it } from 'vitest';
import type { TrackItem } from './trackItem';
import { track } from '../test/records';
import { createTrackPatcher } from './trackPatcher';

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

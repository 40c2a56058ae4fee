import { describe, expect, it } from 'vitest';
import { flatPreview, previewLasting, previewOf } from '../../test/waveforms';
import {
  amplitudeLabel,
  amplitudeToDbfs,
  binAtTime,
  binSamplePeakDbfs,
  formatTimeLabel,
  isValidPreview,
  laneName,
  visibleBins,
} from './preview';
import { timeTicks } from './ticks';
import { comparisonWindow } from './views';

describe('ruler ticks', () => {
  it.each([
    // start, end, plot width, expected ticks
    [0, 12, 1052, [0, 2, 4, 6, 8, 10, 12]],
    [0, 0.2, 660, [0, 0.05, 0.1, 0.15, 0.2]],
    [225, 300, 1052, [230, 240, 250, 260, 270, 280, 290, 300]],
    [0, 1, 100, [0, 0.5, 1]],
    [5, 5, 1000, []],
    [0, Infinity, 1000, []],
  ])('%s to %s s over %s px', (start, end, width, expected) => {
    expect(timeTicks(start, end, width)).toEqual(expected);
  });

  it('labels a 0.05 s step in milliseconds', () => {
    expect(timeTicks(0, 0.2, 660).map(formatTimeLabel).slice(0, 2)).toEqual(['00:00.000', '00:00.050']);
  });
});

describe('time labels', () => {
  it.each([
    // seconds, label
    [0, '00:00.000'],
    [75, '01:15.000'],
    [0.0004, '00:00.000'],
    [59.9996, '01:00.000'],
    [3725.123, '62:05.123'],
    [-1, '00:00.000'],
    [Number.NaN, '00:00.000'],
  ])('%s s reads %s', (seconds, label) => {
    expect(formatTimeLabel(seconds)).toBe(label);
  });
});

describe('amplitudes', () => {
  it.each([
    // amplitude, dBFS
    [0, -96],
    [0.0000158, -96],
    [1, 0],
    [0.5, -6.0206],
  ])('%s reads %s dBFS', (amplitude, db) => {
    expect(amplitudeToDbfs(amplitude)).toBeCloseTo(db, 3);
  });

  it.each([
    // scale, labels of +1, +0.5, 0, -0.5, -1 times the scale
    [0.05, ['0.050', '0.025', '0', '-0.025', '-0.050']],
    [0.5, ['0.50', '0.25', '0', '-0.25', '-0.50']],
    [1, ['1.0', '0.5', '0', '-0.5', '-1.0']],
  ])('scale %s labels %j', (scale, labels) => {
    expect([1, 0.5, 0, -0.5, -1].map((level) => amplitudeLabel(level * scale, scale))).toEqual(labels);
  });

  it.each([
    // channels, lane names
    [1, ['Mono']],
    [2, ['L', 'R']],
    [3, ['L', 'R', 'R']],
  ])('%s channel(s) name the lanes %j', (channels, names) => {
    expect(Array.from({ length: channels }, (_, index) => laneName(channels, index))).toEqual(names);
  });
});

describe('bins in time', () => {
  const preview = previewOf([[[-0.25, 0.5]], [[-1, 0.1]], [[0, 0]]]);

  it.each([
    // seconds, bin sample peak in dBFS (null: none)
    [0, -6.0206],
    [0.15, 0],
    [0.29, -96],
    [0.3, null],
    [-0.01, null],
    [Number.NaN, null],
  ])('at %s s the bin peak reads %s', (seconds, db) => {
    const peak = binSamplePeakDbfs(preview, seconds);
    if (db === null) expect(peak).toBeNull();
    else expect(peak).toBeCloseTo(db, 3);
  });

  it('clamps the bin index and guards a preview without bins', () => {
    expect(binAtTime(preview, 99)).toBe(2);
    expect(binAtTime(previewOf([], { channels: 1 }), 1)).toBe(0);
    expect(binAtTime(flatPreview(3, 1, { framesPerBin: 0 }), 1)).toBe(0);
  });

  it('walks only the bins that overlap the window', () => {
    const long = flatPreview(100, 0.5);
    expect(visibleBins(long, 2.05, 3.01)).toEqual({ first: 20, last: 31 });
    expect(visibleBins(long, 0, 99)).toEqual({ first: 0, last: 100 });
  });
});

describe('reply validity', () => {
  const fingerprint = 'a'.repeat(64);
  it.each([
    // case, reply, valid
    ['sound reply', previewOf([[[-0.1, 0.1]]]), true],
    ['other fingerprint', previewOf([[[-0.1, 0.1]]], { fingerprint: 'b'.repeat(64) }), false],
    ['schema version 2', previewOf([[[-0.1, 0.1]]], { schemaVersion: 2 }), false],
    ['no bins', previewOf([], { channels: 1 }), false],
    ['zero sample rate', previewOf([[[-0.1, 0.1]]], { sampleRate: 0 }), false],
    ['zero frames', previewOf([[[-0.1, 0.1]]], { decodedFrames: 0 }), false],
    ['zero frames per bin', previewOf([[[-0.1, 0.1]]], { framesPerBin: 0 }), false],
    ['null', null, false],
  ])('%s', (_case, reply, valid) => {
    expect(isValidPreview(reply, fingerprint)).toBe(valid);
  });
});

describe('comparison window', () => {
  const track = previewLasting(300);
  it.each([
    // zoom, pan, start, end
    [1, 0, 0, 300],
    [1, 1, 0, 300],
    [4, 1, 225, 300],
    [4, 0.8, 180, 255],
    [8, 0.5, 131.25, 168.75],
  ])('zoom %s pan %s shows %s-%s s', (zoom, pan, start, end) => {
    const window = comparisonWindow(track, null, zoom, pan);
    expect(window.start).toBeCloseTo(start, 9);
    expect(window.end).toBeCloseTo(end, 9);
  });

  it('spans the longer preview, and a minimum without any', () => {
    expect(comparisonWindow(previewLasting(300), previewLasting(300.01), 1, 0).total).toBeCloseTo(300.01, 9);
    expect(comparisonWindow(null, null, 1, 0).total).toBe(0.001);
  });
});

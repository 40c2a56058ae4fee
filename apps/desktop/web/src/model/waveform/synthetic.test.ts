import { describe, expect, it } from 'vitest';
import { binPeak, previewDurationSeconds } from './preview';
import { parkMiller, SYNTHETIC_BIN_COUNT, syntheticPreview } from './synthetic';

const NAME = 'dynamic_dance_model.wav';

/** Bin 0 (time 0, level 0.62, no clipping draw) worked out from the generator's first five draws. */
function expectedFirstBin(name: string): number[][] {
  let seed = 42;
  for (const char of name) seed += char.charCodeAt(0);
  const random = parkMiller(seed);
  const texture = (0.12 + 0.15 * (random() - 0.5)) * 0.62;
  const side = (0.48 + Math.abs(texture) + 0.12) * 0.62;
  const jl = (random() - 0.5) * 0.04;
  const jr = (random() - 0.5) * 0.04;
  const round = (value: number) => Math.round(value * 10_000) / 10_000;
  const leftMin = -Math.max(0.02, side * (0.92 + 0.1 * random()) - jl);
  const rightMin = -Math.max(0.02, side * (0.92 + 0.1 * random()) - jr);
  return [
    [round(leftMin), round(Math.max(0.02, side + jl))],
    [round(rightMin), round(Math.max(0.02, side + jr))],
  ];
}

describe('synthetic demo previews', () => {
  const source = syntheticPreview(NAME, 'source', -1);

  it('has 7375 stereo bins of 2048 frames over 342.5 s', () => {
    expect(source.bins).toHaveLength(SYNTHETIC_BIN_COUNT);
    expect(source.bins.every((bin) => bin.length === 2)).toBe(true);
    expect(previewDurationSeconds(source)).toBe(342.5);
    expect([source.fingerprint, syntheticPreview(NAME, 'output', -1).fingerprint]).toEqual([
      'demo_simulated_fp_source',
      'demo_simulated_fp_output',
    ]);
  });

  it('is the same for the same name and differs for another', () => {
    expect(syntheticPreview(NAME, 'source', -1)).toEqual(source);
    expect(syntheticPreview('other.wav', 'source', -1).bins).not.toEqual(source.bins);
  });

  it('draws texture, jitter and the two minima in a fixed order', () => {
    expect(source.bins[0]).toEqual(expectedFirstBin(NAME));
    expect(syntheticPreview('a.wav', 'output', -1).bins[0]).toEqual(expectedFirstBin('a.wav'));
  });

  it.each([
    // ceiling dBTP
    [-1],
    [-6],
  ])('holds the output under a %s dBTP ceiling (jitter aside)', (ceilingDbtp) => {
    const ceiling = 10 ** (ceilingDbtp / 20);
    const output = syntheticPreview(NAME, 'output', ceilingDbtp);
    const outputPeak = Math.max(...output.bins.map(binPeak));
    // A minimum may reach 1.02 times its side, and jitter adds up to 0.02.
    expect(outputPeak).toBeLessThanOrEqual(1.02 * ceiling + 0.02);
    expect(outputPeak).toBeGreaterThan(0.9 * ceiling);
  });
});

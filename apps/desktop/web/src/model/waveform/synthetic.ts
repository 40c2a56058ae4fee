// Stand-in previews for the browser demo: a 342.5 s stereo dance track shape, the same for
// the same file name every time (a seeded Park–Miller generator).
import type { WaveformBin, WaveformPreview } from './preview';

const SAMPLE_RATE = 44100;
const FRAMES_PER_BIN = 2048;
const DECODED_FRAMES = 15_104_250;
export const SYNTHETIC_BIN_COUNT = 7375;
const BEAT_SECONDS = 60 / 128;

const MODULUS = 2 ** 31 - 1;
const MULTIPLIER = 16807;

export type SyntheticVariant = 'source' | 'output';

/** Uniform numbers in [0, 1) from a minimal-standard generator. */
export function parkMiller(seed: number): () => number {
  let state = seed % MODULUS;
  if (state <= 0) state += MODULUS - 1;
  return () => {
    state = (state * MULTIPLIER) % MODULUS;
    return (state - 1) / (MODULUS - 1);
  };
}

function seedFor(fileName: string): number {
  let sum = 42;
  for (let i = 0; i < fileName.length; i += 1) sum += fileName.charCodeAt(i);
  return sum;
}

function levelAt(seconds: number): number {
  const e = seconds;
  if (e < 32) return 0.62;
  if (e < 64) return 0.62 + ((e - 32) / 32) * 0.26;
  if (e < 128) return 0.94;
  if (e < 176) return 0.38 + 0.06 * Math.sin(0.2 * e);
  if (e < 208) return 0.4 + ((e - 176) / 32) * 0.58;
  if (e < 288) return 0.98;
  return 0.7 - ((e - 288) / 54.5) * 0.45;
}

function round4(value: number): number {
  return Math.round(value * 10_000) / 10_000;
}

function limitToCeiling(side: number, ceiling: number): number {
  const knee = 0.985 * ceiling;
  const softened = side > knee ? knee + (side - knee) * 0.15 : side;
  return Math.min(ceiling, softened);
}

function syntheticBin(index: number, variant: SyntheticVariant, ceiling: number, random: () => number): WaveformBin {
  const e = (index * FRAMES_PER_BIN) / SAMPLE_RATE;
  const level = levelAt(e);
  const phase = (e % BEAT_SECONDS) / BEAT_SECONDS;
  const kick = e >= 128 && e < 176 ? 0 : 0.48 * Math.exp(-18 * phase);
  const texture = (0.18 * Math.sin(8.5 * e) + 0.12 * Math.cos(22.1 * e) + 0.15 * (random() - 0.5)) * level;
  const envelope = (kick + Math.abs(texture) + 0.12) * level;
  let left = envelope * (1 + 0.05 * Math.sin(1.8 * e));
  let right = envelope * (1 - 0.05 * Math.sin(1.8 * e));
  if (variant === 'source') {
    if (level > 0.9 && phase < 0.08 && random() > 0.6) {
      left = Math.min(1.03, left * 1.08);
      right = Math.min(1.02, right * 1.06);
    }
  } else {
    left = limitToCeiling(left, ceiling);
    right = limitToCeiling(right, ceiling);
  }
  const jitterLeft = (random() - 0.5) * 0.04;
  const jitterRight = (random() - 0.5) * 0.04;
  const leftMax = Math.max(0.02, left + jitterLeft);
  const leftMin = -Math.max(0.02, left * (0.92 + 0.1 * random()) - jitterLeft);
  const rightMax = Math.max(0.02, right + jitterRight);
  const rightMin = -Math.max(0.02, right * (0.92 + 0.1 * random()) - jitterRight);
  return [
    [round4(leftMin), round4(leftMax)],
    [round4(rightMin), round4(rightMax)],
  ];
}

/** The demo preview of `fileName`: the source shape, or the output limited to `ceilingDbtp`. */
export function syntheticPreview(fileName: string, variant: SyntheticVariant, ceilingDbtp: number): WaveformPreview {
  const random = parkMiller(seedFor(fileName));
  const ceiling = 10 ** (ceilingDbtp / 20);
  const bins: WaveformBin[] = [];
  for (let index = 0; index < SYNTHETIC_BIN_COUNT; index += 1) {
    bins.push(syntheticBin(index, variant, ceiling, random));
  }
  return {
    schemaVersion: 1,
    fingerprint: variant === 'source' ? 'demo_simulated_fp_source' : 'demo_simulated_fp_output',
    sampleRate: SAMPLE_RATE,
    channels: 2,
    decodedFrames: DECODED_FRAMES,
    framesPerBin: FRAMES_PER_BIN,
    bins,
  };
}

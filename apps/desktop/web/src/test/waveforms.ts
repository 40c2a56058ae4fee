// Small waveform previews for tests.
import type { WaveformBin, WaveformPreview } from '../model/waveform/preview';

/** A preview of `bins` at 1000 Hz and 100 frames (0.1 s) per bin, lasting exactly its bins. */
export function previewOf(bins: WaveformBin[], overrides: Partial<WaveformPreview> = {}): WaveformPreview {
  return {
    schemaVersion: 1,
    fingerprint: 'a'.repeat(64),
    sampleRate: 1000,
    channels: bins[0]?.length ?? 1,
    decodedFrames: bins.length * 100,
    framesPerBin: 100,
    bins,
    ...overrides,
  };
}

/** `count` mono bins of peak `level`. */
export function flatPreview(count: number, level: number, overrides: Partial<WaveformPreview> = {}): WaveformPreview {
  return previewOf(Array.from({ length: count }, () => [[-level, level]] as WaveformBin), overrides);
}

/** A preview of the given duration in seconds (1000 Hz, 100 frames per bin). */
export function previewLasting(seconds: number, level = 0.5, overrides: Partial<WaveformPreview> = {}): WaveformPreview {
  const frames = Math.round(seconds * 1000);
  return flatPreview(Math.ceil(frames / 100), level, { decodedFrames: frames, ...overrides });
}

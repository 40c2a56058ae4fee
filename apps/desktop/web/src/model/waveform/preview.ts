// A waveform preview as the back end sends it (per-bin minimum and maximum per channel),
// and the small time and amplitude functions the lanes and read-outs use.

/** One [minimum, maximum] pair of sample values per channel. */
export type WaveformBin = Array<[number, number]>;

export interface WaveformPreview {
  schemaVersion: number;
  fingerprint: string;
  sampleRate: number;
  channels: number;
  decodedFrames: number;
  framesPerBin: number;
  bins: WaveformBin[];
}

/** Below this amplitude a level reads as the floor of -96 dBFS. */
const SILENCE_AMPLITUDE = 0.0000158;
const SILENCE_DBFS = -96;

export function previewDurationSeconds(preview: WaveformPreview): number {
  return preview.decodedFrames / preview.sampleRate;
}

export function binLengthSeconds(preview: WaveformPreview): number {
  return preview.framesPerBin / preview.sampleRate;
}

export interface BinRange {
  /** First visible bin. */
  first: number;
  /** One past the last visible bin. */
  last: number;
}

/** The bins that overlap the window [start, end]; empty (last <= first) when none do. */
export function visibleBins(preview: WaveformPreview, start: number, end: number): BinRange {
  const binLength = binLengthSeconds(preview);
  if (!(binLength > 0)) return { first: 0, last: 0 };
  return {
    first: Math.max(0, Math.floor(start / binLength)),
    last: Math.min(preview.bins.length, Math.ceil(end / binLength)),
  };
}

export function clampUnit(value: number): number {
  if (Number.isNaN(value)) return 0;
  return Math.min(1, Math.max(0, value));
}

export function timeAtFraction(start: number, end: number, fraction: number): number {
  return start + (end - start) * clampUnit(fraction);
}

export function binAtTime(preview: WaveformPreview, seconds: number): number {
  const binLength = binLengthSeconds(preview);
  const count = preview.bins.length;
  if (count === 0 || !(binLength > 0)) return 0;
  const index = Math.floor(seconds / binLength);
  if (Number.isNaN(index)) return 0;
  return Math.min(count - 1, Math.max(0, index));
}

/** The largest absolute minimum or maximum over the bin's channels; 0 for an empty bin. */
export function binPeak(bin: WaveformBin): number {
  let peak = 0;
  for (const [low, high] of bin) peak = Math.max(peak, Math.abs(low), Math.abs(high));
  return peak;
}

/** [smallest minimum, largest maximum] over the bin's channels. */
export function binExtent(bin: WaveformBin): [number, number] {
  let low = Infinity;
  let high = -Infinity;
  for (const [min, max] of bin) {
    low = Math.min(low, min);
    high = Math.max(high, max);
  }
  return [low, high];
}

/** The largest absolute sample value over every bin and channel; 0 without bins. */
export function previewPeak(preview: WaveformPreview | null | undefined): number {
  if (!preview) return 0;
  let peak = 0;
  for (const bin of preview.bins) peak = Math.max(peak, binPeak(bin));
  return peak;
}

export function amplitudeToDbfs(amplitude: number): number {
  if (amplitude <= SILENCE_AMPLITUDE) return SILENCE_DBFS;
  return 20 * Math.log10(amplitude);
}

export function dbfsToAmplitude(db: number): number {
  return 10 ** (db / 20);
}

/** The sample peak in dBFS of the bin under `seconds`; null outside the preview. */
export function binSamplePeakDbfs(preview: WaveformPreview, seconds: number): number | null {
  if (!Number.isFinite(seconds) || seconds < 0) return null;
  if (seconds >= previewDurationSeconds(preview) || preview.bins.length === 0) return null;
  return amplitudeToDbfs(binPeak(preview.bins[binAtTime(preview, seconds)]));
}

/** "MM:SS.mmm" with whole minutes not capped at 59; "00:00.000" for negative or invalid times. */
export function formatTimeLabel(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '00:00.000';
  const totalMs = Math.round(seconds * 1000);
  const minutes = Math.floor(totalMs / 60000);
  const secondsPart = Math.floor((totalMs % 60000) / 1000);
  const msPart = totalMs % 1000;
  return `${String(minutes).padStart(2, '0')}:${String(secondsPart).padStart(2, '0')}.${String(msPart).padStart(3, '0')}`;
}

/** What a view shows in place of a reply that fails `isValidPreview`. */
export const INVALID_PREVIEW_MESSAGE = 'Waveform identity or audio data is invalid. Re-import this track.';
export const INVALID_PREVIEW_TEXT = `Error: ${INVALID_PREVIEW_MESSAGE}`;

/**
 * Whether a reply can be shown for the fingerprint asked for: same fingerprint, the known
 * layout version, some bins, and positive rate and frame counts.
 */
export function isValidPreview(reply: unknown, fingerprint: string): reply is WaveformPreview {
  if (reply == null || typeof reply !== 'object') return false;
  const preview = reply as Partial<WaveformPreview>;
  return (
    preview.fingerprint === fingerprint &&
    preview.schemaVersion === 1 &&
    Array.isArray(preview.bins) &&
    preview.bins.length > 0 &&
    (preview.sampleRate ?? 0) > 0 &&
    (preview.decodedFrames ?? 0) > 0 &&
    (preview.framesPerBin ?? 0) > 0
  );
}

/** A lane's name: "Mono" for a one-channel preview, else "L" for the first and "R" for the rest. */
export function laneName(channels: number, index: number): string {
  if (channels === 1) return 'Mono';
  return index === 0 ? 'L' : 'R';
}

/** An amplitude-scale label: "0" at zero, else 3 decimals below 0.1, 2 below 1, 1 from there. */
export function amplitudeLabel(value: number, scale: number): string {
  if (value === 0) return '0';
  const decimals = scale < 0.1 ? 3 : scale < 1 ? 2 : 1;
  return value.toFixed(decimals);
}

export type CeilingMark = 'over' | 'near' | null;

/** Share of the ceiling from which a bin is marked as near it. */
export const NEAR_CEILING_RATIO = 0.98;

/** How a channel peak compares with the ceiling amplitude. */
export function ceilingMark(peak: number, ceiling: number): CeilingMark {
  if (peak >= ceiling) return 'over';
  if (peak >= NEAR_CEILING_RATIO * ceiling) return 'near';
  return null;
}

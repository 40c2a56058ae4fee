// What the inline strip and the comparison dialog derive from a track and its previews:
// captions, status lines, the zoom window and the checks that a pair belongs together.
import type { CompletedOutputDto } from '../../bridge/types';
import type { TrackItem } from '../../model/trackItem';
import { readHideSimulationBanner } from '../../bridge/storage';
import { previewDurationSeconds, previewPeak, type WaveformPreview } from './preview';

declare global {
  interface Window {
    __CORVANTIS_DEMO_WAVEFORMS__?: unknown;
  }
}

export const SOURCE_COLOR = '#00d4c8';
export const AFTER_COLOR = '#a78bfa';
export const OUTPUT_COLOR = '#ff6a3d';

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 8;
/** Where the browser demo puts the comparison cursor, in seconds. */
export const DEMO_CURSOR_SECONDS = 75;
/** Ceiling of the demo output when neither the output nor the plan gives one. */
export const DEMO_CEILING_DBTP = -1;

/** Whether the browser simulation may show stand-in waveforms for demo files. */
export function demoWaveformsAllowed(): boolean {
  if (typeof window === 'undefined') return false;
  const search = window.location.search;
  return (
    Boolean(window.__HIDE_SIMULATION_BANNER__) ||
    Boolean(window.__CORVANTIS_DEMO_WAVEFORMS__) ||
    search.includes('hide_banner') ||
    search.includes('demo') ||
    readHideSimulationBanner()
  );
}

export function isDemoPath(path: string): boolean {
  return path.includes('fixtures') || path.includes('dynamic_dance_model');
}

export function lastPathComponent(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

/** The demo's "After" view shows the output shape only for paths that name an output. */
export function isDemoOutputPath(path: string): boolean {
  return path.includes('output') || path.includes('processed');
}

export function pairKey(path: string, fingerprint: string): string {
  return `${path}\u0000${fingerprint}`;
}

/** "Output pass: <mode> · target -14 LUFS · ceiling -1 dBTP." */
export function outputPassCaption(output: CompletedOutputDto): string {
  return `Output pass: ${output.mode} · target ${String(output.targetLufs)} LUFS · ceiling ${String(output.ceilingDbtp)} dBTP.`;
}

export interface StripCaptionInput {
  preview: WaveformPreview | null;
  after: boolean;
  fit: boolean;
  scale: number;
  output: CompletedOutputDto | null | undefined;
}

export function stripCaption({ preview, after, fit, scale, output }: StripCaptionInput): string {
  if (preview) {
    const layout = preview.channels === 2 ? 'Stereo: L / R' : 'Mono';
    const zoom = fit ? ' (display zoom)' : '';
    const file = after ? 'actual output file' : 'audio unchanged';
    return `${previewDurationSeconds(preview).toFixed(2)} s · ${layout} · ±${scale.toFixed(2)} amplitude${zoom} · Overview envelope; ${file}`;
  }
  if (output) return outputPassCaption(output);
  return 'Process this track to unlock its actual After preview.';
}

export function stripStatus(waiting: boolean, suspended: boolean, loading: boolean): string {
  if (waiting) return 'Waveform will load after analysis.';
  if (suspended) return 'Preview decoding paused while processing or comparing.';
  if (loading) return 'Reading waveform locally…';
  return '';
}

/** The strip's amplitude scale: the preview's own peak when fit, else at least full scale. */
export function stripScale(preview: WaveformPreview | null, fit: boolean): number {
  const peak = Math.max(0.01, previewPeak(preview));
  return fit ? peak : Math.max(1, peak);
}

export interface ComparisonWindow {
  total: number;
  start: number;
  end: number;
}

/** The visible window for a zoom (1..8) and pan fraction over the longer of the two previews. */
export function comparisonWindow(
  source: WaveformPreview | null,
  output: WaveformPreview | null,
  zoom: number,
  pan: number,
): ComparisonWindow {
  const total = Math.max(source ? previewDurationSeconds(source) : 0, output ? previewDurationSeconds(output) : 0, 0.001);
  const span = total / zoom;
  const start = pan * (total - span);
  return { total, start, end: start + span };
}

/** The shared amplitude scale of both lanes: at least full scale. */
export function comparisonScale(source: WaveformPreview | null, output: WaveformPreview | null): number {
  return Math.max(1, previewPeak(source), previewPeak(output));
}

/** The ceiling in dBTP: the output's, else the plan's; null when neither is known. */
export function comparisonCeilingDbtp(track: TrackItem): number | null {
  return track.completedOutput?.ceilingDbtp ?? track.plan?.truePeakCeilingDbtp ?? null;
}

export function zoomIn(zoom: number): number {
  return Math.min(MAX_ZOOM, zoom * 2);
}

export function zoomOut(zoom: number): number {
  return Math.max(MIN_ZOOM, zoom / 2);
}

export function clampPan(pan: number): number {
  return Math.min(1, Math.max(0, pan));
}

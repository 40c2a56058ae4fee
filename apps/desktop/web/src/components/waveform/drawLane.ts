// Drawing of one waveform lane on a 2D context: ruler, per-channel amplitude grid, the
// envelope of the visible bins, ceiling markers and lines, and the cursor.
import {
  amplitudeLabel,
  binLengthSeconds,
  ceilingMark,
  laneName,
  NEAR_CEILING_RATIO,
  previewDurationSeconds,
  visibleBins,
  formatTimeLabel,
  type WaveformPreview,
} from '../../model/waveform/preview';
import { timeTicks } from '../../model/waveform/ticks';

export const LANE_COLORS = {
  canvas: '#060a0c',
  background: '#0d0f12',
  label: '#a0a8b0',
  grid: '#2a2f38',
  near: '#ffb84d',
  over: '#ff6a3d',
  cursor: '#f0f4f2',
} as const;

export interface LaneGeometry {
  gutter: number;
  ruler: number;
  /** Label baseline in the ruler. */
  tickBaseline: number;
  /** Space kept between the lane's edge and full scale. */
  laneInset: number;
  fontPx: number;
}

export function laneGeometry(compact: boolean): LaneGeometry {
  return compact
    ? { gutter: 38, ruler: 18, tickBaseline: 12, laneInset: 6, fontPx: 9 }
    : { gutter: 48, ruler: 26, tickBaseline: 16, laneInset: 11, fontPx: 11 };
}

/** Height of a full (not compact) lane for a channel count. */
export function fullLaneHeight(channels: number): number {
  return 26 + 110 * channels;
}

export interface LaneDrawing {
  data: WaveformPreview;
  start: number;
  end: number;
  scale: number;
  color: string;
  ceilingAmplitude?: number | null;
  cursorTime?: number | null;
  compact: boolean;
  /** CSS pixels. */
  width: number;
  height: number;
}

/** The subset of a 2D context the lane uses (a recording stand-in in tests). */
export type LaneContext = Pick<
  CanvasRenderingContext2D,
  | 'setTransform'
  | 'scale'
  | 'clearRect'
  | 'fillRect'
  | 'fillText'
  | 'beginPath'
  | 'moveTo'
  | 'lineTo'
  | 'closePath'
  | 'fill'
  | 'stroke'
  | 'setLineDash'
  | 'fillStyle'
  | 'strokeStyle'
  | 'lineWidth'
  | 'font'
  | 'textAlign'
  | 'globalAlpha'
>;

const MISSING_PAIR: [number, number] = [0, 0];

/** A bin's pair for a channel; a damaged reply's missing pair reads as silence. */
function pairAt(data: WaveformPreview, index: number, channel: number): [number, number] {
  return data.bins[index]?.[channel] ?? MISSING_PAIR;
}

const AMPLITUDE_LEVELS = [1, 0.5, 0, -0.5, -1];
const COMPACT_AMPLITUDE_LEVELS = [1, 0, -1];
const EDGE_LABEL_PX = 35;

interface Frame {
  geometry: LaneGeometry;
  plotWidth: number;
  x: (seconds: number) => number;
}

function drawRuler(ctx: LaneContext, lane: LaneDrawing, frame: Frame): void {
  const { geometry, plotWidth, x } = frame;
  ctx.font = `${geometry.fontPx}px ui-monospace, monospace`;
  for (const tick of timeTicks(lane.start, lane.end, plotWidth)) {
    const tickX = x(tick);
    ctx.fillStyle = LANE_COLORS.label;
    if (tickX - geometry.gutter <= EDGE_LABEL_PX) {
      ctx.textAlign = 'left';
      ctx.fillText(formatTimeLabel(tick), tickX + 3, geometry.tickBaseline);
    } else if (lane.width - tickX <= EDGE_LABEL_PX) {
      ctx.textAlign = 'right';
      ctx.fillText(formatTimeLabel(tick), tickX - 4, geometry.tickBaseline);
    } else {
      ctx.textAlign = 'center';
      ctx.fillText(formatTimeLabel(tick), tickX, geometry.tickBaseline);
    }
    ctx.strokeStyle = LANE_COLORS.grid;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(tickX, geometry.ruler);
    ctx.lineTo(tickX, lane.height);
    ctx.stroke();
  }
}

function drawAmplitudeGrid(ctx: LaneContext, lane: LaneDrawing, frame: Frame, y: (a: number) => number): void {
  const levels = lane.compact ? COMPACT_AMPLITUDE_LEVELS : AMPLITUDE_LEVELS;
  ctx.textAlign = 'right';
  for (const level of levels) {
    const value = level * lane.scale;
    const lineY = y(value);
    ctx.fillStyle = LANE_COLORS.label;
    ctx.fillText(amplitudeLabel(value, lane.scale), frame.geometry.gutter - 6, lineY + 4);
    ctx.strokeStyle = LANE_COLORS.grid;
    ctx.beginPath();
    ctx.moveTo(frame.geometry.gutter, lineY);
    ctx.lineTo(lane.width, lineY);
    ctx.stroke();
  }
}

function drawEnvelope(ctx: LaneContext, lane: LaneDrawing, channel: number, frame: Frame, y: (a: number) => number): void {
  const { data } = lane;
  const { first, last } = visibleBins(data, lane.start, lane.end);
  if (last <= first) return;
  const binLength = binLengthSeconds(data);
  const duration = previewDurationSeconds(data);
  const left = (index: number) => frame.x(Math.max(lane.start, index * binLength));
  const right = (index: number) => frame.x(Math.min(lane.end, duration, (index + 1) * binLength));
  // The area inside the outline is the union of the bins' [minimum, maximum] boxes; filling
  // them as rectangles costs far less than filling an outline of thousands of vertices.
  ctx.fillStyle = lane.color;
  ctx.globalAlpha = 0.45;
  for (let index = first; index < last; index += 1) {
    const [low, high] = pairAt(data, index, channel);
    const x0 = left(index);
    ctx.fillRect(x0, y(high), right(index) - x0, y(low) - y(high));
  }
  ctx.globalAlpha = 1;
  ctx.beginPath();
  ctx.moveTo(left(first), y(pairAt(data, first, channel)[1]));
  for (let index = first; index < last; index += 1) {
    const top = y(pairAt(data, index, channel)[1]);
    ctx.lineTo(left(index), top);
    ctx.lineTo(right(index), top);
  }
  for (let index = last - 1; index >= first; index -= 1) {
    const bottom = y(pairAt(data, index, channel)[0]);
    ctx.lineTo(right(index), bottom);
    ctx.lineTo(left(index), bottom);
  }
  ctx.closePath();
  ctx.strokeStyle = lane.color;
  ctx.lineWidth = 1;
  ctx.stroke();
}

function drawCeilingMarkers(ctx: LaneContext, lane: LaneDrawing, channel: number, frame: Frame, y: (a: number) => number): void {
  const ceiling = lane.ceilingAmplitude;
  if (ceiling == null) return;
  const { data } = lane;
  const { first, last } = visibleBins(data, lane.start, lane.end);
  const binLength = binLengthSeconds(data);
  const duration = previewDurationSeconds(data);
  const near = NEAR_CEILING_RATIO * ceiling;
  ctx.lineWidth = 1;
  for (let index = first; index < last; index += 1) {
    const [low, high] = pairAt(data, index, channel);
    const peak = Math.max(Math.abs(low), Math.abs(high));
    if (peak < near) continue;
    const markX = frame.x(Math.min(duration, (index + 0.5) * binLength));
    ctx.strokeStyle = ceilingMark(peak, ceiling) === 'over' ? LANE_COLORS.over : LANE_COLORS.near;
    ctx.beginPath();
    ctx.moveTo(markX, y(low));
    ctx.lineTo(markX, y(high));
    ctx.stroke();
  }
  if (ceiling > lane.scale) return;
  ctx.strokeStyle = LANE_COLORS.over;
  ctx.setLineDash([4, 4]);
  for (const level of [ceiling, -ceiling]) {
    ctx.beginPath();
    ctx.moveTo(frame.geometry.gutter, y(level));
    ctx.lineTo(lane.width, y(level));
    ctx.stroke();
  }
  ctx.setLineDash([]);
}

function drawChannel(ctx: LaneContext, lane: LaneDrawing, channel: number, laneHeight: number, frame: Frame): void {
  const top = frame.geometry.ruler + channel * laneHeight;
  const centre = top + laneHeight / 2;
  const halfRange = Math.max(1, laneHeight / 2 - frame.geometry.laneInset);
  const y = (amplitude: number) => centre - (amplitude / lane.scale) * halfRange;
  drawAmplitudeGrid(ctx, lane, frame, y);
  ctx.fillStyle = LANE_COLORS.label;
  ctx.textAlign = 'left';
  ctx.fillText(laneName(lane.data.channels, channel), 4, top + 10);
  drawEnvelope(ctx, lane, channel, frame, y);
  drawCeilingMarkers(ctx, lane, channel, frame, y);
  ctx.strokeStyle = LANE_COLORS.grid;
  ctx.beginPath();
  ctx.moveTo(0, top + laneHeight);
  ctx.lineTo(lane.width, top + laneHeight);
  ctx.stroke();
}

/**
 * Draws the lane at `pixelRatio`. Returns false when there is nothing to draw on (the
 * element is no wider than the gutter or has no height for the lanes).
 */
export function drawLane(ctx: LaneContext, lane: LaneDrawing, pixelRatio: number): boolean {
  const geometry = laneGeometry(lane.compact);
  const channels = Math.max(1, lane.data.channels);
  const laneHeight = (lane.height - geometry.ruler) / channels;
  if (lane.width <= geometry.gutter || !(laneHeight > 0)) return false;
  const plotWidth = Math.max(1, lane.width - geometry.gutter);
  const span = lane.end - lane.start;
  const x = (seconds: number) => geometry.gutter + ((seconds - lane.start) / span) * plotWidth;
  const frame: Frame = { geometry, plotWidth, x };

  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.scale(pixelRatio, pixelRatio);
  ctx.clearRect(0, 0, lane.width, lane.height);
  ctx.fillStyle = LANE_COLORS.background;
  ctx.fillRect(0, 0, lane.width, lane.height);
  drawRuler(ctx, lane, frame);
  for (let channel = 0; channel < channels; channel += 1) drawChannel(ctx, lane, channel, laneHeight, frame);

  const cursor = lane.cursorTime;
  if (cursor != null && cursor >= lane.start && cursor <= lane.end) {
    ctx.strokeStyle = LANE_COLORS.cursor;
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    ctx.moveTo(x(cursor), geometry.ruler);
    ctx.lineTo(x(cursor), lane.height);
    ctx.stroke();
  }
  return true;
}

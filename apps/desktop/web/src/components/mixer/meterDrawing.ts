// Drawing of the mixer's segmented meters and of the master's peak/RMS history into 2D
// canvases. Sizes are in canvas (device) pixels; levels are placed with the meter scale.
import { meterPosition } from '../../model/mixer/levels';

export const SEGMENT_SHADES = {
  green: { lit: '#14f1d9', base: '#0ea596', off: '#0d1b1e' },
  amber: { lit: '#fbbf24', base: '#f59e0b', off: '#241b0e' },
  red: { lit: '#ff6b6b', base: '#ef4444', off: '#261215' },
} as const;

export type SegmentBand = keyof typeof SEGMENT_SHADES;

/** The band of a segment by its upper edge: red above 0 dB, amber above -3.5 dB, else green. */
export function segmentBand(upperEdge: number): SegmentBand {
  if (upperEdge > meterPosition(0)) return 'red';
  if (upperEdge > meterPosition(-3.5)) return 'amber';
  return 'green';
}

/**
 * The colour of a segment spanning [lower, upper) for a peak and an RMS level in dB. A level
 * at the bottom of the scale (-48 dB and below) reaches no segment, so silence is all off.
 */
export function segmentColour(lower: number, upper: number, peakDb: number, rmsDb: number): string {
  const shades = SEGMENT_SHADES[segmentBand(upper)];
  const peak = meterPosition(peakDb);
  const rms = meterPosition(rmsDb);
  const peakReaches = peak > 0 && peak >= lower;
  if (peakReaches && rms > 0 && rms >= lower) return shades.lit;
  if (peakReaches) return shades.base;
  return shades.off;
}

/** The number of segments of a deck meter of a given canvas height: about 5.5 pixels each, 36 to 72. */
export function deckSegmentCount(height: number): number {
  return Math.min(72, Math.max(36, Math.floor((height - 12) / 5.5)));
}

interface BarGeometry {
  top: number;
  height: number;
  segments: number;
  gap: number;
}

function drawBar(
  ctx: CanvasRenderingContext2D,
  g: BarGeometry,
  x: number,
  width: number,
  peakDb: number,
  rmsDb: number,
): void {
  const s = (g.height - (g.segments - 1) * g.gap) / g.segments;
  for (let i = 0; i < g.segments; i++) {
    const lower = i / g.segments;
    const upper = (i + 1) / g.segments;
    ctx.fillStyle = segmentColour(lower, upper, peakDb, rmsDb);
    const y = g.top + g.height - (i + 1) * (s + g.gap) + g.gap;
    ctx.fillRect(x, y, width, s);
  }
}

function levelY(g: BarGeometry, db: number): number {
  return g.top + g.height * (1 - meterPosition(db));
}

/** The colour of a hold marker, or null when none is drawn (at or below -47 dB). */
export function holdColour(holdDb: number): string | null {
  if (holdDb <= -47) return null;
  if (holdDb > 0) return '#ef4444';
  if (holdDb > -3) return '#fbbf24';
  return '#ffffff';
}

function drawHold(ctx: CanvasRenderingContext2D, g: BarGeometry, x: number, width: number, holdDb: number): void {
  const colour = holdColour(holdDb);
  if (!colour) return;
  ctx.fillStyle = colour;
  ctx.fillRect(x, levelY(g, holdDb) - 1, width, 2.2);
}

export interface StereoLevels {
  lPeak: number;
  rPeak: number;
  lRms: number;
  rRms: number;
  lHold: number;
  rHold: number;
}

const SCALE_MARKS = [0, -3, -6, -9, -12, -18, -24, -36];

export function drawStereoMeter(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  levels: StereoLevels,
  peakCeiling: number,
  normalized: boolean,
  simpleMode: boolean,
): void {
  const W = width;
  const g: BarGeometry = { top: 6, height: height - 12, segments: deckSegmentCount(height), gap: 1.5 };
  ctx.clearRect(0, 0, W, height);
  if (simpleMode) {
    const bandTop = levelY(g, -3);
    ctx.fillStyle = 'rgba(20, 241, 217, 0.08)';
    ctx.fillRect(6, bandTop, W - 12, levelY(g, -16) - bandTop);
    ctx.strokeStyle = 'rgba(20, 241, 217, 0.4)';
    ctx.lineWidth = 1;
    ctx.setLineDash([3, 3]);
    ctx.beginPath();
    ctx.moveTo(6, bandTop);
    ctx.lineTo(W - 6, bandTop);
    ctx.stroke();
    ctx.setLineDash([]);
    const x = Math.floor(W * 0.16);
    const barWidth = Math.floor(W * 0.68);
    drawBar(ctx, g, x, barWidth, Math.max(levels.lPeak, levels.rPeak), (levels.lRms + levels.rRms) / 2);
    drawHold(ctx, g, x, barWidth, Math.max(levels.lHold, levels.rHold));
    return;
  }
  const fontSize = Math.min(11, Math.max(8, Math.floor(W * 0.075)));
  ctx.font = `600 ${fontSize}px "JetBrains Mono", monospace`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  const b = Math.max(14, Math.floor(W * 0.22));
  const leftX = 6;
  const rightX = W - b - 18;
  const labelX = 6 + b + (rightX - (6 + b)) / 2;
  for (const mark of SCALE_MARKS) {
    const y = Math.round(levelY(g, mark));
    const [line, label] =
      mark === 0
        ? ['rgba(239, 68, 68, 0.35)', '#ef4444']
        : mark === -12
          ? ['rgba(20, 241, 217, 0.25)', '#14f1d9']
          : ['rgba(255,255,255,0.05)', '#58687c'];
    ctx.fillStyle = line;
    ctx.fillRect(4, y, W - 8, 1);
    ctx.fillStyle = label;
    ctx.fillText(String(mark), labelX, y + 3);
  }
  ctx.strokeStyle = normalized ? '#14f1d9' : 'rgba(168, 85, 247, 0.45)';
  ctx.lineWidth = 1;
  ctx.setLineDash([2, 2]);
  ctx.beginPath();
  const ceilingY = levelY(g, peakCeiling);
  ctx.moveTo(4, ceilingY);
  ctx.lineTo(W - 14, ceilingY);
  ctx.stroke();
  ctx.setLineDash([]);
  drawBar(ctx, g, leftX, b, levels.lPeak, levels.lRms);
  drawBar(ctx, g, rightX, b, levels.rPeak, levels.rRms);
  drawHold(ctx, g, leftX, b, levels.lHold);
  drawHold(ctx, g, rightX, b, levels.rHold);
  ctx.fillStyle = '#0d131a';
  ctx.fillRect(W - 10, g.top, 5, g.height);
  const peakPos = Math.max(meterPosition(levels.lPeak), meterPosition(levels.rPeak));
  const rmsPos = (meterPosition(levels.lRms) + meterPosition(levels.rRms)) / 2;
  if (peakPos > rmsPos) {
    const peakY = g.top + g.height * (1 - peakPos);
    const rmsY = g.top + g.height * (1 - rmsPos);
    const gradient = ctx.createLinearGradient(0, peakY, 0, rmsY);
    gradient.addColorStop(0, '#f59e0b');
    gradient.addColorStop(1, '#14f1d9');
    ctx.fillStyle = gradient;
    ctx.fillRect(W - 10, peakY, 5, Math.max(2, rmsY - peakY));
  }
}

export function drawMasterMeter(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  levels: Pick<StereoLevels, 'lPeak' | 'rPeak' | 'lRms' | 'rRms'>,
  collapsed: boolean,
): void {
  ctx.clearRect(0, 0, width, height);
  const g: BarGeometry = { top: 4, height: height - 8, segments: 28, gap: 1.2 };
  const barWidth = collapsed ? 8 : 14;
  const leftX = collapsed ? 2 : 3;
  const rightX = collapsed ? width - 10 : width - 17;
  drawBar(ctx, g, leftX, barWidth, levels.lPeak, levels.lRms);
  drawBar(ctx, g, rightX, barWidth, levels.rPeak, levels.rRms);
}

export function drawScopeHistory(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  history: readonly { peak: number; rms: number }[],
  peakCeiling: number,
): void {
  ctx.clearRect(0, 0, width, height);
  const n = history.length;
  if (n < 2) return;
  const y = (db: number) => height * (1 - meterPosition(db));
  const x = (k: number) => (k / (n - 1)) * width;
  ctx.setLineDash([4, 4]);
  ctx.lineWidth = 1.2;
  ctx.strokeStyle = 'rgba(239, 68, 68, 0.7)';
  ctx.beginPath();
  ctx.moveTo(0, y(peakCeiling));
  ctx.lineTo(width, y(peakCeiling));
  ctx.stroke();
  ctx.setLineDash([]);
  ctx.beginPath();
  for (let k = 0; k < n; k++) ctx.lineTo(x(k), y(history[k].peak));
  for (let k = n - 1; k >= 0; k--) ctx.lineTo(x(k), y(history[k].rms));
  ctx.closePath();
  ctx.fillStyle = 'rgba(20, 241, 217, 0.22)';
  ctx.fill();
  const line = (pick: (p: { peak: number; rms: number }) => number, colour: string, lineWidth: number) => {
    ctx.beginPath();
    for (let k = 0; k < n; k++) ctx.lineTo(x(k), y(pick(history[k])));
    ctx.strokeStyle = colour;
    ctx.lineWidth = lineWidth;
    ctx.stroke();
  };
  line((p) => p.peak, '#fbbf24', 1.8);
  line((p) => p.rms, '#14f1d9', 2);
}

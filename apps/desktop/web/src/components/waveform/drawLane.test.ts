import { describe, expect, it } from 'vitest';
import { createRecordingContext } from '../../test/recordingContext';
import { flatPreview, previewOf } from '../../test/waveforms';
import type { WaveformBin, WaveformPreview } from '../../model/waveform/preview';
import { drawLane, LANE_COLORS, type LaneDrawing } from './drawLane';

const COLOR = '#00d4c8';
const CEILING = 0.891;

function draw(data: WaveformPreview, overrides: Partial<LaneDrawing> = {}, ratio = 1) {
  const ctx = createRecordingContext();
  const duration = data.decodedFrames / data.sampleRate;
  const drawn = drawLane(
    ctx,
    { data, start: 0, end: duration, scale: 1, color: COLOR, compact: false, width: 548, height: 26 + 110 * data.channels, ...overrides },
    ratio,
  );
  return { ctx, drawn };
}

function markerColors(ctx: ReturnType<typeof createRecordingContext>): string[] {
  return ctx
    .strokes()
    .filter((path) => path.lineDash.length === 0 && path.points.length === 2 && path.points[0][0] === path.points[1][0])
    .map((path) => path.strokeStyle)
    .filter((style) => style === LANE_COLORS.over || style === LANE_COLORS.near);
}

const dashed = (ctx: ReturnType<typeof createRecordingContext>) => ctx.strokes().filter((path) => path.lineDash.join() === '4,4');
const mono = (peaks: number[]) => previewOf(peaks.map((peak) => [[-peak, peak]] as WaveformBin));

describe('lane drawing', () => {
  it.each([
    // case, scale, bin peaks, marker colours, dashed ceiling lines
    ['at full scale', 1, [CEILING, 0.98 * CEILING, 0.97 * CEILING], [LANE_COLORS.over, LANE_COLORS.near], 2],
    ['fit to a quiet track', 0.5, [0.4, 0.8732], [LANE_COLORS.near], 0],
    ['above the ceiling', 1, [1.02], [LANE_COLORS.over], 2],
  ])('ceiling marks %s', (_case, scale, peaks, colors, dashedLines) => {
    const { ctx } = draw(mono(peaks), { scale, ceilingAmplitude: CEILING });
    expect(markerColors(ctx)).toEqual(colors);
    expect(dashed(ctx)).toHaveLength(dashedLines);
    for (const line of dashed(ctx)) expect(line.strokeStyle).toBe(LANE_COLORS.over);
  });

  it('draws no marks or dashed lines without a ceiling', () => {
    const { ctx } = draw(mono([1.1, 0.95]));
    expect(markerColors(ctx)).toEqual([]);
    expect(dashed(ctx)).toEqual([]);
  });

  it('puts the dashed lines at plus and minus the ceiling', () => {
    const { ctx } = draw(mono([0.5]), { ceilingAmplitude: 0.5 });
    // Lane centre 81 px, half range 44 px at scale 1.
    expect(dashed(ctx).map((line) => line.points[0][1])).toEqual([59, 103]);
  });

  it.each([
    // channels, lane names drawn
    [1, ['Mono']],
    [2, ['L', 'R']],
    [3, ['L', 'R', 'R']],
  ])('names %s channel lane(s) %j', (channels, names) => {
    const bin = Array.from({ length: channels }, () => [-0.5, 0.5]) as WaveformBin;
    const { ctx } = draw(previewOf([bin, bin]));
    const texts = ctx.texts().map((entry) => entry.text);
    expect(texts.filter((text) => ['Mono', 'L', 'R'].includes(text))).toEqual(names);
  });

  it('labels the amplitude grid at scale 0.05 with three decimals', () => {
    const { ctx } = draw(mono([0.04]), { scale: 0.05 });
    const labels = ctx.texts().filter((entry) => entry.align === 'right' && entry.x === 42);
    expect(labels.map((entry) => entry.text)).toEqual(['0.050', '0.025', '0', '-0.025', '-0.050']);
  });

  it('labels only full scale and zero in compact form', () => {
    const { ctx } = draw(mono([0.5]), { compact: true, height: 80 });
    const labels = ctx.texts().filter((entry) => entry.align === 'right' && entry.x === 32);
    expect(labels.map((entry) => entry.text)).toEqual(['1.0', '0', '-1.0']);
  });

  it('places ruler labels inside the edges and centred between', () => {
    const { ctx } = draw(flatPreview(120, 0.5), { width: 1100, height: 136 });
    const ruler = ctx.texts().filter((entry) => entry.y === 16);
    expect(ruler.map((entry) => [entry.text, entry.align])).toEqual([
      ['00:00.000', 'left'],
      ['00:02.000', 'center'],
      ['00:04.000', 'center'],
      ['00:06.000', 'center'],
      ['00:08.000', 'center'],
      ['00:10.000', 'center'],
      ['00:12.000', 'right'],
    ]);
  });

  it.each([
    // cursor time, cursor lines drawn
    [-1, 0],
    [0.5, 1],
    [5, 0],
    [null, 0],
  ])('a cursor at %s s draws %s line(s) over a 0-1 s window', (cursorTime, lines) => {
    const { ctx } = draw(flatPreview(10, 0.5), { cursorTime });
    expect(ctx.strokes().filter((path) => path.strokeStyle === LANE_COLORS.cursor)).toHaveLength(lines);
  });

  it('walks only the visible bins for the envelope', () => {
    const data = flatPreview(1000, 0.5);
    const whole = draw(data).ctx;
    const zoomed = draw(data, { start: 50, end: 62.5 }).ctx;
    const envelopePoints = (ctx: ReturnType<typeof createRecordingContext>) =>
      ctx.strokes().find((path) => path.strokeStyle === COLOR)?.points.length;
    expect(envelopePoints(whole)).toBe(1 + 4 * 1000);
    expect(envelopePoints(zoomed)).toBe(1 + 4 * 125);
  });

  it('draws the envelope as steps from each bin maximum back along the minima', () => {
    const { ctx } = draw(previewOf([[[-0.5, 0.25]], [[-1, 1]]]), { width: 248 });
    // Plot 200 px over 0.2 s; centre 81, half range 44.
    expect(ctx.strokes().find((path) => path.strokeStyle === COLOR)?.points).toEqual([
      [48, 70],
      [48, 70],
      [148, 70],
      [148, 37],
      [248, 37],
      [248, 125],
      [148, 125],
      [148, 103],
      [48, 103],
    ]);
  });

  it('scales by the pixel ratio and skips a lane no wider than its gutter', () => {
    const { ctx } = draw(mono([0.5]), {}, 2);
    expect(ctx.calls.find((call) => call.op === 'scale')?.args).toEqual([2, 2]);
    expect(draw(mono([0.5]), { width: 48 }).drawn).toBe(false);
  });

  it('survives a reply whose bins lack a channel', () => {
    const damaged = previewOf([[[-0.5, 0.5]]], { channels: 2 });
    expect(draw(damaged, { ceilingAmplitude: CEILING }).drawn).toBe(true);
  });
});

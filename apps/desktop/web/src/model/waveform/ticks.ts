// Ruler ticks for a time window: about one label per 110 px, on 1-2-5 steps.

const PIXELS_PER_TICK = 110;

function niceStep(rawStep: number): number {
  const power = 10 ** Math.floor(Math.log10(rawStep));
  const unit = rawStep / power;
  if (unit <= 1) return power;
  if (unit <= 2) return power * 2;
  if (unit <= 5) return power * 5;
  return power * 10;
}

/** Tick times (seconds) for [start, end] drawn over `widthPx`; none for an empty or invalid span. */
export function timeTicks(start: number, end: number, widthPx: number): number[] {
  const span = end - start;
  if (!(end > start) || !Number.isFinite(span)) return [];
  const rawStep = span / Math.max(2, Math.floor(widthPx / PIXELS_PER_TICK));
  const step = niceStep(rawStep);
  if (!(step > 0) || !Number.isFinite(step)) return [];
  const ticks: number[] = [];
  const limit = end + step * 1e-9;
  for (let j = Math.ceil(start / step); j * step <= limit; j += 1) {
    ticks.push(Number((j * step).toPrecision(12)));
  }
  return ticks;
}

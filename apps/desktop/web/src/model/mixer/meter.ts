// Meter ballistics of the mixer: measuring a deck from its analyser samples, the decay of
// levels and holds, peak hold, and the master bus sum. All of it runs on every animation
// frame and allocates nothing: results are written into the records handed in.
import { dbToLinear, linearToDb } from './levels';
import type { MeterState } from './channel';

export const FLOOR_DB = -60;
export const PEAK_DECAY_PER_S = 9;
export const RMS_DECAY_PER_S = 7.5;
export const HOLD_DECAY_PER_S = 5.5;
export const DECK_HOLD_S = 1.1;
export const MASTER_HOLD_S = 1.2;
export const MAX_FRAME_S = 0.1;

/** The seconds since the previous frame, clamped to 0..0.1 so a hidden page cannot throw meters far. */
export function frameSeconds(nowMs: number, previousMs: number): number {
  const dt = (nowMs - previousMs) / 1000;
  if (!(dt > 0)) return 0;
  return Math.min(MAX_FRAME_S, dt);
}

/** One step of the exponential fall toward the floor; snaps to -60 below -58.5. */
export function decayLevel(db: number, ratePerS: number, dt: number): number {
  if (db <= FLOOR_DB) return FLOOR_DB;
  const next = FLOOR_DB + (db - FLOOR_DB) * Math.exp(-ratePerS * dt);
  return next < -58.5 ? FLOOR_DB : next;
}

export function atRest(meter: MeterState): boolean {
  return (
    meter.lPeak <= FLOOR_DB &&
    meter.rPeak <= FLOOR_DB &&
    meter.lRms <= FLOOR_DB &&
    meter.rRms <= FLOOR_DB &&
    meter.lHold <= FLOOR_DB &&
    meter.rHold <= FLOOR_DB &&
    meter.holdTimerL <= 0 &&
    meter.holdTimerR <= 0
  );
}

export function atRestAndClear(meter: MeterState): boolean {
  return atRest(meter) && !meter.clipped;
}

/** Peak hold of one side: returns the new hold and timer in `out`. */
export function stepHold(
  peak: number,
  hold: number,
  timer: number,
  holdSeconds: number,
  dt: number,
  out: { hold: number; timer: number },
): void {
  if (peak >= hold) {
    out.hold = peak;
    out.timer = holdSeconds;
    return;
  }
  const left = Math.max(0, timer - dt);
  out.timer = left;
  out.hold = left === 0 ? decayLevel(hold, HOLD_DECAY_PER_S, dt) : hold;
}

const scratchHold = { hold: 0, timer: 0 };

function holdBoth(meter: MeterState, holdSeconds: number, dt: number): void {
  stepHold(meter.lPeak, meter.lHold, meter.holdTimerL, holdSeconds, dt, scratchHold);
  meter.lHold = scratchHold.hold;
  meter.holdTimerL = scratchHold.timer;
  stepHold(meter.rPeak, meter.rHold, meter.holdTimerR, holdSeconds, dt, scratchHold);
  meter.rHold = scratchHold.hold;
  meter.holdTimerR = scratchHold.timer;
}

/** The decay of a meter that is not measured this frame; `playing` keeps timers running and clips latched. */
export function decayMeter(meter: MeterState, playing: boolean, dt: number): void {
  meter.lPeak = decayLevel(meter.lPeak, PEAK_DECAY_PER_S, dt);
  meter.rPeak = decayLevel(meter.rPeak, PEAK_DECAY_PER_S, dt);
  meter.lRms = decayLevel(meter.lRms, RMS_DECAY_PER_S, dt);
  meter.rRms = decayLevel(meter.rRms, RMS_DECAY_PER_S, dt);
  if (playing) {
    meter.holdTimerL = Math.max(0, meter.holdTimerL - dt);
    meter.holdTimerR = Math.max(0, meter.holdTimerR - dt);
  } else {
    meter.holdTimerL = 0;
    meter.holdTimerR = 0;
    meter.clipped = false;
  }
  if (meter.holdTimerL === 0) meter.lHold = decayLevel(meter.lHold, HOLD_DECAY_PER_S, dt);
  if (meter.holdTimerR === 0) meter.rHold = decayLevel(meter.rHold, HOLD_DECAY_PER_S, dt);
}

/** Linear peak and RMS of one analyser buffer, with its sum of squares for the mono check. */
export interface SideLevels {
  peak: number;
  rms: number;
  sumSquares: number;
}

export function measureSide(samples: Float32Array, out: SideLevels): void {
  let peak = 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i++) {
    const sample = samples[i];
    const magnitude = sample < 0 ? -sample : sample;
    if (magnitude > peak) peak = magnitude;
    sum += sample * sample;
  }
  out.peak = peak;
  out.sumSquares = sum;
  out.rms = samples.length > 0 ? Math.sqrt(sum / samples.length) : 0;
}

const left: SideLevels = { peak: 0, rms: 0, sumSquares: 0 };
const right: SideLevels = { peak: 0, rms: 0, sumSquares: 0 };

/**
 * The caps that apply to what a deck shows: a normalized deck never shows above the ceiling
 * moved by the deck's own trim and fader (both act after the planned gain).
 */
export interface DeckMeasureSettings {
  normalized: boolean;
  peakCeiling: number;
  trimDb: number;
  faderDb: number;
}

/** The linear amplitude of a shown level: the measured one when nothing capped it (no round trip). */
function shownLinear(shownDb: number, measuredDb: number, measuredLinear: number): number {
  if (shownDb !== measuredDb) return dbToLinear(shownDb);
  return shownDb <= FLOOR_DB ? 0 : measuredLinear;
}

/**
 * Measures one deck from its left and right samples into its meter, with holds and the clip
 * latch; with `sum`, the shown levels are also added to the master bus sum.
 */
export function measureDeck(
  meter: MeterState,
  samplesL: Float32Array,
  samplesR: Float32Array,
  settings: DeckMeasureSettings,
  dt: number,
  sum?: MasterSum,
): void {
  measureSide(samplesL, left);
  measureSide(samplesR, right);
  if (right.sumSquares <= 1e-12 && left.sumSquares > 1e-10) right.rms = left.rms;
  if (right.peak <= 1e-6 && left.peak > 1e-5) right.peak = left.peak;
  const measuredPeakL = linearToDb(left.peak);
  const measuredPeakR = linearToDb(right.peak);
  const measuredRmsL = linearToDb(left.rms);
  const measuredRmsR = linearToDb(right.rms);
  let lPeak = measuredPeakL;
  let rPeak = measuredPeakR;
  if (settings.normalized) {
    const cap = settings.peakCeiling + settings.trimDb + settings.faderDb;
    lPeak = Math.min(cap, lPeak);
    rPeak = Math.min(cap, rPeak);
  }
  const lRms = Math.max(FLOOR_DB, Math.min(lPeak - 1.5, measuredRmsL));
  const rRms = Math.max(FLOOR_DB, Math.min(rPeak - 1.5, measuredRmsR));
  meter.lPeak = lPeak;
  meter.rPeak = rPeak;
  meter.lRms = lRms;
  meter.rRms = rRms;
  holdBoth(meter, DECK_HOLD_S, dt);
  meter.clipped = meter.clipped || Math.max(lPeak, rPeak) > 0;
  if (sum) {
    addLinearToMasterSum(
      sum,
      shownLinear(lPeak, measuredPeakL, left.peak),
      shownLinear(rPeak, measuredPeakR, right.peak),
      shownLinear(lRms, measuredRmsL, left.rms),
      shownLinear(rRms, measuredRmsR, right.rms),
    );
  }
}

/** Running sums of the measured decks for the master bus. */
export interface MasterSum {
  count: number;
  linearPeakL: number;
  linearPeakR: number;
  squaredRmsL: number;
  squaredRmsR: number;
}

export function emptyMasterSum(): MasterSum {
  return { count: 0, linearPeakL: 0, linearPeakR: 0, squaredRmsL: 0, squaredRmsR: 0 };
}

export function clearMasterSum(sum: MasterSum): void {
  sum.count = 0;
  sum.linearPeakL = 0;
  sum.linearPeakR = 0;
  sum.squaredRmsL = 0;
  sum.squaredRmsR = 0;
}

function addLinearToMasterSum(sum: MasterSum, peakL: number, peakR: number, rmsL: number, rmsR: number): void {
  sum.count += 1;
  sum.linearPeakL += peakL;
  sum.linearPeakR += peakR;
  sum.squaredRmsL += rmsL * rmsL;
  sum.squaredRmsR += rmsR * rmsR;
}

/** Adds a deck's shown levels (dB) to the master bus sum. */
export function addToMasterSum(sum: MasterSum, deck: MeterState): void {
  addLinearToMasterSum(sum, dbToLinear(deck.lPeak), dbToLinear(deck.rPeak), dbToLinear(deck.lRms), dbToLinear(deck.rRms));
}

/** The summed levels: peaks add and divide by √n, RMS is the power mean; none gives -60. */
export function masterLevels(sum: MasterSum): { lPeak: number; rPeak: number; lRms: number; rRms: number } {
  if (sum.count === 0) return { lPeak: FLOOR_DB, rPeak: FLOOR_DB, lRms: FLOOR_DB, rRms: FLOOR_DB };
  const root = Math.sqrt(sum.count);
  return {
    lPeak: linearToDb(sum.linearPeakL / root),
    rPeak: linearToDb(sum.linearPeakR / root),
    lRms: linearToDb(Math.sqrt(sum.squaredRmsL / sum.count)),
    rRms: linearToDb(Math.sqrt(sum.squaredRmsR / sum.count)),
  };
}

/** One frame of the master meter; returns whether it changed. */
export function updateMaster(master: MeterState, sum: MasterSum, anyPlaying: boolean, dt: number): boolean {
  if (sum.count === 0) {
    if (atRestAndClear(master) && !anyPlaying) return false;
    decayMeter(master, anyPlaying, dt);
    return true;
  }
  const root = Math.sqrt(sum.count);
  master.lPeak = linearToDb(sum.linearPeakL / root);
  master.rPeak = linearToDb(sum.linearPeakR / root);
  master.lRms = linearToDb(Math.sqrt(sum.squaredRmsL / sum.count));
  master.rRms = linearToDb(Math.sqrt(sum.squaredRmsR / sum.count));
  holdBoth(master, MASTER_HOLD_S, dt);
  master.clipped = master.clipped || Math.max(master.lPeak, master.rPeak) > 0;
  return true;
}

/** Clears the clip latch and holds of one meter. */
export function clearClip(meter: MeterState): void {
  meter.clipped = false;
  meter.lHold = FLOOR_DB;
  meter.rHold = FLOOR_DB;
  meter.holdTimerL = 0;
  meter.holdTimerR = 0;
}

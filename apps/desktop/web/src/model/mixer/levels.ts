// Level conversions and the two scales of the mixer: the meter's and the fader's.

/** dB of a linear amplitude; -60 at or below 0.0001 (the meters' floor), unclamped above. */
export function linearToDb(linear: number): number {
  return linear <= 0.0001 ? -60 : 20 * Math.log10(linear);
}

/** Linear amplitude of a level; silence at or below -60 dB. */
export function dbToLinear(db: number): number {
  return db <= -60 ? 0 : Math.pow(10, db / 20);
}

/** Height on every mixer meter, 0 (bottom, -48 dB) to 1 (top, +3 dB); -18 dB sits at 0.35. */
export function meterPosition(db: number): number {
  if (db <= -48) return 0;
  if (db >= 3) return 1;
  if (db >= -18) return 0.35 + ((db + 18) / 21) * 0.65;
  return ((db + 48) / 30) * 0.35;
}

/** Percentage from the fader track's top for a fader value: +6 dB at 6 %, 0 dB at 22 %, -60 dB at 92 %. */
export function faderPositionPercent(db: number): number {
  if (db >= 0) return 22 - (db / 6) * 16;
  const travel = Math.min(1, Math.abs(db) / 60);
  return 22 + Math.pow(travel, 0.55) * 70;
}

/** Fader value at a percentage from the track's top; values within 0.35 dB of unity snap to 0. */
export function faderValueAtPercent(percent: number): number {
  const p = Math.min(92, Math.max(6, percent));
  let db: number;
  if (p <= 22) {
    db = ((22 - p) / 16) * 6;
  } else {
    const travel = (p - 22) / 70;
    db = travel >= 0.98 ? -60 : -Math.pow(travel, 1 / 0.55) * 60;
  }
  return Math.abs(db) < 0.35 ? 0 : db;
}

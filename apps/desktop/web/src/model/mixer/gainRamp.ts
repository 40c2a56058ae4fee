// Moves a live gain of the mixer's audio graph toward a new value by a smooth first-order approach,
// never by a jump.

/** A deck's gain follows its gain law with this time constant. */
export const DECK_TIME_CONSTANT_S = 0.02;
/** The master gain follows the monitor switch and volume with this time constant. */
export const MASTER_TIME_CONSTANT_S = 0.03;

export function approach(param: AudioParam, value: number, nowS: number, timeConstantS: number): void {
  param.setTargetAtTime(value, nowS, timeConstantS);
}

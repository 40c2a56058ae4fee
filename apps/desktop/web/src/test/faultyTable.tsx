// The slot doubles with a track table that fails to draw while `drawing.fail` is set: a fault
// while drawing, for the error boundary's tests.
import type * as Slots from '../app/slots';
import * as doubles from './slotDoubles';

export const drawing = { fail: false };

export function withFaultyTable(real: typeof Slots) {
  return {
    ...real,
    ...doubles,
    TrackTableSlot: (props: Slots.TrackTableSlotProps) => {
      if (drawing.fail) throw new TypeError('bin is not iterable');
      return doubles.TrackTableSlot(props);
    },
  };
}

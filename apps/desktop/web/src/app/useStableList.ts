import { useRef } from 'react';

/**
 * The list given at an earlier render while the items are the same ones in the same order, so
 * that work memoised on it (counts over a 10,000-track library) is not redone every time the
 * library changes elsewhere.
 */
export function useStableList<T>(list: readonly T[]): readonly T[] {
  const held = useRef(list);
  const previous = held.current;
  if (previous !== list && (previous.length !== list.length || list.some((item, index) => item !== previous[index]))) {
    held.current = list;
  }
  return held.current;
}

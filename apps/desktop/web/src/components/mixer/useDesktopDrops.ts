// Desktop drops on the mixer screen: the shell reports them with the pointer's point (the page's
// own drop events carry no paths there), and a deck strip or the bay under that point takes the
// audio paths.
import { useEffect, type RefObject } from 'react';
import { DESKTOP_DROP_EVENT, acceptedAudioPaths, type DesktopDropDetail } from '../../model/droppedPaths';

/** Anything else (another spot, or no audio file among the paths) is left to the window's import. */
export function useDesktopDrops(
  screenRef: RefObject<HTMLElement>,
  dropOnDeck: (deckNumber: number, paths: string[]) => void,
  dropOnBay: (paths: string[]) => void,
): void {
  useEffect(() => {
    const screen = screenRef.current;
    if (!screen) return undefined;
    const onDesktopDrop = (event: Event) => {
      const paths = acceptedAudioPaths((event as CustomEvent<DesktopDropDetail>).detail.paths);
      const zone = event.target instanceof Element ? event.target.closest('[data-deck-dropzone], [data-bay-dropzone]') : null;
      if (!zone || paths.length === 0) return;
      event.preventDefault();
      const deckNumber = Number(zone.getAttribute('data-deck-number'));
      if (zone.hasAttribute('data-deck-dropzone') && deckNumber > 0) dropOnDeck(deckNumber, paths);
      else dropOnBay(paths);
    };
    screen.addEventListener(DESKTOP_DROP_EVENT, onDesktopDrop);
    return () => screen.removeEventListener(DESKTOP_DROP_EVENT, onDesktopDrop);
  }, [screenRef, dropOnDeck, dropOnBay]);
}

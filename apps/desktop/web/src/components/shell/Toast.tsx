import { useLayoutEffect, useState } from 'react';

// While a notice shows, its place is taken again this often: the screen under it may change.
const PLACE_EVERY_MS = 250;

/**
 * Where the notice's lower edge sits, from the window's bottom: 12 px above the library's
 * status line and control bar when they are shown, so that it never covers their buttons;
 * null (the style sheet's place at the lower right) on the other screens.
 */
export function toastBottom(doc: Document, viewportHeight: number): number | null {
  let top = Infinity;
  for (const selector of ['.import-status', '.control-bar']) {
    const element = doc.querySelector(selector);
    if (element) top = Math.min(top, element.getBoundingClientRect().top);
  }
  if (!Number.isFinite(top) || top <= 0 || top > viewportHeight) return null;
  return Math.max(24, viewportHeight - top + 12);
}

/** The passing notice: a live region at the lower right, empty while there is no message. */
export function Toast({ message }: { message: string | null }) {
  const [bottom, setBottom] = useState<number | null>(null);
  useLayoutEffect(() => {
    if (!message) return undefined;
    const place = () => setBottom(toastBottom(document, window.innerHeight));
    place();
    const timer = window.setInterval(place, PLACE_EVERY_MS);
    return () => window.clearInterval(timer);
  }, [message]);
  return (
    <div className="app-toast" role="status" aria-live="polite" style={bottom !== null ? { bottom } : undefined}>
      {message ?? ''}
    </div>
  );
}

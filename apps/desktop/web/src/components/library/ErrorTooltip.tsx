import { createPortal } from 'react-dom';

export interface OpenErrorTooltip {
  trackId: string;
  text: string;
  top: number;
  right: number;
}

export function errorTooltipId(trackId: string): string {
  return `track-error-tooltip-${trackId}`;
}

/** The floating text of a failed track's error badge, above the table. */
export function ErrorTooltip({ tooltip }: { tooltip: OpenErrorTooltip }) {
  return createPortal(
    <div
      role="tooltip"
      id={errorTooltipId(tooltip.trackId)}
      className="track-error-tooltip"
      // Never wider than the room left of its right edge: it stays inside the window.
      style={{ top: tooltip.top, right: tooltip.right, maxWidth: `min(340px, calc(100vw - ${tooltip.right + 8}px))` }}
    >
      {tooltip.text}
    </div>,
    document.body,
  );
}

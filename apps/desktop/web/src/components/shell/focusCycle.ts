// Keeps Tab and Shift+Tab inside an open dialog.

type TabKeyEvent = Pick<KeyboardEvent, 'key' | 'shiftKey' | 'preventDefault'>;

/**
 * On Tab past the last candidate the focus goes to the first, on Shift+Tab before the first to
 * the last, and from outside the dialog into it. Other keys, and a dialog without candidates,
 * are left alone.
 */
export function cycleDialogFocus(event: TabKeyEvent, dialog: HTMLElement, candidates: readonly HTMLElement[]): void {
  if (event.key !== 'Tab' || candidates.length === 0) return;
  const first = candidates[0];
  const last = candidates[candidates.length - 1];
  const active = document.activeElement;
  const outside = !(active instanceof Node && dialog.contains(active));
  if (event.shiftKey && (active === first || outside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || outside)) {
    event.preventDefault();
    first.focus();
  }
}

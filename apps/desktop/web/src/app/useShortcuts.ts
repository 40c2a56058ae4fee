import { useEffect, useRef } from 'react';

export interface ShortcutHandlers {
  addFiles: () => void;
  addFolder: () => void;
  startProcessing: () => void;
}

const TEXT_INPUT_TYPES = new Set([
  'text', 'search', 'url', 'tel', 'email', 'password', 'number', 'date', 'datetime-local', 'month',
  'time', 'week',
]);

function focusIsInTextField(): boolean {
  const active = document.activeElement;
  if (!active) return false;
  if (active instanceof HTMLTextAreaElement || active instanceof HTMLSelectElement) return true;
  return active instanceof HTMLInputElement && TEXT_INPUT_TYPES.has(active.type);
}

/** Ctrl/Cmd+O add files, Ctrl/Cmd+Shift+O add folder, Ctrl/Cmd+Enter process. */
export function useShortcuts(handlers: ShortcutHandlers): void {
  const handlersRef = useRef(handlers);
  handlersRef.current = handlers;

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey)) return;
      if (document.querySelector('[aria-modal="true"]')) return;
      if (focusIsInTextField()) return;
      if (event.key === 'o' || event.key === 'O') {
        event.preventDefault();
        if (event.shiftKey) handlersRef.current.addFolder();
        else handlersRef.current.addFiles();
      } else if (event.key === 'Enter') {
        event.preventDefault();
        handlersRef.current.startProcessing();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}

import { useEffect, useState } from 'react';
import { isDesktopShell } from '../bridge/env';
import type { ViewPoint } from '../bridge/shell/webview';
import { DESKTOP_DROP_EVENT, type DesktopDropDetail } from '../model/droppedPaths';
import { SHUTDOWN_COMPLETE_EVENT, SHUTDOWN_DELAYED_EVENT } from '../bridge/shell/protocol';

type Unlisten = () => void;

/** Collects unlisten functions, also those that arrive after the component went away. */
function registrations() {
  let disposed = false;
  const unlisteners: Unlisten[] = [];
  return {
    add(unlisten: Unlisten) {
      if (disposed) unlisten();
      else unlisteners.push(unlisten);
    },
    disposeAll() {
      disposed = true;
      unlisteners.splice(0).forEach((unlisten) => unlisten());
    },
  };
}

/** The number of workers the back end still waits for while closing, or null. */
export function useShutdownEvents(): number | null {
  const [waitingCount, setWaitingCount] = useState<number | null>(null);

  useEffect(() => {
    if (!isDesktopShell) return undefined;
    const registered = registrations();
    const onDelayed = (payload: unknown) => {
      const count = Number(payload);
      setWaitingCount(Number.isFinite(count) ? count : null);
    };
    const onComplete = () => setWaitingCount(null);

    void (async () => {
      try {
        const { listen } = await import('../bridge/shell/event');
        registered.add(await listen(SHUTDOWN_DELAYED_EVENT, onDelayed));
        registered.add(await listen(SHUTDOWN_COMPLETE_EVENT, onComplete));
      } catch (error) {
        console.error('Could not register global shutdown event listener:', error);
      }
      try {
        const { getCurrentWebviewWindow } = await import('../bridge/shell/webviewWindow');
        const ownWindow = getCurrentWebviewWindow();
        registered.add(await ownWindow.listen(SHUTDOWN_DELAYED_EVENT, onDelayed));
        registered.add(await ownWindow.listen(SHUTDOWN_COMPLETE_EVENT, onComplete));
      } catch {
        // The window-scoped registration only doubles the global one.
      }
    })();
    return registered.disposeAll;
  }, []);

  return waitingCount;
}

/** Offers a desktop drop to the element under its point; true when a drop target took the paths. */
export function offerDesktopDrop(paths: string[], position: ViewPoint | undefined): boolean {
  if (!position || typeof document.elementFromPoint !== 'function') return false;
  const target = document.elementFromPoint(position.x, position.y);
  if (!target) return false;
  const detail: DesktopDropDetail = { paths };
  return !target.dispatchEvent(new CustomEvent(DESKTOP_DROP_EVENT, { bubbles: true, cancelable: true, detail }));
}

/** Paths dropped on the window from the desktop, handed over as one batch unless a drop target took them. */
export function useNativeDrop(onDrop: (paths: string[]) => void): void {
  useEffect(() => {
    if (!isDesktopShell) return undefined;
    const registered = registrations();
    void (async () => {
      try {
        const { getCurrentWebview } = await import('../bridge/shell/webview');
        registered.add(
          await getCurrentWebview().onDragDropEvent((event) => {
            if (event.type === 'drop' && !offerDesktopDrop(event.paths, event.position)) onDrop(event.paths);
          }),
        );
      } catch (error) {
        console.error('Could not register native drag-drop listener:', error);
      }
    })();
    return registered.disposeAll;
    // Registered once; the handler reads the newest state through refs.
  }, []);
}

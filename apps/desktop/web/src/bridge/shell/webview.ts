// This page's web view: files dragged onto it from the desktop.
import { DRAG_DROP_EVENT, DRAG_ENTER_EVENT, DRAG_LEAVE_EVENT } from './protocol';
import type { UnlistenFn } from './event';
import { getCurrentWindow } from './window';

/** A point of the page's viewport, in CSS pixels. */
export interface ViewPoint {
  x: number;
  y: number;
}

export type DragDropEvent =
  | { type: 'enter' }
  | { type: 'leave' }
  | { type: 'drop'; paths: string[]; position?: ViewPoint };

function viewPoint(value: unknown): ViewPoint | undefined {
  const point = value as { x?: unknown; y?: unknown } | null | undefined;
  if (typeof point?.x !== 'number' || typeof point.y !== 'number') return undefined;
  return Number.isFinite(point.x) && Number.isFinite(point.y) ? { x: point.x, y: point.y } : undefined;
}

export interface AppWebview {
  onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn>;
}

export function getCurrentWebview(): AppWebview {
  const window = getCurrentWindow();
  return {
    async onDragDropEvent(handler) {
      const unlisteners: UnlistenFn[] = [];
      const unlistenAll = () => unlisteners.splice(0).forEach((unlisten) => unlisten());
      try {
        unlisteners.push(
          await window.listen<{ paths?: unknown; position?: unknown }>(DRAG_DROP_EVENT, (payload) => {
            const paths = Array.isArray(payload?.paths)
              ? payload.paths.filter((path): path is string => typeof path === 'string')
              : [];
            handler({ type: 'drop', paths, position: viewPoint(payload?.position) });
          }),
          await window.listen(DRAG_ENTER_EVENT, () => handler({ type: 'enter' })),
          await window.listen(DRAG_LEAVE_EVENT, () => handler({ type: 'leave' })),
        );
      } catch (error) {
        unlistenAll();
        throw error;
      }
      return unlistenAll;
    },
  };
}

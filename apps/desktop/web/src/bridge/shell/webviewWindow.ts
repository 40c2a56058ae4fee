// Event listening scoped to this page's own window.
import type { UnlistenFn } from './event';
import { getCurrentWebview } from './webview';
import { getCurrentWindow } from './window';

export interface AppWebviewWindow {
  listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn>;
  onDragDropEvent: ReturnType<typeof getCurrentWebview>['onDragDropEvent'];
}

export function getCurrentWebviewWindow(): AppWebviewWindow {
  const window = getCurrentWindow();
  const webview = getCurrentWebview();
  return { listen: window.listen, onDragDropEvent: webview.onDragDropEvent };
}

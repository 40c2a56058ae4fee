// This page's window.
import { shellBridge } from './core';
import { listenOnWindow, type UnlistenFn } from './event';

export interface AppWindow {
  /** Asks the shell to close the window; the back end may hold it open while work drains. */
  close(): Promise<void>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn>;
}

export function getCurrentWindow(): AppWindow {
  return {
    close: () => shellBridge().closeWindow(),
    listen: listenOnWindow,
  };
}

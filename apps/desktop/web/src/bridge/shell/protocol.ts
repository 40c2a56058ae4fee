// What the desktop shell installs on the page before any page script runs, and the
// names of the events it sends. The shell's C++ side uses the same names.

/** The global that carries the shell's bridge object. */
export const SHELL_BRIDGE_GLOBAL = '__CORVANTIS__';

/**
 * Window-scoped: files dropped on the window ({ paths: string[], position: { x, y } }); the
 * position is the web view's widget point, which is the page's CSS pixels at zoom 1.
 */
export const DRAG_DROP_EVENT = 'corvantis://drag-drop';
/** Window-scoped: a drag entered the window ({}). */
export const DRAG_ENTER_EVENT = 'corvantis://drag-enter';
/** Window-scoped: a drag left the window ({}). */
export const DRAG_LEAVE_EVENT = 'corvantis://drag-leave';

/** Back-end shutdown events; "shutdown-delayed" carries the number of workers still running. */
export const SHUTDOWN_DELAYED_EVENT = 'shutdown-delayed';
export const SHUTDOWN_COMPLETE_EVENT = 'shutdown-complete';

export type NotificationPermissionState = 'granted' | 'denied' | 'default';

export interface ShellChannel<T = unknown> {
  onmessage: ((message: T) => void) | null;
}

export interface ShellBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  /**
   * The same call with the arguments as JSON text; resolves with the reply envelope's text,
   * unparsed. For whole-library lists, which the page writes and reads a slice at a time.
   */
  invokeText?(name: string, argsJson: string): Promise<string>;
  Channel: new () => ShellChannel;
  listen(
    event: string,
    handler: (payload: unknown) => void,
    options?: { window?: boolean },
  ): Promise<() => void>;
  /**
   * The page's work before it unloads (the window closes, the page reloads): the shell runs
   * it and waits until the promise it returns settles, within a bound. Null removes it.
   */
  setClosingTask?(task: (() => Promise<unknown>) | null): void;
  /** Asks to close this window; rejects when the shell cannot pass the request on. */
  closeWindow(): Promise<void>;
  notificationPermission(): Promise<NotificationPermissionState>;
  requestNotificationPermission(): Promise<NotificationPermissionState>;
  notify(title: string, body: string): void;
  fileUrl(path: string): string;
}

declare global {
  interface Window {
    __CORVANTIS__?: ShellBridge;
  }
}

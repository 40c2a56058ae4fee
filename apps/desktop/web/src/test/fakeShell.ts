// A stand-in for the desktop shell's bridge object, for tests of desktop mode. Install it
// before the bridge's env module loads (vi.hoisted), since desktop mode is decided once.
import type { NotificationPermissionState, ShellBridge, ShellChannel } from '../bridge/shell/protocol';

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  bridge: ShellBridge;
  calls: Array<{ name: string; args: Record<string, unknown> }>;
  /** Answers per command; a missing one answers null. Throw (or reject) to fail the call. */
  handlers: Record<string, Handler>;
  listeners: Array<{ event: string; handler: (payload: unknown) => void; window: boolean }>;
  channels: Array<ShellChannel<unknown>>;
  emit(event: string, payload?: unknown): void;
  closeRequests: number;
  permission: NotificationPermissionState;
  requestAnswer: NotificationPermissionState;
  permissionRequests: number;
  notifications: Array<[string, string]>;
  callsOf(name: string): Array<Record<string, unknown>>;
}

export function createFakeShell(): FakeShell {
  const fake: FakeShell = {
    calls: [],
    handlers: {},
    listeners: [],
    channels: [],
    closeRequests: 0,
    permission: 'default',
    requestAnswer: 'granted',
    permissionRequests: 0,
    notifications: [],
    emit(event, payload) {
      for (const listener of [...fake.listeners]) {
        if (listener.event === event) listener.handler(payload);
      }
    },
    callsOf: (name) => fake.calls.filter((call) => call.name === name).map((call) => call.args),
    bridge: undefined as unknown as ShellBridge,
  };

  class Channel implements ShellChannel<unknown> {
    onmessage: ((message: unknown) => void) | null = null;
    constructor() {
      fake.channels.push(this);
    }
  }

  fake.bridge = {
    async invoke(name, args) {
      fake.calls.push({ name, args });
      const handler = fake.handlers[name];
      return handler ? handler(args) : null;
    },
    Channel,
    async listen(event, handler, options) {
      const entry = { event, handler, window: options?.window === true };
      fake.listeners.push(entry);
      return () => {
        const index = fake.listeners.indexOf(entry);
        if (index >= 0) fake.listeners.splice(index, 1);
      };
    },
    async closeWindow() {
      fake.closeRequests += 1;
    },
    async notificationPermission() {
      return fake.permission;
    },
    async requestNotificationPermission() {
      fake.permissionRequests += 1;
      return fake.requestAnswer;
    },
    notify(title, body) {
      fake.notifications.push([title, body]);
    },
    fileUrl: (path) => `http://127.0.0.1:1/media/${encodeURIComponent(path)}`,
  };
  return fake;
}

export function installFakeShell(): FakeShell {
  const fake = createFakeShell();
  window.__CORVANTIS__ = fake.bridge;
  return fake;
}

// A stand-in for the desktop shell's bridge object, for tests of desktop mode. Install it
// before the bridge's env module loads (vi.hoisted), since desktop mode is decided once.
import type { NotificationPermissionState, ShellBridge, ShellChannel } from '../bridge/shell/protocol';

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  bridge: ShellBridge;
  calls: Array<{ name: string; args: Record<string, unknown> }>;
  /**
   * Answers per command; a missing one answers null. Throw (or reject) to fail the call: with a
   * text (kind "Other") or a `CommandFailure` (its text and kind), as the back end's reply says.
   */
  handlers: Record<string, Handler>;
  listeners: Array<{ event: string; handler: (payload: unknown) => void; window: boolean }>;
  channels: Array<ShellChannel<unknown>>;
  emit(event: string, payload?: unknown): void;
  closeRequests: number;
  /** What the page registered to run before it unloads (`setClosingTask`). */
  closingTask: (() => Promise<unknown>) | null;
  permission: NotificationPermissionState;
  requestAnswer: NotificationPermissionState;
  permissionRequests: number;
  notifications: Array<[string, string]>;
  callsOf(name: string): Array<Record<string, unknown>>;
  /** Each track a plan was asked for, one at a time or many at once, as the one-track command's arguments. */
  plansAsked(): Array<Record<string, unknown>>;
}

/** A failure as the shell's bridge rejects with it: an Error with the kind, whose text is the command's. */
function bridgeFailure(error: unknown): Error {
  const text = error instanceof Error ? error.message : String(error);
  const kind = (error as { kind?: unknown } | null)?.kind;
  const failure = Object.assign(new Error(text), { kind: typeof kind === 'string' ? kind : 'Other' });
  failure.toString = () => text;
  return failure;
}

export function createFakeShell(): FakeShell {
  const fake: FakeShell = {
    calls: [],
    handlers: {},
    listeners: [],
    channels: [],
    closeRequests: 0,
    closingTask: null,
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
    plansAsked: () =>
      fake.calls.flatMap(({ name, args }) => {
        if (name === 'generate_processing_plan') return [args];
        if (name !== 'generate_processing_plans') return [];
        const { tracks, onPlans: _channel, ...settings } = args;
        return (tracks as Array<Record<string, unknown>>).map((track) => ({ ...settings, ...track }));
      }),
    bridge: undefined as unknown as ShellBridge,
  };

  class Channel implements ShellChannel<unknown> {
    onmessage: ((message: unknown) => void) | null = null;
    readonly id: number;
    constructor() {
      this.id = fake.channels.push(this);
    }
    toJSON() {
      return { __channel__: this.id };
    }
  }
  // Arguments that come as text travel as the shell's do: channels as their references.
  const reviveChannels = (_key: string, value: unknown) => {
    const id = (value as { __channel__?: unknown } | null)?.__channel__;
    return typeof id === 'number' ? fake.channels[id - 1] : value;
  };

  // The commands for many at once, answered as the one-at-a-time handlers answer each, when the
  // test gives no handler of their own: the plans come on the channel before the reply, and a
  // look finds every path a file that is there.
  const fallbacks: Record<string, Handler> = {
    async generate_processing_plans({ tracks, onPlans, ...settings }) {
      const single = fake.handlers.generate_processing_plan;
      const answers = [];
      for (const track of tracks as Array<Record<string, unknown>>) {
        try {
          answers.push({ plan: single ? await single({ ...settings, ...track }) : null, error: null });
        } catch (error) {
          answers.push({ plan: null, error: error instanceof Error ? error.message : String(error) });
        }
      }
      (onPlans as ShellChannel<unknown>).onmessage?.({ offset: 0, answers });
      return answers.length;
    },
    look_at_paths: ({ paths }) =>
      (paths as string[]).map((path) => ({ path, kind: 'file', sizeBytes: 1000, modifiedTimestampUtc: 1, error: null, errorKind: null })),
  };

  fake.bridge = {
    async invoke(name, args) {
      fake.calls.push({ name, args });
      const handler = fake.handlers[name] ?? fallbacks[name];
      try {
        return handler ? await handler(args) : null;
      } catch (error) {
        throw bridgeFailure(error);
      }
    },
    // As the shell's: the reply's envelope text, {"ok":...}, for the caller to read.
    async invokeText(name, argsJson) {
      try {
        const value = await fake.bridge.invoke(name, JSON.parse(argsJson, reviveChannels) as Record<string, unknown>);
        return JSON.stringify({ ok: true, value: value ?? null });
      } catch (error) {
        const failure = error as Error & { kind: string };
        return JSON.stringify({ ok: false, error: failure.message, kind: failure.kind });
      }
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
    setClosingTask(task) {
      fake.closingTask = task;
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

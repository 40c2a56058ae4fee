import { describe, expect, it, vi } from 'vitest';
import bridgeScript from '../../../../shell/src/bridge.js?raw';

interface InstalledBridge {
  listen(event: string, handler: (payload: unknown) => void, options?: { window?: boolean }): Promise<() => void>;
  __emit(event: string, payload: unknown, target: string | null): void;
  setClosingTask(task: (() => Promise<unknown>) | null): void;
  __closing(): Promise<string>;
}

const DROP = 'corvantis://drag-drop';
const ENTER = 'corvantis://drag-enter';

/** The shell's bridge script installed in a window of its own, as the shell installs it. */
function installBridge(): InstalledBridge {
  const page: Record<string, unknown> = {
    webkit: { messageHandlers: { corvantis: { postMessage: () => Promise.resolve('{"ok":true,"value":null}') } } },
  };
  const install = new Function('window', `return (${bridgeScript.trim()})`)(page) as (config: object) => void;
  install({ windowLabel: 'main', mediaBase: '/media/' });
  return page.__CORVANTIS__ as InstalledBridge;
}

const drop = (path: string) => ({ paths: [path], position: { x: 1, y: 2 } });

describe('window events that come before the page listens', () => {
  it('hands drops made while the page was starting to the first drop listener, once', async () => {
    vi.useFakeTimers();
    try {
      const bridge = installBridge();
      bridge.__emit(DROP, drop('/music/a'), 'main');
      bridge.__emit(ENTER, {}, 'main');
      bridge.__emit(DROP, drop('/music/b'), 'main');

      const first: unknown[] = [];
      const entered: unknown[] = [];
      await bridge.listen(ENTER, (payload) => entered.push(payload), { window: true });
      await bridge.listen(DROP, (payload) => first.push(payload), { window: true });
      expect(first).toEqual([]); // not inside the registration itself
      await vi.runAllTimersAsync();
      expect(first).toEqual([drop('/music/a'), drop('/music/b')]);
      expect(entered).toEqual([]); // only drops are kept

      const second: unknown[] = [];
      await bridge.listen(DROP, (payload) => second.push(payload), { window: true });
      bridge.__emit(DROP, drop('/music/c'), 'main');
      await vi.runAllTimersAsync();
      expect(first).toEqual([drop('/music/a'), drop('/music/b'), drop('/music/c')]);
      expect(second).toEqual([drop('/music/c')]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('leaves early drops to the next listener when the first one left before they came', async () => {
    vi.useFakeTimers();
    try {
      const bridge = installBridge();
      bridge.__emit(DROP, drop('/music/a'), 'main');
      const gone: unknown[] = [];
      const unlisten = await bridge.listen(DROP, (payload) => gone.push(payload), { window: true });
      unlisten();
      await vi.runAllTimersAsync();
      const later: unknown[] = [];
      await bridge.listen(DROP, (payload) => later.push(payload), { window: true });
      await vi.runAllTimersAsync();
      expect(gone).toEqual([]);
      expect(later).toEqual([drop('/music/a')]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps no more than eight drops', async () => {
    vi.useFakeTimers();
    try {
      const bridge = installBridge();
      for (let i = 0; i < 20; i++) bridge.__emit(DROP, drop(`/music/${i}`), 'main');
      const got: unknown[] = [];
      await bridge.listen(DROP, (payload) => got.push(payload), { window: true });
      await vi.runAllTimersAsync();
      expect(got).toEqual(Array.from({ length: 8 }, (_, i) => drop(`/music/${i}`)));
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the page\'s closing task, as the shell runs it before the page unloads', () => {
  it.each([
    { task: null, answer: 'none' },
    { task: () => Promise.resolve(), answer: 'done' },
    { task: () => Promise.reject(new Error('disk full')), answer: 'failed: disk full' },
  ])('answers $answer once the task has settled', async ({ task, answer }) => {
    const bridge = installBridge();
    let settle!: () => void;
    const held = new Promise<void>((resolve) => (settle = resolve));
    bridge.setClosingTask(task && (() => held.then(task)));
    let answered: string | null = null;
    const closing = bridge.__closing().then((text) => (answered = text));
    await Promise.resolve();
    if (task) expect(answered).toBeNull();
    settle();
    await closing;
    expect(answered).toBe(answer);
  });
});

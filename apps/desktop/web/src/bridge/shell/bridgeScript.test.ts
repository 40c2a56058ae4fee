import { describe, expect, it, vi } from 'vitest';
import bridgeScript from '../../../../shell/src/bridge.js?raw';

interface InstalledBridge {
  invokeText(name: string, argsJson: string): Promise<string>;
  listen(event: string, handler: (payload: unknown) => void, options?: { window?: boolean }): Promise<() => void>;
  __emit(event: string, payload: unknown, target: string | null): void;
  setClosingTask(task: (() => Promise<unknown>) | null): void;
  __closing(): Promise<string>;
}

const DROP = 'corvantis://drag-drop';
const ENTER = 'corvantis://drag-enter';

/** The shell's bridge script installed in a window of its own, as the shell installs it. */
function installBridge(
  postMessage: (message: string) => Promise<string> = () => Promise.resolve('{"ok":true,"value":null}'),
): InstalledBridge {
  const page: Record<string, unknown> = {
    webkit: { messageHandlers: { corvantis: { postMessage } } },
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

describe('a long message, posted to the shell in pieces', () => {
  const TAKEN = '{"ok":true,"value":null}';
  // A shell that answers each message only when the test says so.
  function heldShell() {
    const posted: string[] = [];
    const answers: Array<(answer: string) => void> = [];
    const postMessage = (message: string) => {
      posted.push(message);
      return new Promise<string>((answer) => answers.push(answer));
    };
    return { posted, answers, bridge: installBridge(postMessage) };
  }
  const pieceHead = (message: string) => JSON.parse(message.slice(0, message.indexOf('\n'))) as { index: number; count: number };
  const tasks = async (count: number) => {
    for (let i = 0; i < count; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  };
  // Some 1.5 MB of arguments: four pieces.
  const argsJson = JSON.stringify({ tracks: 'x'.repeat(3 * 512 * 1024 + 10) });

  it('goes out piece after piece without waiting for the shell to take each, and later messages after it', async () => {
    const { posted, answers, bridge } = heldShell();
    const call = bridge.invokeText('save_library_session', argsJson);
    const later = bridge.invokeText('remove_library_track', '{"trackId":"a"}');
    await tasks(10);
    // Every piece is posted, in order, though the shell has answered none; then the later call.
    expect(posted.slice(0, -1).map((message) => pieceHead(message).index)).toEqual([0, 1, 2, 3]);
    expect(posted.slice(0, -1).map((message) => message.slice(message.indexOf('\n') + 1)).join('')).toContain(argsJson);
    expect(posted[posted.length - 1]).toContain('remove_library_track');
    answers.forEach((answer, index) => answer(index === 3 ? '{"ok":true,"value":"stored"}' : TAKEN));
    expect(await call).toBe('{"ok":true,"value":"stored"}');
    await later;
  });

  it('keeps no more than four pieces of a long save waiting in the shell, and gets every piece there in order', async () => {
    const { posted, answers, bridge } = heldShell();
    // Some 5 MB of arguments: eleven pieces.
    const longJson = JSON.stringify({ tracks: 'y'.repeat(10 * 512 * 1024 + 10) });
    const call = bridge.invokeText('save_library_session', longJson);
    let answered = 0;
    const inFlight: number[] = [];
    for (let round = 0; round < 40 && answered < 11; round++) {
      await tasks(5);
      inFlight.push(posted.length - answered);
      // The shell takes the oldest piece waiting.
      if (answered < posted.length) answers[answered](answered === 10 ? '{"ok":true,"value":"stored"}' : TAKEN);
      answered = Math.min(answered + 1, posted.length);
    }
    expect(Math.max(...inFlight)).toBe(4);
    expect(posted.map((message) => pieceHead(message).index)).toEqual(Array.from({ length: 11 }, (_, i) => i));
    expect(posted.map((message) => message.slice(message.indexOf('\n') + 1)).join('')).toContain(longJson);
    expect(await call).toBe('{"ok":true,"value":"stored"}');
  });

  it('answers with the first refusal when the shell refused a piece', async () => {
    const { answers, bridge } = heldShell();
    const call = bridge.invokeText('save_library_session', argsJson);
    await tasks(10);
    const refusal = '{"ok":false,"error":"The bridge received a piece of a message it does not know"}';
    answers.forEach((answer, index) => answer(index === 0 ? TAKEN : refusal));
    expect(await call).toBe(refusal);
  });
});

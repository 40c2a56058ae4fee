import { describe, expect, it, vi } from 'vitest';
import bridgeScript from '../../../../shell/src/bridge.js?raw';

interface InstalledBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  invokeText(name: string, argsJson: string): Promise<string>;
  invoke(name: string, args?: unknown): Promise<unknown>;
  __reply(n: number, envelope: string): void;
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

describe("a command's failure", () => {
  // envelope: the shell's reply; the page gets an error with the text and the kind it names
  it.each([
    { envelope: '{"ok":false,"error":"File not found on disk","kind":"SourceMissing"}', text: 'File not found on disk', kind: 'SourceMissing' },
    { envelope: '{"ok":false,"error":"Command nope not found"}', text: 'Command nope not found', kind: 'Other' },
  ])('rejects with its text and kind $kind', async ({ envelope, text, kind }) => {
    const bridge = installBridge(() => Promise.resolve(envelope));
    const failure = await bridge.invoke('probe_file', { path: '/a.wav' }).then(
      () => null,
      (error: unknown) => error as Error & { kind: string },
    );
    expect(failure).toBeInstanceOf(Error);
    expect([failure?.message, failure?.kind, String(failure)]).toEqual([text, kind, text]);
  });

  it('rejects a reply that is no envelope as a failure of kind Other', async () => {
    const bridge = installBridge(() => Promise.resolve('not json'));
    await expect(bridge.invoke('probe_file', { path: '/a.wav' })).rejects.toMatchObject({ kind: 'Other' });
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
  const STORED = '{"ok":true,"value":"stored"}';
  // Arguments long enough for a message of `pieces` pieces.
  const argsOf = (pieces: number) => JSON.stringify({ tracks: 'x'.repeat((pieces - 1) * 512 * 1024 + 10) });
  // The shell takes the oldest message waiting every few tasks, answering it as `answerFor` says,
  // until `done`; answers how many of the first `pieces` messages were waiting each time it looked.
  async function takeInTurn(
    shell: ReturnType<typeof heldShell>,
    pieces: number,
    answerFor: (index: number) => string,
    done: () => boolean,
  ): Promise<number[]> {
    const waiting: number[] = [];
    let taken = 0;
    for (let round = 0; round < 200 && !done(); round++) {
      await tasks(3);
      waiting.push(Math.min(shell.posted.length, pieces) - Math.min(taken, pieces));
      if (taken < shell.posted.length) {
        shell.answers[taken](answerFor(taken));
        taken += 1;
      }
    }
    return waiting;
  }

  it.each([{ pieces: 4 }, { pieces: 11 }])(
    'goes out in $pieces pieces, in order, each once the shell has taken the one before, and later messages after it',
    async ({ pieces }) => {
      const shell = heldShell();
      const argsJson = argsOf(pieces);
      let answered = 0;
      const call = shell.bridge.invokeText('save_library_session', argsJson).finally(() => (answered += 1));
      const later = shell.bridge.invokeText('remove_library_track', '{"trackId":"a"}').finally(() => (answered += 1));
      const waiting = await takeInTurn(shell, pieces, (index) => (index === pieces - 1 ? STORED : TAKEN), () => answered === 2);
      // A piece never goes out while the shell still holds the one before it.
      expect(Math.max(...waiting)).toBe(1);
      const sent = shell.posted.slice(0, pieces);
      expect(sent.map((message) => pieceHead(message).index)).toEqual(Array.from({ length: pieces }, (_, i) => i));
      expect(sent.map((message) => message.slice(message.indexOf('\n') + 1)).join('')).toContain(argsJson);
      expect(shell.posted[pieces]).toContain('remove_library_track');
      expect(await call).toBe(STORED);
      await later;
    },
  );

  it('answers with the first refusal when the shell refused a piece', async () => {
    const shell = heldShell();
    let answered = false;
    const call = shell.bridge.invokeText('save_library_session', argsOf(4)).finally(() => (answered = true));
    const refusal = '{"ok":false,"error":"The bridge received a piece of a message it does not know"}';
    await takeInTurn(shell, 4, (index) => (index === 0 ? TAKEN : refusal), () => answered);
    expect(await call).toBe(refusal);
  });
});

describe('replies that come after the shell took the message', () => {
  // A shell that takes each message with its number and answers it when the test says so.
  function takingShell() {
    const takings: Array<() => void> = [];
    const postMessage = (message: string) => {
      void message;
      const n = takings.length + 1;
      return new Promise<string>((take) => takings.push(() => take(`{"later":${n}}`)));
    };
    return { takings, bridge: installBridge(postMessage) };
  }

  it.each([
    { order: 'after the page read that it was taken', replyFirst: false },
    { order: 'before the page read that it was taken', replyFirst: true },
  ])('resolves each call with its own reply, given $order, in any order', async ({ replyFirst }) => {
    const { takings, bridge } = takingShell();
    const first = bridge
      .invoke('get_default_output_dir', {})
      .catch((error: Error & { kind: string }) => ({ error: String(error), kind: error.kind }));
    const second = bridge.invokeText('check_encoder_availability', '{}');
    const replyBoth = () => {
      bridge.__reply(2, '{"ok":true,"value":{"aac":true}}');
      bridge.__reply(1, '{"ok":false,"error":"No folder"}');
    };
    if (replyFirst) replyBoth();
    takings.forEach((take) => take());
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (!replyFirst) replyBoth();
    await expect(first).resolves.toEqual({ error: 'No folder', kind: 'Other' });
    await expect(second).resolves.toBe('{"ok":true,"value":{"aac":true}}');
  });
});

// The desktop shell between the page and the real back end, for the session run in Node: the
// shell's own bridge script is installed on the page's window as the shell installs it, and its
// messages go to the shell's thread (hostWorker.ts), which runs the headless host. Only carrying
// the texts costs the page's thread, as in the program, where the shell is another process; each
// answer reaches the page as a task of its own.
import { readFileSync } from 'node:fs';
import { Worker } from 'node:worker_threads';
import type { FromShell, HostWorkerData, SentCommand, ToShell } from './hostWorker';
import { queueTask } from './nodePage';

export type { SentCommand };

interface BridgeInternals {
  __deliver(channel: number, message: unknown): void;
  __emit(event: string, payload: unknown, target: string | null): void;
}

export interface HostShellOptions extends HostWorkerData {
  /** The built hostWorker.ts. */
  workerScript: string;
  /** The shell's bridge script (apps/desktop/shell/src/bridge.js of the tree measured). */
  bridgeScript: string;
}

/** Starts the shell's thread and the host, and installs the bridge; resolves once the host is ready. */
export async function startHostShell(options: HostShellOptions) {
  const { binary, dataDir, musicDir } = options;
  const worker = new Worker(options.workerScript, { workerData: { binary, dataDir, musicDir } satisfies HostWorkerData });
  const send = (message: ToShell) => worker.postMessage(message);
  const answers = new Map<number, (text: string) => void>();
  let nextId = 1;
  let lastActivityAt = performance.now();
  let sentList: ((sent: SentCommand[]) => void) | null = null;
  let ended: (how: string) => void = () => undefined;
  const exited = new Promise<string>((resolve) => (ended = resolve));
  const bridge = () => (globalThis as unknown as { window: { __CORVANTIS__?: BridgeInternals } }).window.__CORVANTIS__;

  const ready = new Promise<void>((resolve, reject) => {
    const take = (message: FromShell) => {
      if (message.kind === 'answer' || message.kind === 'deliver' || message.kind === 'emit') lastActivityAt = performance.now();
      if (message.kind === 'answer') {
        answers.get(message.id)?.(message.text);
        answers.delete(message.id);
      } else if (message.kind === 'deliver') bridge()?.__deliver(message.channel, message.message);
      else if (message.kind === 'emit') bridge()?.__emit(message.event, message.payload, null);
      else if (message.kind === 'sent') sentList?.(message.sent);
      else if (message.kind === 'ready') resolve();
      else if (message.kind === 'ended') {
        ended(message.how);
        reject(new Error(message.how));
      }
    };
    // Each message from the shell is a task of its own, as each reply the shell sends the web view is.
    worker.on('message', (message: FromShell) => queueTask(() => take(message)));
    worker.on('error', reject);
  });

  const ask = (message: ToShell & { id: number }): Promise<string> => {
    lastActivityAt = performance.now();
    send(message);
    return new Promise((resolve) => answers.set(message.id, resolve));
  };

  await ready;
  const page = (globalThis as unknown as { window: Record<string, unknown> }).window;
  page.webkit = { messageHandlers: { corvantis: { postMessage: (text: string) => ask({ kind: 'message', id: nextId++, text }) } } };
  const script = readFileSync(options.bridgeScript, 'utf8').trim();
  (0, eval)(`${script}(${JSON.stringify({ windowLabel: 'main', mediaBase: '/media/' })});`);

  return {
    /** Every command the page sent so far, in order, at page times. */
    sent: (): Promise<SentCommand[]> =>
      new Promise((resolve) => {
        sentList = (list) => resolve(list.map((command) => ({ ...command, at: command.at - performance.timeOrigin })));
        send({ kind: 'sent' });
      }),
    /** Messages of the page the shell is still to answer. */
    awaiting: () => answers.size,
    /** When a message last went either way. */
    lastActivityAt: () => lastActivityAt,
    /** A call of the bench's own, beside the page's (not counted among them). */
    async call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      const envelope = JSON.parse(await ask({ kind: 'call', id: nextId++, command, args })) as { ok: boolean; value?: T; error?: string };
      if (!envelope.ok) throw new Error(`${command}: ${envelope.error}`);
      return envelope.value as T;
    },
    /** The end of the host's input (the program's close once the page had its turn); resolves once it exited. */
    async end(): Promise<string> {
      send({ kind: 'end' });
      return exited;
    },
    /** Ends the host at once, by its PID. */
    async kill(): Promise<string> {
      send({ kind: 'kill' });
      return exited;
    },
  };
}

export type HostShell = Awaited<ReturnType<typeof startHostShell>>;

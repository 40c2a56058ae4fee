// The shell's own thread, for the session run in Node: it runs the headless host
// (`corvantis-host`) and passes each message the page's bridge posts to it as one request line,
// and the host's replies, channel messages and events back, as the desktop shell does from
// another process. The texts are passed on by cutting and joining, never parsed whole, and long
// ones go in pieces as the shell takes and gives them. Every command the page sends is noted.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { parentPort, workerData } from 'node:worker_threads';
import { createLongTexts, REPLY_PIECE_PREFIX, REQUEST_PIECE_PREFIX } from '../longTexts';

export interface HostWorkerData {
  binary: string;
  dataDir: string;
  musicDir: string;
}

export interface SentCommand {
  /** Milliseconds since the epoch (each thread has a clock of its own). */
  at: number;
  name: string;
  chars: number;
  /** The paths a look at many paths carried. */
  paths?: number;
}

/** Page to shell. */
export type ToShell =
  | { kind: 'message'; id: number; text: string }
  | { kind: 'call'; id: number; command: string; args: Record<string, unknown> }
  | { kind: 'sent' }
  | { kind: 'end' }
  | { kind: 'kill' };

/** Shell to page. */
export type FromShell =
  | { kind: 'ready' }
  | { kind: 'answer'; id: number; text: string }
  | { kind: 'deliver'; channel: number; message: unknown }
  | { kind: 'emit'; event: string; payload: unknown }
  | { kind: 'sent'; sent: SentCommand[] }
  | { kind: 'ended'; how: string };

const OK_NULL = '{"ok":true,"value":null}';
const INVOKE_HEAD = /^\{"kind":"invoke","name":("(?:[^"\\]|\\.)*"),"args":/;

const port = parentPort!;
const post = (message: FromShell) => port.postMessage(message);
const { binary, dataDir, musicDir } = workerData as HostWorkerData;
const child = spawn(binary, ['--data-dir', dataDir, '--music-dir', musicDir], { stdio: ['pipe', 'pipe', 'pipe'] });
let stderrTail = '';
child.stderr.setEncoding('utf8').on('data', (text: string) => (stderrTail = (stderrTail + text).slice(-4000)));
child.stdin.on('error', () => undefined);
let ready = false;
child.on('exit', (code, signal) => {
  const how = signal ?? `exit ${code}`;
  post({ kind: 'ended', how: ready ? how : `the host ended before it was ready (${how}):\n${stderrTail}` });
});

const sent: SentCommand[] = [];
const waiting = new Map<number, (envelope: string) => void>();
const longTexts = createLongTexts();
let nextId = 1;

createInterface({ input: child.stdout, crlfDelay: Infinity }).on('line', (line) => {
  if (line.startsWith('{"id":')) {
    const comma = line.indexOf(',');
    const id = Number(line.slice(6, comma));
    const answer = waiting.get(id);
    waiting.delete(id);
    answer?.(`{${line.slice(comma + 1)}`);
    return;
  }
  const message = JSON.parse(line) as { channel?: number; message?: unknown; event?: string; payload?: unknown };
  if (typeof message.channel === 'number') post({ kind: 'deliver', channel: message.channel, message: message.message });
  else if (message.event === 'host-ready') {
    ready = true;
    post({ kind: 'ready' });
  } else if (typeof message.event === 'string') post({ kind: 'emit', event: message.event, payload: message.payload });
});

const request = (command: string, argsJson: string): Promise<string> => {
  const id = nextId++;
  child.stdin.write(`{"id":${id},"command":${command},"args":${argsJson}}\n`);
  return new Promise((resolve) => waiting.set(id, resolve));
};

/** One whole message of the page: a command goes to the host; the shell's own requests are answered here. */
function take(text: string): Promise<string> {
  if (text.startsWith(REPLY_PIECE_PREFIX)) return Promise.resolve(longTexts.piece(text));
  const head = INVOKE_HEAD.exec(text.slice(0, 400));
  // Closing the window, notifications: nothing the back end sees.
  if (!head) return Promise.resolve(OK_NULL);
  const name = JSON.parse(head[1]) as string;
  const argsJson = text.slice(head[0].length, -1);
  const paths = name === 'look_at_paths' ? (JSON.parse(argsJson) as { paths: string[] }).paths.length : undefined;
  sent.push({ at: performance.timeOrigin + performance.now(), name, chars: text.length, paths });
  return request(head[1], argsJson).then(longTexts.hold);
}

function onMessage(text: string): Promise<string> {
  if (!text.startsWith(REQUEST_PIECE_PREFIX)) return take(text);
  const whole = longTexts.join(text);
  return whole === null ? Promise.resolve(OK_NULL) : take(whole);
}

port.on('message', (message: ToShell) => {
  switch (message.kind) {
    case 'message':
      void onMessage(message.text).then((text) => post({ kind: 'answer', id: message.id, text }));
      return;
    case 'call':
      void request(JSON.stringify(message.command), JSON.stringify(message.args)).then((text) => post({ kind: 'answer', id: message.id, text }));
      return;
    case 'sent':
      post({ kind: 'sent', sent });
      return;
    case 'end':
      child.stdin.end();
      return;
    case 'kill':
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      return;
  }
});

// Command calls, progress channels and playable URLs for local files.
import { asCommandFailure, CommandFailure } from '../errors';
import { parseJsonInSlices } from '../jsonSlices';
import type { ShellBridge, ShellChannel } from './protocol';

export function shellBridge(): ShellBridge {
  const bridge = window.__CORVANTIS__;
  if (!bridge) throw new Error('The desktop shell bridge is not available');
  return bridge;
}

/** Calls a back-end command; rejects with a `CommandFailure` (the command's text and kind). */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (shellBridge().invoke(command, args) as Promise<T>).catch((error: unknown) => {
    throw asCommandFailure(error);
  });
}

/**
 * A call whose arguments or reply may hold a whole library: the arguments may come as JSON
 * text the caller wrote a slice at a time, and the reply is read a slice at a time, so that
 * neither holds up the page's frames. A bridge without text calls gets the arguments parsed.
 */
export async function invokeLarge<T>(command: string, args: Record<string, unknown> | string): Promise<T> {
  const bridge = shellBridge();
  if (typeof bridge.invokeText !== 'function') {
    return invoke<T>(command, typeof args === 'string' ? (JSON.parse(args) as Record<string, unknown>) : args);
  }
  // Marks for the page's performance timeline (the library benchmark reads them).
  performance.mark(`${command} asked`);
  const envelope = await bridge.invokeText(command, typeof args === 'string' ? args : JSON.stringify(args)).catch((error: unknown) => {
    throw asCommandFailure(error);
  });
  performance.mark(`${command} received`);
  const value = await readReplyEnvelope<T>(envelope);
  performance.mark(`${command} read`);
  return value;
}

const OK_PREFIX = '{"ok":true,"value":';

/** The value of a reply envelope; rejects with the command's failure of a failed one. */
async function readReplyEnvelope<T>(envelope: string): Promise<T> {
  if (envelope.startsWith(OK_PREFIX) && envelope.endsWith('}')) {
    return (await parseJsonInSlices(envelope.slice(OK_PREFIX.length, -1))) as T;
  }
  const parsed = JSON.parse(envelope) as { ok?: boolean; value?: unknown; error?: unknown; kind?: unknown };
  if (parsed.ok === true) return parsed.value as T;
  throw new CommandFailure(String(parsed.error), parsed.kind);
}

/** A channel the back end streams messages into; pass it as an argument value. */
export function createChannel<T>(onMessage: (message: T) => void): ShellChannel<T> {
  const channel = new (shellBridge().Channel)() as ShellChannel<T>;
  channel.onmessage = onMessage;
  return channel;
}

/** The URL a media element loads for a local file. */
export function convertFileSrc(path: string): string {
  return shellBridge().fileUrl(path);
}

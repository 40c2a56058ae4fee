// Command calls, progress channels and playable URLs for local files.
import type { ShellBridge, ShellChannel } from './protocol';

export function shellBridge(): ShellBridge {
  const bridge = window.__CORVANTIS__;
  if (!bridge) throw new Error('The desktop shell bridge is not available');
  return bridge;
}

/** Calls a back-end command; rejects with the command's error text. */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return shellBridge().invoke(command, args) as Promise<T>;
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

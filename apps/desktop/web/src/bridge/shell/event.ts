// Back-end events, application-wide or for this window only.
import { shellBridge } from './core';

export type UnlistenFn = () => void;

export function listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  return shellBridge().listen(event, handler as (payload: unknown) => void);
}

export function listenOnWindow<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  return shellBridge().listen(event, handler as (payload: unknown) => void, { window: true });
}

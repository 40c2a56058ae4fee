/** The text of a failure: back-end errors arrive as strings, others as Error objects. */
export { errorText as failureText } from '../bridge/errors';

/** The last segment of a path, split at "/" and "\". */
export function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

/** A whole number of workers from 1 to 8; anything unreadable counts as 1. */
export function clampWorkers(count: number): number {
  const whole = Math.floor(count);
  if (!Number.isFinite(whole)) return 1;
  return Math.min(8, Math.max(1, whole));
}

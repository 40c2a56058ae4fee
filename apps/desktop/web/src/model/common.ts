/** The text of a failure: back-end errors arrive as strings, others as Error objects. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The last segment of a path, split at "/" and "\". */
export function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

/** The key that tells two paths apart regardless of case and separator. */
export function trackKey(path: string): string {
  return path.toLowerCase().replace(/\\/g, '/');
}

/** A whole number of workers from 1 to 8; anything unreadable counts as 1. */
export function clampWorkers(count: number): number {
  const whole = Math.floor(count);
  if (!Number.isFinite(whole)) return 1;
  return Math.min(8, Math.max(1, whole));
}

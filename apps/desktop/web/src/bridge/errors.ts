/** The text of a failure: command errors arrive as strings, others as Error objects. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

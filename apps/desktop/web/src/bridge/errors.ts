// A command's failure as the page receives it: the back end's text, shown as it is, and the
// kind of fact it stands for, which the page decides by (never by the text).
import type { ErrorKind } from './types';

export const ERROR_KINDS: readonly ErrorKind[] = [
  'SourceMissing',
  'SourceUnreadable',
  'NameNotUtf8',
  'DestinationExists',
  'CancelledByUser',
  'CancelledByClose',
  'AnalysisFailed',
  'ProcessingFailed',
  'Silent',
  'Other',
];

const KNOWN = new Set<string>(ERROR_KINDS);

/** The kind a value on the wire names; anything else is "Other". */
export function errorKindOf(value: unknown): ErrorKind {
  return typeof value === 'string' && KNOWN.has(value) ? (value as ErrorKind) : 'Other';
}

/** A command that failed: `message` is its text, `kind` what the failure stands for. */
export class CommandFailure extends Error {
  readonly kind: ErrorKind;

  constructor(text: string, kind: unknown = 'Other') {
    super(text);
    this.name = 'CommandFailure';
    this.kind = errorKindOf(kind);
  }

  /** The text alone, as the command gave it. */
  override toString(): string {
    return this.message;
  }
}

/**
 * A rejection as a `CommandFailure`: the shell's bridge rejects with an error that carries the
 * kind, older callers with a plain text; anything else is a failure of kind "Other".
 */
export function asCommandFailure(error: unknown): CommandFailure {
  if (error instanceof CommandFailure) return error;
  if (typeof error === 'string') return new CommandFailure(error);
  if (error instanceof Error) return new CommandFailure(error.message, (error as { kind?: unknown }).kind);
  return new CommandFailure(String(error));
}

/** The text of a failure: command errors arrive as strings, others as Error objects. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The kind of a failure: a thrown error that is not a command's failure is "Other". */
export function failureKind(error: unknown): ErrorKind {
  return error instanceof CommandFailure ? error.kind : 'Other';
}

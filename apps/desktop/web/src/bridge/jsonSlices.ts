// JSON text of a whole library (10,000 tracks are some 15 MB) made and read a few milliseconds
// at a time, so that the page keeps drawing frames meanwhile. The texts are exactly those of
// JSON.stringify and the values exactly those of JSON.parse; only the work is spread out.

export interface SliceOptions {
  /** Work done before the page gets its turn (default 5 ms). */
  budgetMs?: number;
  /** Stops the work at its next turn; the promise rejects with the signal's reason. */
  signal?: AbortSignal;
  /** Gives the page its turn (default: a new task). */
  yieldNow?: () => Promise<void>;
  now?: () => number;
  /** Values up to this many characters are parsed in one piece (default 32 KB). */
  pieceChars?: number;
}

const DEFAULT_BUDGET_MS = 5;
const PIECE_CHARS = 32 * 1024;

// A new task without a timer: timers set from timers wait at least 4 ms once nested, which
// would leave the page idle for most of a long list's turns.
const turnChannel = typeof MessageChannel === 'function' ? new MessageChannel() : null;
const waitingTurns: Array<() => void> = [];
if (turnChannel) {
  turnChannel.port1.onmessage = () => waitingTurns.shift()?.();
  // Where the port would keep a process alive (Node), it does not.
  (turnChannel.port1 as { unref?: () => void }).unref?.();
}
const nextTask = () =>
  new Promise<void>((resolve) => {
    if (!turnChannel) {
      setTimeout(resolve, 0);
      return;
    }
    waitingTurns.push(resolve);
    turnChannel.port2.postMessage(null);
  });

/** Hands out turns: `pause()` answers a promise when the budget of this turn is spent. */
function slicer(options: SliceOptions) {
  const now = options.now ?? (() => performance.now());
  const budget = options.budgetMs ?? DEFAULT_BUDGET_MS;
  const yieldNow = options.yieldNow ?? nextTask;
  const { signal } = options;
  const pieceChars = options.pieceChars ?? PIECE_CHARS;
  let turnStart = now();
  const resume = () => {
    signal?.throwIfAborted();
    turnStart = now();
  };
  signal?.throwIfAborted();
  return {
    pieceChars,
    pause(): Promise<void> | null {
      if (now() - turnStart < budget) return null;
      return yieldNow().then(resume);
    },
  };
}

// Elements are joined into pieces of about this many characters as they are written.
const JOIN_CHARS = 256 * 1024;

/**
 * Each element's JSON text, kept for as long as the element lives: a list whose elements are
 * never changed in place (a change makes a new element) is written again at the cost of the
 * elements that are new since, the others' texts only joined. Primitives are not kept.
 */
export function keptElementTexts(): (element: unknown) => string {
  const texts = new WeakMap<object, string>();
  return (element) => {
    if (typeof element !== 'object' || element === null) return JSON.stringify(element) ?? 'null';
    let text = texts.get(element);
    if (text === undefined) {
      // JSON.stringify writes an element it cannot represent (undefined, a function) as null.
      text = JSON.stringify(element) ?? 'null';
      texts.set(element, text);
    }
    return text;
  };
}

export interface ListSliceOptions extends SliceOptions {
  /** One element's text (default: JSON.stringify, null for what it cannot represent). */
  elementText?: (element: unknown) => string;
}

const stringifyElement = (element: unknown) => JSON.stringify(element) ?? 'null';

/** JSON.stringify(list), one element after another. */
export async function stringifyListInSlices(list: readonly unknown[], options: ListSliceOptions = {}): Promise<string> {
  const turns = slicer(options);
  const elementText = options.elementText ?? stringifyElement;
  // The text grows a piece at a time: the pieces are chained, not copied, so no turn joins
  // the whole library's text in one go (that happens in the send, where it is read).
  let text = '[';
  let parts: string[] = [];
  let partChars = 0;
  const joinParts = () => {
    if (parts.length === 0) return;
    text += (text.length > 1 ? ',' : '') + parts.join(',');
    parts = [];
    partChars = 0;
  };
  for (let i = 0; i < list.length; i += 1) {
    const part = elementText(list[i]);
    parts.push(part);
    partChars += part.length;
    if (partChars >= JOIN_CHARS) joinParts();
    const pause = turns.pause();
    if (pause) await pause;
  }
  joinParts();
  return `${text}]`;
}

/** Runs `each` over the list in its order, a few milliseconds of it at a time. */
export async function forEachInSlices<T>(list: readonly T[], each: (item: T, index: number) => void, options: SliceOptions = {}): Promise<void> {
  const turns = slicer(options);
  for (let i = 0; i < list.length; i += 1) {
    each(list[i], i);
    const pause = turns.pause();
    if (pause) await pause;
  }
}

/** JSON.parse(text); a large array or object is read member by member. */
export async function parseJsonInSlices(text: string, options: SliceOptions = {}): Promise<unknown> {
  const turns = slicer(options);
  if (text.length <= turns.pieceChars) return JSON.parse(text);
  const [value, end] = await readValue(text, skipSpace(text, 0), turns);
  const after = skipSpace(text, end);
  return after === text.length ? value : syntaxError(text, after);
}

type Turns = ReturnType<typeof slicer>;
type Read<T> = [value: T, end: number];

/** The value that starts at `at` and the position after it; a small one is parsed in one piece. */
async function readValue(text: string, at: number, turns: Turns): Promise<Read<unknown>> {
  const end = valueEnd(text, at, turns.pieceChars);
  if (end >= 0) return [JSON.parse(text.slice(at, end)), end];
  const open = text.charCodeAt(at);
  if (open === BRACKET_OPEN) return readArray(text, at, turns);
  if (open === BRACE_OPEN) return readObject(text, at, turns);
  const whole = valueEnd(text, at, Infinity); // a very long string
  return [JSON.parse(text.slice(at, whole)), whole];
}

async function readArray(text: string, start: number, turns: Turns): Promise<Read<unknown[]>> {
  const result: unknown[] = [];
  let at = skipSpace(text, start + 1);
  if (text.charCodeAt(at) === BRACKET_CLOSE) return [result, at + 1];
  let noRunBefore = 0;
  for (;;) {
    const run = at >= noRunBefore ? readObjectRun(text, at, turns.pieceChars) : null;
    let end: number;
    if (run && Array.isArray(run[0])) {
      for (const value of run[0]) result.push(value);
      end = run[1];
    } else {
      if (run) noRunBefore = run[1];
      const [value, valueEnd] = await readValue(text, at, turns);
      result.push(value);
      end = valueEnd;
    }
    at = await nextMember(text, end, BRACKET_CLOSE, turns);
    if (at < 0) return [result, -at];
  }
}

/**
 * A list of objects written without spaces is read a run of members at a time by the
 * native parser: the run starts at a member and ends at the first "},{" past a piece's
 * length. Should that "},{" lie inside a string or a nested value, the run is not whole
 * members, and so not JSON either: the answer is then [null, where it lay], and the members
 * up to there are read one by one. Otherwise [members, the position after the run].
 */
function readObjectRun(text: string, at: number, pieceChars: number): Read<unknown[] | null> | null {
  if (text.charCodeAt(at) !== BRACE_OPEN) return null;
  const split = text.indexOf('},{', at + pieceChars);
  if (split < 0) return null;
  try {
    return [JSON.parse(`[${text.slice(at, split + 1)}]`) as unknown[], split + 1];
  } catch {
    return [null, split + 1];
  }
}

async function readObject(text: string, start: number, turns: Turns): Promise<Read<Record<string, unknown>>> {
  const result: Record<string, unknown> = {};
  let at = skipSpace(text, start + 1);
  if (text.charCodeAt(at) === BRACE_CLOSE) return [result, at + 1];
  for (;;) {
    if (text.charCodeAt(at) !== QUOTE) return syntaxError(text, at);
    const keyEnd = valueEnd(text, at, Infinity);
    const key = JSON.parse(text.slice(at, keyEnd)) as string;
    at = skipSpace(text, keyEnd);
    if (text.charCodeAt(at) !== COLON) return syntaxError(text, at);
    const [value, end] = await readValue(text, skipSpace(text, at + 1), turns);
    // As JSON.parse does: an own property, also for the key "__proto__".
    Object.defineProperty(result, key, { value, writable: true, enumerable: true, configurable: true });
    at = await nextMember(text, end, BRACE_CLOSE, turns);
    if (at < 0) return [result, -at];
  }
}

/**
 * After a member that ends at `end`: the start of the next member, or, negated, the position
 * after the container when `close` ends it. The page gets its turn between members.
 */
async function nextMember(text: string, end: number, close: number, turns: Turns): Promise<number> {
  const at = skipSpace(text, end);
  const separator = text.charCodeAt(at);
  if (separator === close) return -(at + 1);
  if (separator !== COMMA) return syntaxError(text, at);
  const pause = turns.pause();
  if (pause) await pause;
  return skipSpace(text, at + 1);
}

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const BRACKET_OPEN = 0x5b;
const BRACKET_CLOSE = 0x5d;
const BRACE_OPEN = 0x7b;
const BRACE_CLOSE = 0x7d;

function syntaxError(text: string, at: number): never {
  throw new SyntaxError(`Unexpected ${at < text.length ? `character ${JSON.stringify(text[at])}` : 'end'} in JSON at position ${at}`);
}

function skipSpace(text: string, at: number): number {
  for (;;) {
    const c = text.charCodeAt(at);
    if (c !== 0x20 && c !== 0x0a && c !== 0x0d && c !== 0x09) return at;
    at += 1;
  }
}

/** The position after the string that opens at `at`, or -1 when it runs past `limit`. */
function stringEnd(text: string, at: number, limit: number): number {
  let quote = at;
  for (;;) {
    quote = text.indexOf('"', quote + 1);
    if (quote < 0) return syntaxError(text, text.length);
    if (quote >= limit) return -1;
    let backslashes = 0;
    while (text.charCodeAt(quote - 1 - backslashes) === BACKSLASH) backslashes += 1;
    if (backslashes % 2 === 0) return quote + 1;
  }
}

const isDelimiter = (c: number) =>
  Number.isNaN(c) || c === COMMA || c === BRACKET_CLOSE || c === BRACE_CLOSE || c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

/**
 * The position after the value that starts at `at`: a string, a whole array or object
 * (brackets counted outside strings), or a number or literal up to the next delimiter; -1 when
 * the value runs more than `length` characters. The value's own form is checked when parsed.
 */
function valueEnd(text: string, at: number, length: number): number {
  const limit = Math.min(text.length, at + length);
  const first = text.charCodeAt(at);
  if (first === QUOTE) return stringEnd(text, at, limit);
  if (first !== BRACKET_OPEN && first !== BRACE_OPEN) {
    let end = at;
    while (!isDelimiter(text.charCodeAt(end))) end += 1;
    return end === at ? syntaxError(text, at) : end;
  }
  let depth = 0;
  let i = at;
  while (i < limit) {
    const c = text.charCodeAt(i);
    if (c === QUOTE) {
      i = stringEnd(text, i, limit);
      if (i < 0) return -1;
      continue;
    }
    if (c === BRACKET_OPEN || c === BRACE_OPEN) depth += 1;
    else if (c === BRACKET_CLOSE || c === BRACE_CLOSE) {
      depth -= 1;
      if (depth === 0) return i + 1;
    }
    i += 1;
  }
  return limit === text.length ? syntaxError(text, limit) : -1;
}

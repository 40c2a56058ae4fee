// The cache and queue of cover-art loads (the interface keeps one): at most two loads at a
// time, first come first served, and a cache bounded by entry count and by the characters
// of the data URLs it holds.

export const ARTWORK_MAX_ENTRIES = 32;
export const ARTWORK_MAX_CHARS = 12 * 1024 * 1024;
export const ARTWORK_MAX_RUNNING = 2;
export const UNSUPPORTED_ARTWORK = 'Unsupported artwork data';

const ACCEPTED_DATA_URL = /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/=]+$/;

export type ArtworkResult = string | null;
export type ArtworkLoadFunction = (path: string) => Promise<ArtworkResult | undefined>;

export function isAcceptedArtwork(result: unknown): boolean {
  return result === null || result === undefined || (typeof result === 'string' && ACCEPTED_DATA_URL.test(result));
}

export const WITHDRAWN_ARTWORK = 'Artwork load withdrawn';

/** A load waiting for its turn, and how many callers still want it. */
interface QueuedLoad {
  key: string;
  result: Promise<ArtworkResult>;
  start(): void;
  withdraw(): void;
  /** Callers that can still withdraw (Infinity once one came without a signal). */
  holders: number;
}

export class ArtworkLoader {
  private readonly entries = new Map<string, Promise<ArtworkResult>>();
  private readonly sizes = new Map<string, number>();
  private readonly queue: QueuedLoad[] = [];
  private running = 0;

  constructor(
    private readonly loadFunction: ArtworkLoadFunction,
    private readonly limits = { entries: ARTWORK_MAX_ENTRIES, chars: ARTWORK_MAX_CHARS, running: ARTWORK_MAX_RUNNING },
  ) {}

  /**
   * The cover of `key`, loading it with `path` unless an entry (pending or settled) exists.
   * A caller that passes a signal may abort it when it no longer needs the cover (its box
   * left the view): a load that has not started and that no caller needs any more is
   * withdrawn from the queue (its result fails with "Artwork load withdrawn") and forgotten.
   */
  load(key: string, path: string, signal?: AbortSignal): Promise<ArtworkResult> {
    const existing = this.entries.get(key);
    if (existing) {
      this.hold(existing, signal);
      return existing;
    }

    let queued!: QueuedLoad;
    const result = new Promise<ArtworkResult>((resolve, reject) => {
      const start = () => {
        this.running += 1;
        let settled: Promise<ArtworkResult>;
        try {
          settled = Promise.resolve(this.loadFunction(path)).then((value) => {
            if (!isAcceptedArtwork(value)) throw new Error(UNSUPPORTED_ARTWORK);
            return value ?? null;
          });
        } catch (error) {
          settled = Promise.reject(error);
        }
        settled
          .then(
            (value) => {
              if (this.entries.get(key) === result) this.sizes.set(key, value?.length ?? 0);
              resolve(value);
            },
            (error: unknown) => {
              if (this.entries.get(key) === result) this.forget(key);
              reject(error);
            },
          )
          .finally(() => {
            this.running -= 1;
            this.evict();
            this.startQueued();
          });
      };
      queued = { key, result: undefined as never, start, withdraw: () => reject(new Error(WITHDRAWN_ARTWORK)), holders: 0 };
    });
    queued.result = result;
    this.queue.push(queued);
    this.entries.set(key, result);
    this.hold(result, signal);
    this.evict();
    this.startQueued();
    return result;
  }

  /** Forgets the key's entry and size, so the next load asks again. */
  invalidate(key: string): void {
    this.forget(key);
  }

  /** The number of loads running now (for tests and diagnostics). */
  get runningCount(): number {
    return this.running;
  }

  /** Counts a caller of a queued load; its signal's abort may withdraw the load. */
  private hold(result: Promise<ArtworkResult>, signal?: AbortSignal): void {
    const queued = this.queue.find((load) => load.result === result);
    if (!queued) return;
    if (!signal) {
      queued.holders = Infinity;
      return;
    }
    queued.holders += 1;
    const release = () => {
      queued.holders -= 1;
      if (queued.holders === 0) this.withdraw(queued);
    };
    if (signal.aborted) release();
    else signal.addEventListener('abort', release, { once: true });
  }

  private withdraw(queued: QueuedLoad): void {
    const index = this.queue.indexOf(queued);
    if (index < 0) return; // started meanwhile
    this.queue.splice(index, 1);
    if (this.entries.get(queued.key) === queued.result) this.forget(queued.key);
    queued.withdraw();
  }

  private forget(key: string): void {
    this.entries.delete(key);
    this.sizes.delete(key);
  }

  private totalChars(): number {
    let total = 0;
    for (const size of this.sizes.values()) total += size;
    return total;
  }

  private evict(): void {
    while (this.entries.size > this.limits.entries || this.totalChars() > this.limits.chars) {
      const oldest = this.entries.keys().next();
      if (oldest.done) break;
      this.forget(oldest.value);
    }
  }

  private startQueued(): void {
    while (this.running < this.limits.running && this.queue.length > 0) {
      this.queue.shift()?.start();
    }
  }
}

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

export class ArtworkLoader {
  private readonly entries = new Map<string, Promise<ArtworkResult>>();
  private readonly sizes = new Map<string, number>();
  private readonly queue: Array<() => void> = [];
  private running = 0;

  constructor(
    private readonly loadFunction: ArtworkLoadFunction,
    private readonly limits = { entries: ARTWORK_MAX_ENTRIES, chars: ARTWORK_MAX_CHARS, running: ARTWORK_MAX_RUNNING },
  ) {}

  /** The cover of `key`, loading it with `path` unless an entry (pending or settled) exists. */
  load(key: string, path: string): Promise<ArtworkResult> {
    const existing = this.entries.get(key);
    if (existing) return existing;

    const result = new Promise<ArtworkResult>((resolve, reject) => {
      this.queue.push(() => {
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
      });
    });
    this.entries.set(key, result);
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
      this.queue.shift()?.();
    }
  }
}

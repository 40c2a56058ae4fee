// Notices when a deck that is meant to play stands still, and spaces out its restarts until it
// gives up.
//
// The desktop web view's media element can stay stuck after a seek: waiting for data that never
// comes, or saying it plays while its position stands. Only time the deck is meant to play
// counts, both for standing still and for the steady play that forgives earlier restarts: a
// deck paused or muted between its stalls still reaches its error.

/** How long a deck may stand still before its first restart; each later one waits twice as long, up to 4 times. */
export const STALL_MS = 3000;
/** Restarts of a deck that keeps standing still before it shows its error instead. */
export const MAX_STALL_RESTARTS = 3;
/** How often the position is read (a read asks the media pipeline). */
export const PROGRESS_CHECK_MS = 500;
/** The element's ready state with data beyond the current position. */
const HAVE_FUTURE_DATA = 3;

/** What the watchdog reads of a playing element. */
export interface WatchedMedia {
  readonly currentTime: number;
  readonly readyState: number;
}

export type StallVerdict = 'moving' | 'restart' | 'give up';

export class StallWatchdog {
  /** Restarts since the deck last played steadily for `STALL_MS`. */
  private restarts = 0;
  /** Meant-to-play time it has moved at every look; 0 once it stands. */
  private steadyMs = 0;
  /** While it is meant to play: when it was last seen moving (unset while it rests). */
  private movedAtMs: number | undefined;
  private checkedAtMs = 0;
  private checkedPosition = 0;

  /** The deck is not meant to play: the time until it is again counts neither way. */
  rest(): void {
    this.movedAtMs = undefined;
  }

  /** A look while the deck is meant to play; says whether it must start again, or give up. */
  look(media: WatchedMedia, nowMs: number): StallVerdict {
    if (this.movedAtMs === undefined) {
      this.movedAtMs = this.checkedAtMs = nowMs;
      this.checkedPosition = media.currentTime;
      return 'moving';
    }
    if (nowMs - this.checkedAtMs >= PROGRESS_CHECK_MS) this.check(media, nowMs);
    if (nowMs - this.movedAtMs < STALL_MS * 2 ** Math.min(this.restarts, 2)) return 'moving';
    return this.restarts < MAX_STALL_RESTARTS ? 'restart' : 'give up';
  }

  /** The deck starts again on a new element: one more restart, and a fresh look. */
  restarted(): void {
    this.restarts += 1;
    this.steadyMs = 0;
    this.rest();
  }

  private check(media: WatchedMedia, nowMs: number): void {
    const position = media.currentTime;
    // A position that creeps on while the element waits for data is standing still too.
    if (position !== this.checkedPosition && media.readyState >= HAVE_FUTURE_DATA) {
      this.steadyMs += nowMs - this.checkedAtMs;
      this.movedAtMs = nowMs;
      if (this.steadyMs >= STALL_MS) this.restarts = 0;
    } else {
      this.steadyMs = 0;
    }
    this.checkedAtMs = nowMs;
    this.checkedPosition = position;
  }
}

import { describe, expect, it } from 'vitest';
import { StallWatchdog, type StallVerdict } from './stallWatchdog';

/** A deck's element as the watchdog sees it, on a clock the test moves in 100 ms looks. */
class Watched {
  currentTime = 0;
  readyState = 4;
  nowMs = 0;
  readonly watchdog = new StallWatchdog();
  verdict: StallVerdict = 'moving';

  /** `seconds` of looks while meant to play; the position moves unless `standing`. */
  play(seconds: number, standing = false): this {
    for (let t = 0; t < seconds * 10; t++) {
      this.nowMs += 100;
      if (!standing) this.currentTime += 0.1;
      this.verdict = this.watchdog.look(this, this.nowMs);
      if (this.verdict !== 'moving') return this;
    }
    return this;
  }

  /** `seconds` in which the deck is not meant to play (paused or muted). */
  rest(seconds: number): this {
    this.watchdog.rest();
    this.nowMs += seconds * 1000;
    return this;
  }

  /** Restarted on a new element, which plays on from where it was. */
  restart(): this {
    this.watchdog.restarted();
    return this;
  }
}

describe('the stall watchdog', () => {
  it('starts its stall clock again when the deck is meant to play again, and never counts the pause', () => {
    // 2 s standing, a 10 s pause, then 2.5 s standing since the deck was played again.
    const deck = new Watched().play(1).play(2, true).rest(10).play(2.5, true);
    expect(deck.verdict).toBe('moving');
    deck.play(1, true);
    expect(deck.verdict).toBe('restart');
  });

  it.each([
    // case, the steady play after a restart, the wait of the next stall
    ['three seconds in one stretch', (d: Watched) => d.play(3.2), 3],
    ['three seconds across pauses', (d: Watched) => d.play(2).rest(5).play(2), 3],
    ['two seconds around a long pause', (d: Watched) => d.play(1).rest(20).play(1), 6],
  ])('forgives the restarts after %s of steady play', (_case, steady, waitS) => {
    const deck = new Watched().play(1).play(3.5, true);
    expect(deck.verdict).toBe('restart');
    steady(deck.restart());
    const standsFrom = deck.nowMs;
    deck.play(20, true);
    expect(deck.verdict).toBe('restart');
    expect((deck.nowMs - standsFrom) / 1000).toBeGreaterThanOrEqual(waitS - 0.5);
    expect((deck.nowMs - standsFrom) / 1000).toBeLessThanOrEqual(waitS + 0.5);
  });

  it('gives up on the fourth stall, however long it rested between them', () => {
    const deck = new Watched().play(1);
    const verdicts: StallVerdict[] = [];
    for (let stall = 0; stall < 4; stall++) {
      deck.play(2).rest(30).play(0.5).play(13, true);
      verdicts.push(deck.verdict);
      deck.restart();
    }
    expect(verdicts).toEqual(['restart', 'restart', 'restart', 'give up']);
  });
});

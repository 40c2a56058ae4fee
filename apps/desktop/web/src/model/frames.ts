// Work that waits for the page's next animation frame. Everything queued before a frame runs
// together in it, in the order it was queued, so a burst of back-end answers costs one pass over
// the library and one render per frame rather than one per answer. A hidden window draws no
// frames; queued work then runs at the latest after 100 ms.

const FALLBACK_MS = 100;

let queued: Array<() => void> = [];
let frame: number | undefined;
let timer: ReturnType<typeof setTimeout> | undefined;

function runQueued(): void {
  if (frame !== undefined) cancelAnimationFrame(frame);
  clearTimeout(timer);
  frame = undefined;
  timer = undefined;
  const jobs = queued;
  queued = [];
  for (const job of jobs) {
    try {
      job();
    } catch (error) {
      // One failing job does not keep the others from running; the fault still surfaces.
      queueMicrotask(() => {
        throw error;
      });
    }
  }
}

/** Runs `job` in the next animation frame (work queued from a job waits for the frame after). */
export function nextFrame(job: () => void): void {
  queued.push(job);
  if (queued.length > 1) return;
  if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(runQueued);
  timer = setTimeout(runQueued, FALLBACK_MS);
}

/**
 * A function that hands on only the newest of the values given to it before the next frame;
 * a value that `urgent` tells apart from the last one handed on goes on at once.
 */
export function latestPerFrame<T>(deliver: (value: T) => void, urgent?: (value: T, last: T | undefined) => boolean): (value: T) => void {
  let latest: T;
  let last: T | undefined;
  let handedOn = true;
  let waiting = false;
  const handOn = (value: T) => {
    handedOn = true;
    last = value;
    deliver(value);
  };
  return (value) => {
    latest = value;
    if (urgent?.(value, last)) {
      handOn(value);
      return;
    }
    handedOn = false;
    if (waiting) return;
    waiting = true;
    nextFrame(() => {
      waiting = false;
      if (!handedOn) handOn(latest);
    });
  };
}

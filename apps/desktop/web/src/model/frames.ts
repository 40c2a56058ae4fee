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
  runAll(jobs);
}

function runAll(jobs: Array<() => void>): void {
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

const framesOrTimeouts = new Map<number, { frame?: number; timer: ReturnType<typeof setTimeout> }>();
let lastFrameOrTimeout = 0;

/**
 * Like `requestAnimationFrame`, for a loop that must keep going while nothing else on the page
 * changes (the mixer's meters): the callback also runs when no frame comes within 100 ms, once,
 * with the time it ran. Besides a hidden window, the web view may hold back the frames a page
 * asks for for a long while, as it does while one of its media elements is stuck loading.
 */
export function requestFrameOrTimeout(callback: (nowMs: number) => void): number {
  const handle = ++lastFrameOrTimeout;
  const run = (nowMs: number) => {
    if (!framesOrTimeouts.has(handle)) return;
    cancelFrameOrTimeout(handle);
    callback(nowMs);
  };
  const request: { frame?: number; timer: ReturnType<typeof setTimeout> } = {
    timer: setTimeout(() => run(performance.now()), FALLBACK_MS),
  };
  framesOrTimeouts.set(handle, request);
  if (typeof requestAnimationFrame === 'function') request.frame = requestAnimationFrame(run);
  return handle;
}

export function cancelFrameOrTimeout(handle: number): void {
  const request = framesOrTimeouts.get(handle);
  if (!request) return;
  framesOrTimeouts.delete(handle);
  if (request.frame !== undefined) cancelAnimationFrame(request.frame);
  clearTimeout(request.timer);
}

/**
 * A queue like `nextFrame` that runs at most once every `intervalMs`: work queued within the
 * interval after a run waits for the first frame after it, and then runs together, in order.
 * For the answers of a long run of back-end calls (an import of thousands of files), so that
 * the page renders their changes a few times a second instead of in every frame, and the
 * frames between draw nothing new and leave the page's thread to the answers.
 */
export function pacedFrames(intervalMs: number, now: () => number = () => performance.now()): (job: () => void) => void {
  let waiting: Array<() => void> = [];
  let lastRun = -Infinity;
  let scheduled = false;
  const run = () => {
    scheduled = false;
    lastRun = now();
    const jobs = waiting;
    waiting = [];
    runAll(jobs);
  };
  return (job) => {
    waiting.push(job);
    if (scheduled) return;
    scheduled = true;
    const wait = lastRun + intervalMs - now();
    if (wait <= 0) nextFrame(run);
    else setTimeout(() => nextFrame(run), wait);
  };
}

/**
 * A function that hands on only the newest of the values given to it before the next frame
 * (or the next run of `schedule`); a value that `urgent` tells apart from the last one handed
 * on goes on at once.
 */
export function latestPerFrame<T>(
  deliver: (value: T) => void,
  urgent?: (value: T, last: T | undefined) => boolean,
  schedule: (job: () => void) => void = nextFrame,
): (value: T) => void {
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
    schedule(() => {
      waiting = false;
      if (!handedOn) handOn(latest);
    });
  };
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cancelFrameOrTimeout, latestPerFrame, nextFrame, pacedFrames, requestFrameOrTimeout } from './frames';

// Frames the test draws by hand; timers are fake, so the hidden-window fallback runs only
// when the test moves the clock.
let frames: Map<number, FrameRequestCallback>;
let nextId: number;

function drawFrame() {
  const due = [...frames.values()];
  frames.clear();
  for (const callback of due) callback(performance.now());
}

beforeEach(() => {
  frames = new Map();
  nextId = 1;
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
    frames.set(nextId, callback);
    return nextId++;
  });
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((id) => void frames.delete(id));
});

afterEach(() => {
  // Whatever a test left queued runs, so that the next test starts with an empty queue.
  vi.runAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('nextFrame', () => {
  it('runs the work queued before a frame together in it, in order; work queued from it waits for the next frame', () => {
    const ran: string[] = [];
    nextFrame(() => ran.push('a'));
    nextFrame(() => {
      ran.push('b');
      nextFrame(() => ran.push('from b'));
    });
    nextFrame(() => ran.push('c'));
    expect(ran).toEqual([]);
    drawFrame();
    expect(ran).toEqual(['a', 'b', 'c']);
    drawFrame();
    expect(ran).toEqual(['a', 'b', 'c', 'from b']);
    // The frame cancelled the fallback: nothing runs twice.
    vi.advanceTimersByTime(1000);
    expect(ran).toEqual(['a', 'b', 'c', 'from b']);
  });

  it('runs the work of a window that draws no frames after 100 ms, once', () => {
    const ran: string[] = [];
    nextFrame(() => ran.push('a'));
    vi.advanceTimersByTime(99);
    expect(ran).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(ran).toEqual(['a']);
    drawFrame();
    expect(ran).toEqual(['a']);
  });

  it('runs the rest of a frame when one job throws, and still lets the fault surface', async () => {
    const surfaced: unknown[] = [];
    const onError = (error: unknown) => surfaced.push(error);
    process.on('uncaughtException', onError);
    try {
      const ran: string[] = [];
      nextFrame(() => ran.push('a'));
      nextFrame(() => {
        throw new Error('broken job');
      });
      nextFrame(() => ran.push('c'));
      drawFrame();
      expect(ran).toEqual(['a', 'c']);
      await vi.waitFor(() => expect(surfaced).toEqual([new Error('broken job')]));
    } finally {
      process.off('uncaughtException', onError);
    }
  });
});

describe('requestFrameOrTimeout', () => {
  // step: 'frame' draws a frame, a number moves the clock by that many ms, 'cancel' cancels
  // the request; runs: how many times the callback has run after each step.
  it.each([
    { case: 'a frame comes first', steps: [50, 'frame', 1000, 'frame'], runs: [0, 1, 1, 1] },
    { case: 'no frame comes', steps: [99, 1, 'frame', 1000], runs: [0, 1, 1, 1] },
    { case: 'cancelled', steps: ['cancel', 'frame', 1000], runs: [0, 0, 0] },
  ])('runs the callback once, on the frame or 100 ms later: $case', ({ steps, runs }) => {
    const times: number[] = [];
    const handle = requestFrameOrTimeout((nowMs) => times.push(nowMs));
    steps.forEach((step, i) => {
      if (step === 'frame') drawFrame();
      else if (step === 'cancel') cancelFrameOrTimeout(handle);
      else vi.advanceTimersByTime(step as number);
      expect(times.length, `after step ${i}`).toBe(runs[i]);
    });
    expect(times.every((t) => Number.isFinite(t))).toBe(true);
  });

  it('keeps a loop going while no frame comes, each step asking anew', () => {
    let steps = 0;
    const step = () => {
      steps += 1;
      if (steps < 5) requestFrameOrTimeout(step);
    };
    requestFrameOrTimeout(step);
    vi.advanceTimersByTime(250);
    expect(steps).toBe(2);
    drawFrame();
    expect(steps).toBe(3);
    vi.advanceTimersByTime(1000);
    expect(steps).toBe(5);
  });
});

describe('pacedFrames', () => {
  it('runs in the next frame after a quiet time, and work queued within the interval after a run waits for the first frame past it', () => {
    let clock = 0;
    const paced = pacedFrames(100, () => clock);
    const ran: string[] = [];
    paced(() => ran.push('a'));
    drawFrame();
    expect(ran).toEqual(['a']);
    clock = 40;
    paced(() => ran.push('b'));
    paced(() => ran.push('c'));
    drawFrame();
    expect(ran).toEqual(['a']);
    clock = 100;
    vi.advanceTimersByTime(60);
    expect(ran).toEqual(['a']);
    drawFrame();
    expect(ran).toEqual(['a', 'b', 'c']);
    // Hands a value on with the paced run, the newest one only.
    const delivered: number[] = [];
    const publish = latestPerFrame((value: number) => delivered.push(value), undefined, paced);
    clock = 150;
    publish(1);
    publish(2);
    drawFrame();
    expect(delivered).toEqual([]);
    clock = 200;
    vi.advanceTimersByTime(50);
    drawFrame();
    expect(delivered).toEqual([2]);
  });
});

describe('latestPerFrame', () => {
  const phaseChanged = (value: { phase: string; done: number }, last: { phase: string; done: number } | undefined) =>
    value.phase !== last?.phase;

  it('hands on the newest value once per frame and never drops the last one', () => {
    const delivered: number[] = [];
    const publish = latestPerFrame((value: number) => delivered.push(value));
    for (let i = 1; i <= 50; i += 1) publish(i);
    expect(delivered).toEqual([]);
    drawFrame();
    expect(delivered).toEqual([50]);
    // A quiet frame hands on nothing; the next value comes with the frame after it.
    drawFrame();
    publish(51);
    drawFrame();
    expect(delivered).toEqual([50, 51]);
  });

  it('hands on an urgent value at once, and what follows it in the same frame with the frame', () => {
    const delivered: Array<{ phase: string; done: number }> = [];
    const publish = latestPerFrame((value: { phase: string; done: number }) => delivered.push(value), phaseChanged);
    publish({ phase: 'running', done: 0 });
    expect(delivered).toEqual([{ phase: 'running', done: 0 }]);
    publish({ phase: 'running', done: 1 });
    publish({ phase: 'running', done: 2 });
    publish({ phase: 'idle', done: 3 });
    // The phase change went on at once; the frame has nothing newer to hand on.
    expect(delivered.at(-1)).toEqual({ phase: 'idle', done: 3 });
    drawFrame();
    expect(delivered).toEqual([
      { phase: 'running', done: 0 },
      { phase: 'idle', done: 3 },
    ]);
    publish({ phase: 'running', done: 0 });
    publish({ phase: 'running', done: 7 });
    drawFrame();
    expect(delivered.at(-1)).toEqual({ phase: 'running', done: 7 });
    expect(delivered).toHaveLength(4);
  });
});

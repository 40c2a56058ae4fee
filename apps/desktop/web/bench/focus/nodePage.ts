// What the page's code finds around it in the web view, for the session run in Node: a window
// that takes and fires events (the focus among them), its local storage, animation frames at
// 60 Hz that come only when the thread is free, and tasks run one at a time with the timers
// (the frames among them) between any two, as a web view runs them. Node's own message ports
// hand over up to a thousand messages before a timer runs, so that a page's work cut into
// slices of a few milliseconds would show as one long block.
import { STORAGE_KEYS } from '../../src/bridge/storage';

const FRAME_MS = 1000 / 60;

function memoryStorage(initial: Record<string, string>): Storage {
  const values = new Map(Object.entries(initial));
  return {
    get length() {
      return values.size;
    },
    key: (index: number) => [...values.keys()][index] ?? null,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, String(value)),
    removeItem: (key: string) => void values.delete(key),
    clear: () => values.clear(),
  };
}

const tasks: Array<() => void> = [];
let taskTurnAsked = false;

function runOneTask(): void {
  const task = tasks.shift();
  taskTurnAsked = tasks.length > 0;
  if (taskTurnAsked) setImmediate(runOneTask);
  task?.();
}

/** Runs `task` as a task of its own, after those queued before it. */
export function queueTask(task: () => void): void {
  tasks.push(task);
  if (taskTurnAsked) return;
  taskTurnAsked = true;
  setImmediate(runOneTask);
}

/** A message port whose every message is a task of its own. */
class TaskPort {
  onmessage: ((event: { data: unknown }) => void) | null = null;
  partner: TaskPort | null = null;
  postMessage(data: unknown): void {
    const target = this.partner;
    queueTask(() => target?.onmessage?.({ data }));
  }
  start(): void {}
  close(): void {}
  unref(): void {}
}

class TaskChannel {
  readonly port1 = new TaskPort();
  readonly port2 = new TaskPort();
  constructor() {
    this.port1.partner = this.port2;
    this.port2.partner = this.port1;
  }
}

/** Frames on a 60 Hz clock: the callbacks asked for before a tick run in it, in order. Answers the ticks' times. */
function installFrames(): number[] {
  const ticks: number[] = [];
  let queued: Array<[number, FrameRequestCallback]> = [];
  const cancelled = new Set<number>();
  let nextHandle = 1;
  let timer: ReturnType<typeof setTimeout> | null = null;
  // The number of the last frame drawn: a timer may fire a little before its time, and its
  // frame is then not drawn twice.
  let lastFrame = -1;
  const tick = () => {
    timer = null;
    const now = performance.now();
    lastFrame = Math.round(now / FRAME_MS);
    ticks.push(now);
    const due = queued;
    queued = [];
    for (const [handle, callback] of due) {
      if (!cancelled.delete(handle)) callback(now);
    }
  };
  const scope = globalThis as unknown as Record<string, unknown>;
  scope.requestAnimationFrame = (callback: FrameRequestCallback): number => {
    const handle = nextHandle++;
    queued.push([handle, callback]);
    if (timer === null) {
      const now = performance.now();
      const next = Math.max(lastFrame + 1, Math.floor(now / FRAME_MS) + 1);
      timer = setTimeout(tick, next * FRAME_MS - now);
    }
    return handle;
  };
  scope.cancelAnimationFrame = (handle: number) => {
    if (queued.some(([queuedHandle]) => queuedHandle === handle)) cancelled.add(handle);
  };
  return ticks;
}

export interface PageWindow extends EventTarget {
  localStorage: Storage;
}

/**
 * Installs `window` (an event target with the page's local storage, holding the destination
 * folder the user chose) and the animation frames; answers the window and the frames' times.
 */
export function installPageGlobals(destinationDir: string): { page: PageWindow; frameTimes: readonly number[] } {
  const page = Object.assign(new EventTarget(), {
    localStorage: memoryStorage({ [STORAGE_KEYS.destinationDir]: destinationDir }),
  });
  (globalThis as unknown as { window: PageWindow }).window = page;
  (globalThis as unknown as { MessageChannel: unknown }).MessageChannel = TaskChannel;
  return { page, frameTimes: installFrames() };
}

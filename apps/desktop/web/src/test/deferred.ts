// Promises a test settles by hand, and a way to let pending promise callbacks run.

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * A function whose every call answers a promise the test settles later; `calls` lists the
 * arguments and the deferred answer of each call, in order.
 */
export function controllable<Args extends unknown[], T>() {
  const calls: Array<{ args: Args; answer: Deferred<T> }> = [];
  const fn = (...args: Args): Promise<T> => {
    const answer = deferred<T>();
    calls.push({ args, answer });
    return answer.promise;
  };
  return { fn, calls };
}

/** Lets every queued promise callback run (a few macrotask turns). */
export async function settle(turns = 3): Promise<void> {
  for (let i = 0; i < turns; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

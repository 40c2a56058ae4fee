import { describe, expect, it } from 'vitest';
import type { ImportProgress } from '../bridge/types';
import { controllable, settle } from '../test/deferred';
import {
  createImportQueue,
  IDLE_IMPORT_STATE,
  type ImportBatchOptions,
  type ImportOutcome,
  type ImportProgressSink,
  type ImportState,
} from './importQueue';

const OUTCOME: ImportOutcome = { ready: 2, failed: 0, skipped: 0, empty: false };

function setup() {
  const job = controllable<[string[], string, ImportProgressSink, ImportBatchOptions], ImportOutcome>();
  const states: ImportState[] = [];
  let n = 0;
  const queue = createImportQueue(job.fn, (state) => states.push(state), { uuid: () => `u${++n}` });
  const last = () => states[states.length - 1];
  return { job, states, queue, last };
}

const reading = (requestId: string, completed: number, total: number | null, currentFile: string | null = null): ImportProgress => ({
  requestId,
  phase: 'reading',
  completed,
  total,
  currentFile,
});

describe('ImportQueue', () => {
  it('runs batches first in, first out, each with its own request id', async () => {
    const { job, queue, last } = setup();
    const done = [queue.enqueue(['/a']), queue.enqueue(['/b']), queue.enqueue(['/c'])];
    expect(job.calls.map((c) => c.args[0])).toEqual([['/a']]);
    expect(last()).toMatchObject({ busy: true, queued: 2 });
    expect(job.calls[0].args[1]).toBe('cv-import-u1');

    job.calls[0].answer.resolve(OUTCOME);
    await done[0];
    await settle();
    expect(job.calls.map((c) => c.args[0])).toEqual([['/a'], ['/b']]);
    expect(job.calls[1].args[1]).toBe('cv-import-u2');
    expect(last()).toEqual({ ...IDLE_IMPORT_STATE, phase: 'scanning', queued: 1, busy: true, requestId: 'cv-import-u2' });

    job.calls[1].answer.resolve(OUTCOME);
    await settle();
    job.calls[2].answer.resolve({ ready: 1, failed: 1, skipped: 3, empty: false });
    await Promise.all(done);
    await settle();
    expect(last()).toMatchObject({ phase: 'complete', busy: false, queued: 0, ready: 1, failed: 1, skipped: 3 });
    expect(queue.isBusy()).toBe(false);
  });

  it.each([
    { ending: 'its outcome', end: (answer: { resolve(o: ImportOutcome): void }) => answer.resolve(OUTCOME) },
    { ending: 'its failure', end: (answer: { reject(e: unknown): void }) => answer.reject('Analysis cancelled') },
  ])('cancel aborts the current batch, drops the waiting ones and never publishes $ending', async ({ end }) => {
    const { job, queue, states, last } = setup();
    const first = queue.enqueue(['/a']);
    const second = queue.enqueue(['/b']);
    const { signal, analyzing, settled } = job.calls[0].args[2];
    analyzing(3);
    settled('/m/one.wav', true);
    queue.cancel();
    expect(signal.aborted).toBe(true);
    expect(last()).toEqual({ phase: 'idle', busy: false, queued: 0, completed: 0, ready: 0, failed: 0, skipped: 0, empty: false });
    await second; // dropped, completes at once
    const published = states.length;
    end(job.calls[0].answer);
    await first;
    await settle();
    expect(states).toHaveLength(published);
    expect(job.calls).toHaveLength(1);
  });

  // batches: the input paths of each batch (the first runs); the rest, what runs after
  // cancelling the paths under /x: the batches in the order they run, and whether the
  // running one stopped
  it.each([
    { batches: [['/a'], ['/x/1'], ['/b']], runs: [['/a'], ['/b']], stopped: false },
    { batches: [['/a'], ['/x/1', '/b'], ['/c']], runs: [['/a'], ['/b'], ['/c']], stopped: false },
    { batches: [['/x/1'], ['/b']], runs: [['/x/1'], ['/b']], stopped: true },
    { batches: [['/x/1', '/a'], ['/b']], runs: [['/x/1', '/a'], ['/a'], ['/b']], stopped: true },
    { batches: [['/x/1']], runs: [['/x/1']], stopped: true },
  ])('cancels only the paths under a root: $batches runs $runs', async ({ batches, runs, stopped }) => {
    const { job, queue, last } = setup();
    const done = batches.map((paths) => queue.enqueue(paths));
    const { signal } = job.calls[0].args[2];
    expect(queue.cancelPaths((path) => path.startsWith('/x/'))).toBe(stopped);
    expect(signal.aborted).toBe(stopped);
    for (let index = 0; index < job.calls.length; index += 1) {
      job.calls[index].answer.resolve(OUTCOME);
      await settle();
    }
    await Promise.all(done);
    expect(job.calls.map((c) => c.args[0])).toEqual(runs);
    expect(last()).toMatchObject({ busy: false, queued: 0 });
  });

  it('names the paths of the running and the waiting batches until they end or are cancelled', async () => {
    const { job, queue } = setup();
    const first = queue.enqueue(['/a', '/b']);
    void queue.enqueue(['/c']);
    expect(queue.pendingPaths()).toEqual(['/a', '/b', '/c']);
    job.calls[0].answer.resolve(OUTCOME);
    await first;
    expect(queue.pendingPaths()).toEqual(['/c']);
    queue.cancel();
    expect(queue.pendingPaths()).toEqual([]);
  });

  it('calls back on a stopped run before the rest of its batch starts again', () => {
    const { job, queue } = setup();
    void queue.enqueue(['/x/1', '/a']);
    const order: string[] = [];
    const stopped = queue.cancelPaths(
      (path) => path.startsWith('/x/'),
      () => order.push(`stopped with ${job.calls.length} run`),
    );
    order.push(`then ${job.calls.length} runs`);
    expect(stopped).toBe(true);
    expect(order).toEqual(['stopped with 1 run', 'then 2 runs']);
    expect(job.calls[1].args[0]).toEqual(['/a']);
  });

  it('holds every batch while paused, the running one stopped to run again, and goes on when resumed', async () => {
    const { job, queue, last } = setup();
    void queue.enqueue(['/a']);
    void queue.enqueue(['/b']);
    const { signal } = job.calls[0].args[2];
    queue.pause();
    expect(signal.aborted).toBe(true);
    void queue.enqueue(['/c']);
    queue.cancelPaths((path) => path === '/b');
    job.calls[0].answer.resolve(OUTCOME);
    await settle();
    expect(job.calls).toHaveLength(1);
    expect(queue.pendingPaths()).toEqual(['/a', '/c']);
    expect(queue.isBusy()).toBe(true);

    queue.resume();
    expect(job.calls.map((c) => c.args[0])).toEqual([['/a'], ['/a']]);
    job.calls[1].answer.resolve(OUTCOME);
    await settle();
    job.calls[2].answer.resolve(OUTCOME);
    await settle();
    expect(job.calls.map((c) => c.args[0])).toEqual([['/a'], ['/a'], ['/c']]);
    expect(last()).toMatchObject({ phase: 'complete', busy: false });
  });

  // stop: how the running resumed batch is stopped and handed to a run again
  it.each([
    { stop: 'a pause', interrupt: (queue: ReturnType<typeof setup>['queue']) => (queue.pause(), queue.resume()) },
    { stop: 'a removed path', interrupt: (queue: ReturnType<typeof setup>['queue']) => queue.cancelPaths((path) => path === '/a/x.wav') },
  ])('a resumed batch stopped by $stop runs again as resumed, and a batch of the user after it as the user\'s', async ({ interrupt }) => {
    const { job, queue } = setup();
    void queue.enqueue(['/a/x.wav', '/a/y.wav'], { resumed: true });
    void queue.enqueue(['/b']);
    interrupt(queue);
    job.calls[0].answer.resolve(OUTCOME);
    await settle();
    job.calls[1].answer.resolve(OUTCOME);
    await settle();
    expect(job.calls.map((c) => [c.args[0].at(-1), c.args[3].resumed === true])).toEqual([
      ['/a/y.wav', true],
      ['/a/y.wav', true],
      ['/b', false],
    ]);
  });

  it('runs a batch enqueued right after a cancel while the cancelled job is still finishing', async () => {
    const { job, queue, last } = setup();
    void queue.enqueue(['/old']);
    queue.cancel();
    const fresh = queue.enqueue(['/new']);
    expect(job.calls.map((c) => c.args[0])).toEqual([['/old'], ['/new']]);
    expect(last()).toMatchObject({ phase: 'scanning', busy: true, requestId: 'cv-import-u2' });

    job.calls[0].answer.resolve({ ready: 9, failed: 9, skipped: 9, empty: false });
    await settle();
    expect(last()).toMatchObject({ phase: 'scanning', requestId: 'cv-import-u2' });
    job.calls[1].answer.resolve(OUTCOME);
    await fresh;
    expect(last()).toMatchObject({ phase: 'complete', ready: 2, busy: false });
  });

  it('publishes nothing once disposed and ignores later batches', async () => {
    const { job, queue, states } = setup();
    const pending = queue.enqueue(['/a']);
    const sink = job.calls[0].args[2];
    queue.dispose();
    const published = states.length;
    expect(sink.signal.aborted).toBe(true);
    await queue.enqueue(['/b']);
    queue.cancel();
    sink.reading(reading('cv-import-u1', 1, 2));
    job.calls[0].answer.resolve(OUTCOME);
    await pending;
    expect(states).toHaveLength(published);
    expect(job.calls).toHaveLength(1);
    expect(queue.isBusy()).toBe(false);
  });

  it('shows a failed batch and keeps its message for the next one', async () => {
    const { job, queue, last } = setup();
    void queue.enqueue(['/a']);
    void queue.enqueue(['/b']);
    job.calls[0].answer.reject('I/O error: permission denied');
    await settle();
    expect(job.calls).toHaveLength(2);
    expect(last()).toMatchObject({ phase: 'scanning', error: 'I/O error: permission denied', busy: true });
    job.calls[1].answer.resolve(OUTCOME);
    await settle();
    expect(last()).toMatchObject({ phase: 'complete', error: 'I/O error: permission denied', busy: false });

    void queue.enqueue(['/c']);
    expect(last().error).toBeUndefined();
  });

  describe('reading reports', () => {
    it('takes valid reports and moves to reading', () => {
      const { job, queue, last } = setup();
      void queue.enqueue(['/a']);
      const { reading: report } = job.calls[0].args[2];
      report(reading('cv-import-u1', 0, 10));
      expect(last()).toMatchObject({ phase: 'reading', completed: 0, total: 10 });
      report(reading('cv-import-u1', 7, 10, 'seven.wav'));
      expect(last()).toMatchObject({ phase: 'reading', completed: 7, total: 10, currentFile: 'seven.wav' });
      report(reading('cv-import-u1', 7, 10));
      expect(last().currentFile).toBeUndefined();
    });

    it.each([
      { case: 'another request', message: reading('cv-import-other', 8, 10) },
      { case: '5 after 7', message: reading('cv-import-u1', 5, 10) },
      { case: 'a changed total', message: reading('cv-import-u1', 8, 11) },
      { case: 'completed above total', message: reading('cv-import-u1', 11, 10) },
      { case: 'an unsafe integer', message: reading('cv-import-u1', 8, 2 ** 53) },
      { case: 'a fraction', message: reading('cv-import-u1', 7.5, 10) },
      { case: 'no total', message: reading('cv-import-u1', 8, null) },
      { case: 'the scanning phase', message: { ...reading('cv-import-u1', 8, 10), phase: 'scanning' as const } },
    ])('drops a report with $case', ({ message }) => {
      const { job, queue, last } = setup();
      void queue.enqueue(['/a']);
      const sink = job.calls[0].args[2];
      sink.reading(reading('cv-import-u1', 7, 10));
      const before = last();
      sink.reading(message);
      expect(last()).toBe(before);
    });

    it('drops a negative count before any report', () => {
      const { job, queue, last } = setup();
      void queue.enqueue(['/a']);
      job.calls[0].args[2].reading(reading('cv-import-u1', -1, 10));
      expect(last().phase).toBe('scanning');
    });

    it('drops reading reports while analysing', () => {
      const { job, queue, last } = setup();
      void queue.enqueue(['/a']);
      const sink = job.calls[0].args[2];
      sink.reading(reading('cv-import-u1', 2, 2));
      sink.analyzing(2);
      sink.reading(reading('cv-import-u1', 2, 2));
      expect(last()).toMatchObject({ phase: 'analyzing', completed: 0, total: 2 });
    });
  });

  it('counts each settled track once and no further than the total', () => {
    const { job, queue, last } = setup();
    void queue.enqueue(['/a']);
    const sink = job.calls[0].args[2];
    sink.settled('/m/early.wav', true); // not analysing yet
    expect(last().phase).toBe('scanning');
    sink.analyzing(2);
    sink.analyzing(5); // only the first count holds
    sink.settled('/m/one.wav', true);
    sink.settled('/m/one.wav', true);
    expect(last()).toMatchObject({ completed: 1, total: 2, ready: 1, failed: 0, currentFile: 'one.wav' });
    sink.settled('C:\\m\\two.wav', false);
    sink.settled('/m/three.wav', true);
    expect(last()).toMatchObject({ completed: 2, total: 2, ready: 1, failed: 1, currentFile: 'two.wav' });
  });

  it('ends a batch at "complete" with completed equal to the total', async () => {
    const { job, queue, last } = setup();
    const done = queue.enqueue(['/a']);
    const sink = job.calls[0].args[2];
    sink.analyzing(3);
    sink.settled('/x.wav', true);
    job.calls[0].answer.resolve({ ready: 3, failed: 0, skipped: 0, empty: false });
    await done;
    expect(last()).toMatchObject({ phase: 'complete', completed: 3, total: 3, currentFile: undefined });
  });
});

import { describe, expect, it } from 'vitest';
import { stringifyListInSlices } from '../bridge/jsonSlices';
import { controllable, settle } from '../test/deferred';
import { track } from '../test/records';
import { createSessionSaver } from './sessionSaver';
import type { TrackItem } from './trackItem';

const list = (...names: string[]) => names.map((name) => track(`/music/${name}.wav`));
const ids = (json: string) => (JSON.parse(json) as TrackItem[]).map((t) => t.id);

/** A saver whose texts are written slice by slice, as the page does, and whose sends the test answers. */
function saverWithSlicedWrites() {
  const send = controllable<[string], void>();
  const errors: unknown[] = [];
  const saver = createSessionSaver({
    write: (tracks, signal) => stringifyListInSlices(tracks, { signal, budgetMs: 0 }),
    send: send.fn,
    onError: (error) => errors.push(error),
  });
  return { saver, send, errors };
}

describe('createSessionSaver', () => {
  it('sends the exact text of the list, and a save on its way never loses a later change', async () => {
    const { saver, send } = saverWithSlicedWrites();
    const first = list('a', 'b');
    saver.save(first);
    await settle();
    expect(send.calls.map((c) => c.args[0])).toEqual([JSON.stringify(first)]);

    // Two changes while the first save is on its way: one more save, of the newest list,
    // sent once the first has been answered.
    saver.save(list('a', 'b', 'c'));
    saver.save(list('c', 'a'));
    await settle();
    expect(send.calls).toHaveLength(1);
    send.calls[0].answer.resolve();
    await settle();
    expect(send.calls.map((c) => ids(c.args[0]))).toEqual([
      ['/music/a.wav', '/music/b.wav'],
      ['/music/c.wav', '/music/a.wav'],
    ]);
    send.calls[1].answer.resolve();
    await settle();
    expect(send.calls).toHaveLength(2);
  });

  it('drops a list being written for a newer one, and only the newer is sent', async () => {
    const write = controllable<[readonly TrackItem[], AbortSignal], string>();
    const sent: string[] = [];
    const saver = createSessionSaver({ write: write.fn, send: async (text) => void sent.push(text), onError: () => undefined });
    saver.save(list('old'));
    saver.save(list('new'));
    expect(write.calls[0].args[1].aborted).toBe(true);
    write.calls[0].answer.reject(write.calls[0].args[1].reason);
    await settle();
    expect(write.calls).toHaveLength(2);
    // A writer that finishes although its signal was aborted is not sent either.
    saver.save(list('newest'));
    write.calls[1].answer.resolve('["new"]');
    await settle();
    write.calls[2].answer.resolve('["newest"]');
    await settle();
    expect(sent).toEqual(['["newest"]']);
  });

  it('reports a failed save and still sends the next one', async () => {
    const { saver, send, errors } = saverWithSlicedWrites();
    saver.save(list('a'));
    await settle();
    saver.save(list('b'));
    send.calls[0].answer.reject('Database error: disk full');
    await settle();
    expect(errors).toEqual(['Database error: disk full']);
    expect(ids(send.calls[1].args[0])).toEqual(['/music/b.wav']);
  });

  it('sends nothing more after cancel, and saves again when asked to', async () => {
    const { saver, send } = saverWithSlicedWrites();
    saver.save(list('a'));
    await settle();
    saver.save(list('b'));
    saver.cancel();
    send.calls[0].answer.resolve();
    await settle();
    expect(send.calls).toHaveLength(1);
    saver.save(list('c'));
    await settle();
    expect(ids(send.calls[1].args[0])).toEqual(['/music/c.wav']);
  });

  it('flushes a list already on its way without sending it twice, and answers once the back end has', async () => {
    const { saver, send } = saverWithSlicedWrites();
    const newest = list('a', 'b');
    saver.save(newest);
    await settle();
    let flushed = false;
    void saver.flush(newest).then(() => (flushed = true));
    await settle();
    expect(flushed).toBe(false);
    send.calls[0].answer.resolve();
    await settle();
    expect(flushed).toBe(true);
    expect(send.calls).toHaveLength(1);
    expect(saver.stored()).toBe(newest);
  });

  it('keeps writing a list whose change waits longer than the maximum, so a list that keeps changing is still saved', async () => {
    const write = controllable<[readonly TrackItem[], AbortSignal], string>();
    const sent: string[] = [];
    let clock = 0;
    const saver = createSessionSaver({
      write: write.fn,
      send: async (text) => void sent.push(text),
      onError: () => undefined,
      keepWritingAfterMs: 2000,
      now: () => clock,
      rest: async () => undefined,
    });
    saver.save(list('a'));
    clock = 1000;
    saver.save(list('a', 'b')); // a recent change: the write in hand is dropped for it
    expect(write.calls[0].args[1].aborted).toBe(true);
    write.calls[0].answer.reject(write.calls[0].args[1].reason);
    await settle();
    clock = 2500;
    saver.save(list('a', 'b', 'c')); // the oldest change waits 2.5 s: the write in hand goes on
    expect(write.calls[1].args[1].aborted).toBe(false);
    write.calls[1].answer.resolve('["a","b"]');
    await settle();
    write.calls[2].answer.resolve('["a","b","c"]');
    await settle();
    expect(sent).toEqual(['["a","b"]', '["a","b","c"]']);
  });

  it('runs an operation after the saves asked for before it, and before those asked for after', async () => {
    const { saver, send } = saverWithSlicedWrites();
    const order: string[] = [];
    saver.save(list('a', 'b'));
    await settle();
    // The list in hand and the one asked for before the operation go first.
    saver.save(list('a', 'b', 'c'));
    const removed = saver.after(async () => {
      order.push(`remove after ${send.calls.length} saves`);
      return 'removed';
    });
    send.calls[0].answer.resolve();
    await settle();
    expect(send.calls.map((c) => ids(c.args[0]).length)).toEqual([2, 3]);
    saver.save(list('a', 'c'));
    send.calls[1].answer.resolve();
    await settle();
    expect(order).toEqual(['remove after 2 saves']);
    expect(await removed).toBe('removed');
    expect(ids(send.calls[2].args[0])).toEqual(['/music/a.wav', '/music/c.wav']);

    // A newer list asked for after the operation takes the place of one asked for before it,
    // and goes after the operation: it holds the operation's change already.
    send.calls[2].answer.resolve();
    await settle();
    saver.save(list('d'));
    await settle();
    saver.save(list('d', 'e'));
    void saver.after(async () => void order.push(`second after ${send.calls.length} saves`));
    saver.save(list('e'));
    send.calls[3].answer.resolve();
    await settle();
    expect(order.at(-1)).toBe('second after 4 saves');
    expect(ids(send.calls[4].args[0])).toEqual(['/music/e.wav']);
  });

  it('rests twice as long as a long save took before the next, unless a flush waits', async () => {
    const send = controllable<[string], void>();
    const rests: number[] = [];
    const wakes: Array<Promise<void>> = [];
    let clock = 0;
    const saver = createSessionSaver({
      write: async (tracks) => JSON.stringify(tracks),
      send: send.fn,
      onError: () => undefined,
      now: () => clock,
      rest: (ms, wake) => {
        rests.push(ms);
        wakes.push(wake);
        return wake;
      },
    });
    saver.save(list('a'));
    await settle();
    clock = 1000; // the save took a second
    send.calls[0].answer.resolve();
    await settle();
    saver.save(list('a', 'b'));
    await settle();
    expect(rests).toEqual([2000]);
    expect(send.calls).toHaveLength(1);

    void saver.flush(list('a', 'b', 'c'));
    await settle();
    expect(ids(send.calls[1].args[0])).toEqual(['/music/a.wav', '/music/b.wav', '/music/c.wav']);
  });
});

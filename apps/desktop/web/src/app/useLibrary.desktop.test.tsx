import { act, render, screen, waitFor } from '@testing-library/react';
import { useRef } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../test/fakeShell');
  return installFakeShell();
});

import { deferred } from '../test/deferred';
import { track } from '../test/records';
import type { TrackItem } from '../model/trackItem';
import { ErrorBoundary } from './ErrorBoundary';
import { useLibrary } from './useLibrary';

type Library = ReturnType<typeof useLibrary>;

function Host({ expose, fail }: { expose: (library: Library) => void; fail: boolean }) {
  const mountedRef = useRef(true);
  const processingRef = useRef(false);
  const library = useLibrary({
    mountedRef,
    processingRef,
    isBatchActive: () => false,
    setRecentActivity: () => undefined,
    cancelImportQueue: () => undefined,
  });
  expose(library);
  if (fail) throw new TypeError('bin is not iterable');
  return <output aria-label="Shown">{library.tracks.map((t) => t.id).join(' ')}</output>;
}

const savedLists = () => fake.callsOf('save_library_session').map((args) => (args.tracks as TrackItem[]).map((t) => t.id));

async function mountWith(saved: TrackItem[]) {
  fake.handlers.get_saved_library_session = () => saved;
  let library!: Library;
  const view = (fail: boolean) => (
    <ErrorBoundary>
      <Host expose={(value) => (library = value)} fail={fail} />
    </ErrorBoundary>
  );
  const { rerender } = render(view(false));
  await waitFor(() => expect(screen.getByLabelText('Shown')).toHaveTextContent(saved.map((t) => t.id).join(' ')));
  return { library: () => library, fail: () => rerender(view(true)) };
}

beforeEach(() => {
  fake.calls.length = 0;
  fake.handlers = {};
  fake.closingTask = null;
});

describe('the library saves in the desktop shell', () => {
  it('saves the newest list when the error boundary takes over, and a close still waits for that save', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const host = await mountWith([track('/a.wav')]);
    const answer = deferred<null>();
    fake.handlers.save_library_session = () => answer.promise;
    act(() => host.library().updateTracks((list) => [...list, track('/b.wav')]));
    host.fail();
    expect(screen.getByRole('alert')).toHaveTextContent('bin is not iterable');
    await waitFor(() => expect(savedLists()).toEqual([['/a.wav', '/b.wav']]));

    let closed = false;
    void fake.closingTask!().then(() => (closed = true));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(closed).toBe(false);
    await act(async () => answer.resolve(null));
    await waitFor(() => expect(closed).toBe(true));
    expect(savedLists()).toHaveLength(1);
  });

  it('answers the closing task only once the newest list, changed while it saved, is stored', async () => {
    const host = await mountWith([track('/a.wav')]);
    const answers: Array<ReturnType<typeof deferred<null>>> = [];
    fake.handlers.save_library_session = () => {
      answers.push(deferred<null>());
      return answers[answers.length - 1].promise;
    };
    act(() => host.library().updateTracks((list) => [...list, track('/b.wav')]));
    expect(fake.closingTask).not.toBeNull();
    let finished = false;
    void fake.closingTask!().then(() => (finished = true));
    await waitFor(() => expect(answers).toHaveLength(1));

    // A change while the first save is on its way: the task goes on until it is stored too.
    act(() => host.library().updateTracks((list) => [...list, track('/c.wav')]));
    await act(async () => answers[0].resolve(null));
    await waitFor(() => expect(answers).toHaveLength(2));
    expect(finished).toBe(false);
    await act(async () => answers[1].resolve(null));
    await waitFor(() => expect(finished).toBe(true));
    expect(savedLists()).toEqual([
      ['/a.wav', '/b.wav'],
      ['/a.wav', '/b.wav', '/c.wav'],
    ]);
  });
});

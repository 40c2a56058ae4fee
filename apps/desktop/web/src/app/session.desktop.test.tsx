// The library session's saves in the desktop shell: the shell's closing save waits for them,
// also while the interface shows a fault instead of the library.
import { act, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../test/fakeShell');
  return installFakeShell();
});
vi.mock('./slots', async (importOriginal) =>
  (await import('../test/faultyTable')).withFaultyTable(await importOriginal<typeof import('./slots')>()),
);

import { drawing } from '../test/faultyTable';
import { deferred } from '../test/deferred';
import { track } from '../test/records';
import type { TrackItem } from '../model/trackItem';
import { App } from './App';
import { ErrorBoundary } from './ErrorBoundary';
import { startPageSession } from './pageSession';

const savedLists = () => fake.callsOf('save_library_session').map((args) => (args.tracks as TrackItem[]).map((t) => t.id));

async function mountWith(saved: TrackItem[]) {
  fake.handlers.get_saved_library_session = () => saved;
  const { session, end } = startPageSession();
  render(
    <ErrorBoundary onRecover={session.reload}>
      <App session={session} />
    </ErrorBoundary>,
  );
  await screen.findByText(`${saved[saved.length - 1].id} unselected`);
  await waitFor(() => expect(savedLists()).toHaveLength(1));
  return { session, end };
}

beforeEach(() => {
  fake.calls.length = 0;
  drawing.fail = false;
  fake.handlers = {
    get_default_output_dir: () => '/out',
    check_encoder_availability: () => ({ ffmpegAvailable: true, ffmpegPath: null, nativeFormats: [], ffmpegFormats: [] }),
  };
  fake.closingTask = null;
});

describe('the library saves in the desktop shell', () => {
  it('saves the newest list when the error boundary takes over, and a close still waits for that save', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { session, end } = await mountWith([track('/a.wav'), track('/b.wav')]);
    const answer = deferred<null>();
    fake.handlers.save_library_session = () => answer.promise;
    drawing.fail = true;
    act(() => session.toggleOne('/b.wav'));
    expect(screen.getByRole('alert')).toHaveTextContent('bin is not iterable');
    await waitFor(() => expect(savedLists()).toHaveLength(2));
    expect((fake.callsOf('save_library_session')[1].tracks as TrackItem[]).map((t) => t.selected)).toEqual([false, true]);

    let closed = false;
    void fake.closingTask!().then(() => (closed = true));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(closed).toBe(false);
    await act(async () => answer.resolve(null));
    await waitFor(() => expect(closed).toBe(true));
    expect(savedLists()).toHaveLength(2);
    end();
  });

  it('answers the closing task only once the newest list, changed while it saved, is stored', async () => {
    const { session, end } = await mountWith([track('/a.wav'), track('/b.wav'), track('/c.wav')]);
    const answers: Array<ReturnType<typeof deferred<null>>> = [];
    fake.handlers.save_library_session = () => {
      answers.push(deferred<null>());
      return answers[answers.length - 1].promise;
    };
    act(() => session.toggleOne('/b.wav'));
    let finished = false;
    void fake.closingTask!().then(() => (finished = true));
    await waitFor(() => expect(answers).toHaveLength(1));

    // A change while the first save is on its way: the task goes on until it is stored too.
    act(() => session.toggleOne('/c.wav'));
    await act(async () => answers[0].resolve(null));
    await waitFor(() => expect(answers).toHaveLength(2));
    expect(finished).toBe(false);
    await act(async () => answers[1].resolve(null));
    await waitFor(() => expect(finished).toBe(true));
    const selections = fake.callsOf('save_library_session').slice(1).map((args) => (args.tracks as TrackItem[]).map((t) => t.selected));
    expect(selections).toEqual([
      [false, true, false],
      [false, true, true],
    ]);
    end();
  });

  it('starts no work after the closing task and saves nothing after it, also when the page then unloads', async () => {
    const { session, end } = await mountWith([track('/a.wav'), track('/b.wav')]);
    act(() => session.toggleOne('/a.wav'));
    await act(async () => {
      await fake.closingTask!();
    });
    expect(savedLists()).toHaveLength(2);
    // The page lives on for a moment: a late change is neither saved nor followed by work.
    act(() => session.toggleOne('/b.wav'));
    await act(async () => session.startProcessing());
    session.importPaths(['/new']);
    window.dispatchEvent(new Event('beforeunload'));
    await new Promise((resolve) => setTimeout(resolve, 700));
    expect(savedLists()).toHaveLength(2);
    expect(fake.callsOf('start_job_session')).toEqual([]);
    expect(fake.callsOf('discover_files_stream').filter((args) => (args.paths as string[]).includes('/new'))).toEqual([]);
    end();
  });
});

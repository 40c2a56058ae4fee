import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../test/fakeShell');
  return installFakeShell();
});

vi.mock('./slots', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./slots')>()),
  ...(await import('../test/slotDoubles')),
}));

import { STORAGE_KEYS } from '../bridge/storage';
import { DRAG_DROP_EVENT, SHUTDOWN_COMPLETE_EVENT, SHUTDOWN_DELAYED_EVENT } from '../bridge/shell/protocol';
import { analysis, sourceFile, track } from '../test/records';
import { App } from './App';
import type { TrackItem } from '../model/trackItem';

const BACKEND_DEFAULT = '/home/dj/Music/Corvantis_Normalized';

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const savedLists = () => fake.callsOf('save_library_session').map((args) => (args.tracks as TrackItem[]).map((t) => t.id));

beforeEach(() => {
  fake.calls.length = 0;
  fake.listeners.length = 0;
  fake.closeRequests = 0;
  fake.handlers = {
    get_default_output_dir: () => BACKEND_DEFAULT,
    get_saved_library_session: () => [],
    check_encoder_availability: () => ({ ffmpegAvailable: true, ffmpegPath: '/usr/bin/ffmpeg', nativeFormats: [], ffmpegFormats: [] }),
  };
});

afterEach(() => {
  vi.useRealTimers();
});

async function renderWithSession(tracks: TrackItem[]) {
  fake.handlers.get_saved_library_session = () => tracks;
  render(<App />);
  if (tracks.length > 0) await screen.findByText(new RegExp(`^${tracks[0].id} `));
}

describe('App in the desktop shell', () => {
  it('imports files dropped while the saved session loads once it has loaded, after it, and saves nothing before', async () => {
    const saved = deferred<TrackItem[]>();
    fake.handlers.get_saved_library_session = () => saved.promise;
    fake.handlers.discover_files_stream = () => ({ succeeded: [sourceFile('/in/new.wav')], failures: [] });
    render(<App />);
    await waitFor(() => expect(fake.listeners.some((l) => l.event === DRAG_DROP_EVENT && l.window)).toBe(true));

    act(() => fake.emit(DRAG_DROP_EVENT, { paths: ['/in/new.wav'] }));
    await new Promise((resolve) => setTimeout(resolve, 600));
    expect(fake.callsOf('discover_files_stream')).toEqual([]);
    expect(savedLists()).toEqual([]);
    await act(async () => saved.resolve([track('/old/saved.wav')]));
    await screen.findByText('/in/new.wav selected');
    expect(fake.callsOf('discover_files_stream')[0]).toMatchObject({ paths: ['/in/new.wav'], recursive: true });
    await waitFor(() => expect(savedLists().at(-1)).toEqual(['/old/saved.wav', '/in/new.wav']));
    expect(screen.getAllByText(/saved\.wav/).length).toBeGreaterThan(0);
  });

  it('keeps a library cleared while the saved session loads cleared when the session answers, the drop before the clear included', async () => {
    const saved = deferred<TrackItem[]>();
    fake.handlers.get_saved_library_session = () => saved.promise;
    fake.handlers.discover_files_stream = () => ({ succeeded: [sourceFile('/in/new.wav')], failures: [] });
    render(<App />);
    await waitFor(() => expect(fake.listeners.some((l) => l.event === DRAG_DROP_EVENT && l.window)).toBe(true));
    act(() => fake.emit(DRAG_DROP_EVENT, { paths: ['/in/new.wav'] }));
    fireEvent.click(screen.getByRole('button', { name: 'Clear library' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Clear Library' }));
    await waitFor(() => expect(fake.callsOf('clear_library_session')).toHaveLength(1));

    await act(async () => saved.resolve([track('/old/saved.wav')]));
    await new Promise((resolve) => setTimeout(resolve, 600));
    expect(screen.queryByText(/saved\.wav/)).toBeNull();
    expect(screen.queryByText(/new\.wav/)).toBeNull();
    expect(savedLists().flat()).not.toContain('/old/saved.wav');
    expect(fake.callsOf('discover_files_stream')).toEqual([]);
  });

  describe('when the saved library cannot be loaded', () => {
    // failure: how the restore fails; shown: the reason the page gives
    const FAILURES = [
      { failure: 'the back end fails', answer: () => Promise.reject(new Error('Database error: disk I/O error')), shown: 'Database error: disk I/O error' },
      { failure: 'the answer is no list', answer: () => ({ tracks: [] }), shown: 'The saved library came back in an unreadable form' },
    ];

    it.each(FAILURES)('says so when $failure, saves nothing, and joins what came meanwhile to it on "Try again"', async ({ answer, shown }) => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      fake.handlers.get_saved_library_session = answer;
      fake.handlers.discover_files_stream = () => ({ succeeded: [sourceFile('/in/new.wav')], failures: [] });
      render(<App />);
      const alert = await screen.findByRole('alert');
      expect(alert).toHaveTextContent(`Your saved library could not be loaded: ${shown}`);

      await waitFor(() => expect(fake.listeners.some((l) => l.event === DRAG_DROP_EVENT && l.window)).toBe(true));
      act(() => fake.emit(DRAG_DROP_EVENT, { paths: ['/in/new.wav'] }));
      await screen.findByText('/in/new.wav selected');
      fireEvent.click(screen.getByRole('button', { name: 'Remove /in/new.wav' }));
      act(() => fake.emit(DRAG_DROP_EVENT, { paths: ['/in/new.wav'] }));
      await screen.findByText('/in/new.wav selected');
      fireEvent.click(screen.getByRole('button', { name: 'Clear library' }));
      fireEvent.click(await screen.findByRole('button', { name: 'Clear Library' }));
      act(() => fake.emit(DRAG_DROP_EVENT, { paths: ['/in/new.wav'] }));
      await screen.findByText('/in/new.wav selected');
      window.dispatchEvent(new Event('beforeunload'));
      await new Promise((resolve) => setTimeout(resolve, 600));
      for (const command of ['save_library_session', 'remove_library_track', 'clear_library_session']) {
        expect(fake.callsOf(command), command).toEqual([]);
      }

      fake.handlers.get_saved_library_session = () => [track('/old/saved.wav')];
      fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
      await waitFor(() => expect(savedLists()).toEqual([['/old/saved.wav', '/in/new.wav']]));
      expect(screen.queryByRole('alert')).toBeNull();
    });

    it('keeps a copy of the stored rows before a new library is saved in their place', async () => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      fake.handlers.get_saved_library_session = () => Promise.reject(new Error('Database error: malformed'));
      const kept = deferred<null>();
      fake.handlers.keep_library_session_copy = () => kept.promise;
      render(<App />);
      fireEvent.click(await screen.findByRole('button', { name: 'Start a new library' }));
      await waitFor(() => expect(fake.callsOf('keep_library_session_copy')).toHaveLength(1));
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(fake.callsOf('save_library_session')).toEqual([]);
      await act(async () => kept.resolve(null));
      await waitFor(() => expect(savedLists()).toEqual([[]]));
      expect(screen.queryByRole('alert')).toBeNull();
    });

    it('stays as it is, saving nothing, when the copy cannot be kept', async () => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      fake.handlers.get_saved_library_session = () => Promise.reject(new Error('Database error: malformed'));
      fake.handlers.keep_library_session_copy = () => Promise.reject(new Error('Database error: disk full'));
      render(<App />);
      fireEvent.click(await screen.findByRole('button', { name: 'Start a new library' }));
      await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent('Database error: disk full'));
      await new Promise((resolve) => setTimeout(resolve, 600));
      expect(fake.callsOf('save_library_session')).toEqual([]);
    });
  });

  it.each([
    { stored: '/stored/out', shown: '/stored/out' },
    { stored: null, shown: BACKEND_DEFAULT },
    { stored: '   ', shown: BACKEND_DEFAULT },
  ])('shows $shown as the destination when $stored is stored', async ({ stored, shown }) => {
    if (stored !== null) window.localStorage.setItem(STORAGE_KEYS.destinationDir, stored);
    render(<App />);
    await waitFor(() => expect(fake.callsOf('get_default_output_dir')).toHaveLength(1));
    await waitFor(() => expect(screen.getByLabelText('Destination')).toHaveTextContent(shown));
  });

  it('saves once, 500 ms after the last of three changes 200 ms apart', async () => {
    await renderWithSession([track('/a.wav'), track('/b.wav')]);
    await waitFor(() => expect(savedLists()).toEqual([['/a.wav', '/b.wav']]));
    vi.useFakeTimers();

    for (let i = 0; i < 3; i += 1) {
      fireEvent.click(screen.getByRole('button', { name: 'Toggle /a.wav' }));
      await act(() => vi.advanceTimersByTimeAsync(200));
    }
    await act(() => vi.advanceTimersByTimeAsync(299));
    expect(savedLists()).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(savedLists()).toHaveLength(2);
    const last = fake.callsOf('save_library_session')[1].tracks as TrackItem[];
    expect(last.map((t) => t.selected)).toEqual([true, false]);
  });

  it('saves a list that keeps changing at least every 2 s, not only once the changes stop', async () => {
    await renderWithSession([track('/a.wav'), track('/b.wav')]);
    await waitFor(() => expect(savedLists()).toHaveLength(1));
    vi.useFakeTimers();
    const begun = Date.now();
    const savedAt: number[] = [];
    fake.handlers.save_library_session = () => void savedAt.push(Date.now() - begun);

    // A change every 200 ms for 5 s, as an import or a batch makes them.
    for (let i = 0; i < 25; i += 1) {
      fireEvent.click(screen.getByRole('button', { name: 'Toggle /a.wav' }));
      await act(() => vi.advanceTimersByTimeAsync(200));
    }
    const gaps = [savedAt[0], ...savedAt.slice(1).map((at, i) => at - savedAt[i])];
    expect(savedAt.length).toBeGreaterThanOrEqual(2);
    expect(Math.max(...gaps)).toBeLessThanOrEqual(2000);
  });

  it('shows a save that failed, with its error', async () => {
    await renderWithSession([track('/a.wav')]);
    fake.handlers.save_library_session = () => {
      throw 'Database error: disk I/O error';
    };
    fireEvent.click(screen.getByRole('button', { name: 'Toggle /a.wav' }));
    expect(await screen.findByText('The library could not be saved: Database error: disk I/O error')).toBeInTheDocument();
  });

  it('saves a restored list that the restore itself changed', async () => {
    await renderWithSession([track('/a.wav', { stage: 'Processing', analysis: analysis() }), track('/b.wav', { analysis: analysis() })]);
    await waitFor(() => expect(savedLists()).toEqual([['/a.wav', '/b.wav']]));
    const saved = fake.callsOf('save_library_session')[0].tracks as TrackItem[];
    expect(saved.map((t) => t.stage)).toEqual(['Cancelled', 'Ready']);
  });

  it('does not overwrite the saved session with an empty list when the page unloads before it loaded', async () => {
    const saved = deferred<TrackItem[]>();
    fake.handlers.get_saved_library_session = () => saved.promise;
    render(<App />);
    window.dispatchEvent(new Event('beforeunload'));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(fake.callsOf('save_library_session')).toHaveLength(0);

    await act(async () => saved.resolve([track('/a.wav')]));
    await screen.findByText('/a.wav unselected');
    window.dispatchEvent(new Event('beforeunload'));
    await waitFor(() => expect(savedLists()).toEqual([['/a.wav']]));
  });

  it('shows the shutdown banner once per count, with worker or workers', async () => {
    render(<App />);
    await waitFor(() => expect(fake.listeners.filter((l) => l.event === SHUTDOWN_DELAYED_EVENT)).toHaveLength(2));
    expect(fake.listeners.filter((l) => l.event === SHUTDOWN_DELAYED_EVENT).map((l) => l.window)).toEqual([false, true]);

    act(() => fake.emit(SHUTDOWN_DELAYED_EVENT, 1));
    expect(screen.getByText('Closing delayed: safely waiting for 1 active audio processing worker to complete cleanup...')).toBeInTheDocument();
    act(() => fake.emit(SHUTDOWN_DELAYED_EVENT, 2));
    expect(screen.getAllByText(/Closing delayed/)).toHaveLength(1);
    expect(screen.getByText(/for 2 active audio processing workers to complete/)).toBeInTheDocument();
    act(() => fake.emit(SHUTDOWN_COMPLETE_EVENT));
    expect(screen.queryByText(/Closing delayed/)).toBeNull();
  });

  it('unregisters its listeners when unmounted', async () => {
    const { unmount } = render(<App />);
    await waitFor(() => expect(fake.listeners.length).toBeGreaterThanOrEqual(7));
    unmount();
    expect(fake.listeners).toEqual([]);
  });

  it('shows the encoder banner for an MP3 once frame gain is turned off', async () => {
    fake.handlers.check_encoder_availability = () => ({ ffmpegAvailable: false, ffmpegPath: null, nativeFormats: [], ffmpegFormats: [] });
    await renderWithSession([track('/a.wav'), track('/b.mp3')]);
    expect(screen.queryByText('FFmpeg not detected on PATH:')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Frame gain on' }));
    expect(await screen.findByText('FFmpeg not detected on PATH:')).toBeInTheDocument();
  });

  it('removes a track and clears the library after confirmation', async () => {
    await renderWithSession([track('/a.wav'), track('/b.wav')]);
    fireEvent.click(screen.getByRole('button', { name: 'Inspect /a.wav' }));
    expect(screen.getByLabelText('Inspector')).toHaveTextContent('Inspecting /a.wav');
    expect(screen.getByLabelText('Waveform')).toHaveTextContent('Waveform /a.wav');

    fireEvent.click(screen.getByRole('button', { name: 'Remove /a.wav' }));
    await waitFor(() => expect(fake.callsOf('remove_library_track')).toEqual([{ trackId: '/a.wav' }]));
    expect(screen.queryByLabelText('Inspector')).toBeNull();
    expect(screen.getByLabelText('Waveform')).toHaveTextContent('Waveform /b.wav');
    expect(screen.queryByText(/^\/a\.wav /)).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Inspect /b.wav' }));
    fireEvent.click(screen.getByRole('button', { name: 'Clear library' }));
    const dialog = screen.getByRole('dialog', { name: 'Clear Active Library Session' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Clear Library' }));

    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(fake.callsOf('clear_library_session')).toHaveLength(1));
    expect(fake.callsOf('cancel_analysis')).toHaveLength(1);
    expect(screen.getByLabelText('Recent activity')).toHaveTextContent('Library cleared');
    expect(screen.queryByLabelText('Inspector')).toBeNull();
    expect(screen.queryByLabelText('Tracks')).toBeNull();
  });

  it('keeps removing a track when the back end fails to forget it', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.handlers.remove_library_track = () => Promise.reject('Database error: locked');
    await renderWithSession([track('/a.wav')]);
    fireEvent.click(screen.getByRole('button', { name: 'Remove /a.wav' }));
    expect(screen.queryByText(/^\/a\.wav /)).toBeNull();
    await waitFor(() =>
      expect(log).toHaveBeenCalledWith('Failed to remove track from library session:', expect.objectContaining({ message: 'Database error: locked' })),
    );
  });

  it('asks the shell to close the window from the header', async () => {
    render(<App />);
    const close = screen.getByRole('button', { name: 'Close Corvantis' });
    expect(close).toBeEnabled();
    expect(close).toHaveAttribute('title', 'Close Corvantis safely');
    expect(screen.queryByText('DEMO / SIMULATION MODE:')).toBeNull();
    fireEvent.click(close);
    await waitFor(() => expect(fake.closeRequests).toBe(1));
  });

  it.each([
    {
      how: 'fails at once',
      fail: () => {
        throw new Error('window is gone');
      },
    },
    { how: 'is refused later', fail: () => Promise.reject(new Error('window is gone')) },
  ])('shows a toast when the close request $how', async ({ fail }) => {
    const closeWindow = vi.spyOn(fake.bridge, 'closeWindow').mockImplementation(fail);
    render(<App />);
    fireEvent.click(screen.getByRole('button', { name: 'Close Corvantis' }));
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent('Could not close Corvantis: window is gone'));
    closeWindow.mockRestore();
  });

  it('picks the destination with the folder dialog, starting at the current one', async () => {
    fake.handlers.pick_folder_dialog = () => '/picked/out';
    render(<App />);
    await waitFor(() => expect(screen.getByLabelText('Destination')).toHaveTextContent(BACKEND_DEFAULT));
    fireEvent.click(screen.getByRole('button', { name: 'Choose destination' }));
    await waitFor(() => expect(screen.getByLabelText('Destination')).toHaveTextContent('/picked/out'));
    expect(fake.callsOf('pick_folder_dialog')).toEqual([{ initialDir: BACKEND_DEFAULT }]);
    expect(window.localStorage.getItem(STORAGE_KEYS.destinationDir)).toBe('/picked/out');
  });

  it('starts the file picker on Ctrl+O', async () => {
    render(<App />);
    fireEvent.keyDown(window, { key: 'o', ctrlKey: true });
    await waitFor(() => expect(fake.callsOf('pick_files_dialog')).toHaveLength(1));
  });
});

import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../test/fakeShell');
  return installFakeShell();
});

vi.mock('./slots', async (importOriginal) => {
  const real = await importOriginal<typeof import('./slots')>();
  return { ...real, ...(await import('../test/slotDoubles')), MusicExplorerSlot: real.MusicExplorerSlot };
});

import { STORAGE_KEYS } from '../bridge/storage';
import type { SourceFile } from '../bridge/types';
import { deferred } from '../test/deferred';
import { analysis, sourceFile, track } from '../test/records';
import { App } from './App';

// Two folders whose names differ only in case are two folders.
const LIBRARY = ['/music/a.wav', '/music/sub/b.wav', '/Music/c.wav', '/music2/d.wav'];

beforeEach(() => {
  window.localStorage.clear();
  fake.calls.length = 0;
  fake.handlers = {
    get_default_output_dir: () => '/out',
    get_saved_library_session: () => LIBRARY.map((path) => track(path, { analysis: analysis() })),
    check_encoder_availability: () => ({ ffmpegAvailable: true, ffmpegPath: null, nativeFormats: [], ffmpegFormats: [] }),
    discover_files_stream: () => new Promise(() => undefined),
  };
});

const shownIds = () =>
  within(screen.getByRole('list', { name: 'Tracks' }))
    .queryAllByRole('button', { name: /^Remove / })
    .map((button) => button.textContent!.replace(/^Remove /, ''));
const count = (name: string) =>
  within(screen.getByRole('button', { name: `Load tracks from ${name}` }).closest('li')!).getByTitle(
    'Tracks currently loaded from this root',
  ).textContent;

async function renderWithRoots(roots: string[]) {
  window.localStorage.setItem(STORAGE_KEYS.rootMusicFolders, JSON.stringify(roots));
  render(<App />);
  await waitFor(() => expect(shownIds()).toHaveLength(LIBRARY.length));
}

describe('saved roots in the application root', () => {
  it('counts only the tracks inside each root, not those of a folder sharing its prefix or differing in case', async () => {
    await renderWithRoots(['/music', '/Music', '/music2']);
    expect(within(screen.getByRole('button', { name: 'Load tracks from music' }).closest('li')!).getByTitle('Tracks currently loaded from this root').textContent).toBe('2');
    expect(count('Music')).toBe('1');
    expect(count('music2')).toBe('1');
  });

  it.each([
    { root: '/music', inspect: '/Music/c.wav', left: ['/Music/c.wav', '/music2/d.wav'], inspectedKept: true },
    { root: '/music/', inspect: '/music/sub/b.wav', left: ['/Music/c.wav', '/music2/d.wav'], inspectedKept: false },
    { root: '/Music', inspect: '/Music/c.wav', left: ['/music/a.wav', '/music/sub/b.wav', '/music2/d.wav'], inspectedKept: false },
  ])('removing $root keeps $left', async ({ root, inspect, left, inspectedKept }) => {
    await renderWithRoots([root, '/other']);
    fireEvent.click(screen.getByRole('button', { name: `Inspect ${inspect}` }));
    expect(screen.getByText(`Inspecting ${inspect}`)).toBeInTheDocument();
    const name = root.replace(/[\\/]+$/, '').split(/[\\/]/).pop();
    fireEvent.click(screen.getByRole('button', { name: `Remove ${name} from roots` }));
    expect(shownIds()).toEqual(left);
    expect(screen.queryByText(`Inspecting ${inspect}`) !== null).toBe(inspectedKept);
    expect(JSON.parse(window.localStorage.getItem(STORAGE_KEYS.rootMusicFolders)!)).toEqual(['/other']);
    expect(screen.getByLabelText('Recent activity')).toHaveTextContent(`Removed root: ${name}`);
  });

  it('keeps an import from another folder running when a root is removed', async () => {
    const found = deferred<{ succeeded: SourceFile[]; failures: [] }>();
    fake.handlers.discover_files_stream = () => found.promise;
    await renderWithRoots(['/crate/Sets', '/crate/Other']);
    fireEvent.click(screen.getByRole('button', { name: 'Load tracks from Other' }));
    await waitFor(() => expect(fake.callsOf('discover_files_stream')).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Remove Sets from roots' }));
    expect(screen.getByText('SAVED MUSIC ROOTS (1)')).toBeInTheDocument();

    await act(async () => found.resolve({ succeeded: [sourceFile('/crate/Other/new.wav')], failures: [] }));
    await waitFor(() => expect(shownIds()).toContain('/crate/Other/new.wav'));
    expect(fake.callsOf('cancel_analysis')).toEqual([]);
  });

  it('cancels an import in progress when its root is removed', async () => {
    await renderWithRoots(['/crate/Sets']);
    fireEvent.click(screen.getByRole('button', { name: 'Load tracks from Sets' }));
    await waitFor(() => expect(fake.callsOf('discover_files_stream')).toHaveLength(1));
    expect(fake.callsOf('discover_files_stream')[0].paths).toEqual(['/crate/Sets']);
    expect(fake.callsOf('cancel_analysis')).toHaveLength(0);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Remove Sets from roots' })));
    expect(fake.callsOf('cancel_analysis')).toHaveLength(1);
    expect(screen.getByText('SAVED MUSIC ROOTS (0)')).toBeInTheDocument();
  });

  // removed: the root taken out while its import runs or waits; the other root's import goes on
  it.each([
    { removed: 'A', running: 'A', goesOn: 'B' },
    { removed: 'B', running: 'A', goesOn: 'A' },
  ])('cancels only the import of root $removed when it is removed while root A imports and B waits', async ({ removed, goesOn }) => {
    const found = new Map<string, ReturnType<typeof deferred<{ succeeded: SourceFile[]; failures: [] }>>>();
    fake.handlers.discover_files_stream = (args) => {
      const answer = deferred<{ succeeded: SourceFile[]; failures: [] }>();
      found.set((args.paths as string[])[0], answer);
      return answer.promise;
    };
    fake.handlers.analyze_track = () => ({ ...analysis(), sourcePath: '' });
    fake.handlers.generate_processing_plan = () => ({ targetLufs: -12, destinationPath: '/out/x.wav' });
    await renderWithRoots(['/crate/A', '/crate/B']);
    fireEvent.click(screen.getByRole('button', { name: 'Load tracks from A' }));
    await waitFor(() => expect(found.has('/crate/A')).toBe(true));
    fireEvent.click(screen.getByRole('button', { name: 'Load tracks from B' }));

    await act(async () => fireEvent.click(screen.getByRole('button', { name: `Remove ${removed} from roots` })));
    expect(fake.callsOf('cancel_analysis')).toHaveLength(removed === 'A' ? 1 : 0);
    await waitFor(() => expect(found.has(`/crate/${goesOn}`)).toBe(true));
    const path = `/crate/${goesOn}/t.wav`;
    await act(async () => found.get(`/crate/${goesOn}`)!.resolve({ succeeded: [sourceFile(path)], failures: [] }));
    await waitFor(() => expect(screen.getByText(`${path} selected`)).toBeInTheDocument());
    const plansOf = () => fake.plansAsked().filter((args) => (args.sourceFile as SourceFile).path === path);
    await waitFor(() => expect(plansOf()).toHaveLength(1));
    expect([...found.keys()]).toEqual(removed === 'A' ? ['/crate/A', '/crate/B'] : ['/crate/A']);
    expect(fake.callsOf('analyze_track').map((args) => args.path)).toEqual([path]);
  });

  it('adds a picked folder as a root and imports it', async () => {
    fake.handlers.pick_folder_dialog = () => '/crate/New';
    await renderWithRoots([]);
    fireEvent.click(screen.getByRole('button', { name: 'Select Root Folder' }));
    await waitFor(() => expect(fake.callsOf('discover_files_stream')).toHaveLength(1));
    expect(fake.callsOf('discover_files_stream')[0].paths).toEqual(['/crate/New']);
    expect(screen.getByRole('button', { name: 'Load tracks from New' })).toBeInTheDocument();
  });

  it('reports a failed folder pick on the activity line', async () => {
    fake.handlers.pick_folder_dialog = () => {
      throw new Error('portal gone');
    };
    await renderWithRoots([]);
    fireEvent.click(screen.getByRole('button', { name: 'Add Music Root Folder' }));
    await waitFor(() =>
      expect(screen.getByLabelText('Recent activity')).toHaveTextContent('Could not add root folder: portal gone'),
    );
  });
});

// What the library does when its work meets the user's changes, over a stand-in back end that
// keeps the saved rows, the analysis cancel flag and the files on disk: removing a root while
// other roots import, a restored track whose file is gone, outputs deleted after a plan found
// them, a drop during a batch, and a removal while a save is on its way.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../test/fakeShell');
  return installFakeShell();
});

// The control bar is the real one (its "Process (N)"); the other views are doubles.
vi.mock('./slots', async (importOriginal) => {
  const real = await importOriginal<typeof import('./slots')>();
  return { ...real, ...(await import('../test/guardDoubles')), ControlBarSlot: real.ControlBarSlot };
});

import { STORAGE_KEYS } from '../bridge/storage';
import { DRAG_DROP_EVENT } from '../bridge/shell/protocol';
import { deferred } from '../test/deferred';
import { answerAnalyses, installLibraryBackend } from '../test/libraryBackend';
import { analysis, track } from '../test/records';
import type { ProcessingPlan } from '../bridge/types';
import type { TrackItem } from '../model/trackItem';
import { App } from './App';

const folder = (root: string, count: number) => Array.from({ length: count }, (_, i) => `${root}/t${i + 1}.wav`);
const row = (id: string) => screen.getByRole('listitem', { name: id }).textContent;
const rowsOf = (ids: string[]) => ids.map((id) => screen.queryByRole('listitem', { name: id })?.textContent ?? 'absent');
const processButton = () => screen.getByRole('button', { name: /^Process \d+ tracks$/ });
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const planned = (path: string, overrides: Partial<TrackItem> = {}) =>
  track(path, {
    analysis: analysis(),
    plan: { targetLufs: -12, destinationPath: `/out/${path.split('/').pop()}` } as ProcessingPlan,
    planRevision: 1,
    selected: true,
    ...overrides,
  });

beforeEach(() => {
  fake.calls.length = 0;
  fake.listeners.length = 0;
  fake.handlers = {};
  window.localStorage.setItem(STORAGE_KEYS.destinationDir, '/out');
});

async function dropped(paths: string[]) {
  await waitFor(() => expect(fake.listeners.some((l) => l.event === DRAG_DROP_EVENT)).toBe(true));
  act(() => fake.emit(DRAG_DROP_EVENT, { paths }));
}

describe('removing a root while other roots import', () => {
  it("stops the removed root's analyses before the next root's import starts, which imports every track", async () => {
    const a = folder('/crate/A', 3);
    const b = folder('/crate/B', 3);
    const backend = installLibraryBackend(fake, [...a, ...b]);
    window.localStorage.setItem(STORAGE_KEYS.rootMusicFolders, JSON.stringify(['/crate/A', '/crate/B']));
    backend.holdAnalyses = true;
    render(<App />);
    click('Load /crate/A');
    await waitFor(() => expect(backend.heldAnalyses.length).toBeGreaterThan(0));
    click('Load /crate/B');
    click('Remove root /crate/A');
    answerAnalyses(backend);

    await waitFor(() => expect(rowsOf(b)).toEqual(b.map(() => 'Ready||selected')));
    expect(rowsOf(a)).toEqual(a.map(() => 'absent'));
    expect(backend.startedUnderRaisedFlag).toEqual([]);
  });

  it("leaves none of the other folder's tracks waiting when a root is removed during a two-folder import", async () => {
    const a = folder('/crate/A', 3);
    const b = folder('/crate/B', 3);
    const backend = installLibraryBackend(fake, [...a, ...b]);
    window.localStorage.setItem(STORAGE_KEYS.rootMusicFolders, JSON.stringify(['/crate/A', '/crate/B']));
    backend.holdAnalyses = true;
    render(<App />);
    await dropped(['/crate/A', '/crate/B']);
    // Four analyses at once: all of A's and the first of B's are under way.
    await waitFor(() => expect(backend.heldAnalyses).toHaveLength(4));
    await waitFor(() => expect(row(b[0])).toBe('Analyzing||selected'));
    click('Remove root /crate/A');
    answerAnalyses(backend);

    await waitFor(() => expect(rowsOf(b)).toEqual(b.map(() => 'Ready||selected')));
    expect(rowsOf(a)).toEqual(a.map(() => 'absent'));
  });
});

describe('a restored track whose source is gone', () => {
  it('keeps "File not found on disk" through the start-up plans and a settings change, and is not counted to process', async () => {
    installLibraryBackend(fake, ['/crate/here.wav'], [planned('/crate/here.wav'), planned('/crate/gone.wav')]);
    render(<App />);
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (1)'));
    expect(row('/crate/gone.wav')).toBe('Failed|File not found on disk|selected');

    fireEvent.click(screen.getByRole('button', { name: '-9.0' }));
    await waitFor(() => expect(fake.plansAsked().filter((args) => args.targetLufs === -9)).toHaveLength(1));
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (1)'));
    expect(row('/crate/gone.wav')).toBe('Failed|File not found on disk|selected');
    expect(fake.plansAsked().map((args) => (args.sourceFile as { path: string }).path)).not.toContain(
      '/crate/gone.wav',
    );
  });
});

describe('outputs that a plan found on disk', () => {
  async function processedThenReplanned() {
    const backend = installLibraryBackend(fake, ['/crate/a.wav', '/crate/b.wav'], [planned('/crate/a.wav'), planned('/crate/b.wav')]);
    render(<App />);
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (2)'));
    fireEvent.click(processButton());
    await waitFor(() => expect(screen.getByLabelText('Recent activity')).toHaveTextContent('Last batch finished'));
    fireEvent.click(screen.getByRole('button', { name: '-9.0' }));
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (0)'));
    expect(processButton()).toHaveAccessibleDescription(
      '2 outputs already exist in out: choose another destination, or process only the others',
    );
    return backend;
  }

  it('are looked for again when the window regains the focus', async () => {
    const backend = await processedThenReplanned();
    backend.outputs.clear();
    act(() => window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (2)'));
  });

  it('are looked for again when Process is asked for, and the batch takes the tracks whose outputs are gone', async () => {
    const backend = await processedThenReplanned();
    backend.outputs.clear();
    fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(fake.callsOf('end_job_session')).toHaveLength(2));
    expect(fake.callsOf('start_processing_track').map((args) => (args.plan as ProcessingPlan).targetLufs)).toEqual([-12, -12, -9, -9]);
  });
});

describe('a drop during a batch', () => {
  it('says it cannot be taken now', async () => {
    installLibraryBackend(fake, ['/crate/a.wav', '/in/new.wav'], [planned('/crate/a.wav')]);
    const session = deferred<null>();
    fake.handlers.start_job_session = () => session.promise;
    render(<App />);
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (1)'));
    fireEvent.click(processButton());
    await waitFor(() => expect(fake.callsOf('start_job_session')).toHaveLength(1));
    await dropped(['/in/new.wav']);
    expect(screen.getByRole('status')).toHaveTextContent(
      'Tracks cannot be added while a batch is processing: add them once it has finished',
    );
    await act(async () => session.resolve(null));
    await waitFor(() => expect(screen.getByLabelText('Recent activity')).toHaveTextContent('Last batch finished'));
    expect(fake.callsOf('discover_files_stream')).toEqual([]);
  });
});

describe('a removal while a save is on its way', () => {
  it('is stored after that save, so the save never brings the track back', async () => {
    const backend = installLibraryBackend(fake, ['/crate/a.wav', '/crate/b.wav'], [planned('/crate/a.wav'), planned('/crate/b.wav')]);
    backend.holdSaves = true;
    render(<App />);
    await waitFor(() => expect(backend.heldSaves).toHaveLength(1));
    click('Remove /crate/b.wav');
    backend.holdSaves = false;
    await act(async () => backend.heldSaves.forEach((save) => save.resolve()));

    await waitFor(() => expect(backend.rows.map((t) => t.id)).toEqual(['/crate/a.wav']));
    const removedAt = backend.storedHistory.findIndex((ids) => !ids.includes('/crate/b.wav'));
    expect(backend.storedHistory.slice(removedAt).filter((ids) => ids.includes('/crate/b.wav'))).toEqual([]);
  });
});

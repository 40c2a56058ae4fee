import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../test/fakeShell');
  return installFakeShell();
});

vi.mock('./slots', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./slots')>()),
  ...(await import('../test/guardDoubles')),
}));

import { STORAGE_KEYS } from '../bridge/storage';
import { DRAG_DROP_EVENT } from '../bridge/shell/protocol';
import type { OutputVerification, ProcessingPlan, SourceFile } from '../bridge/types';
import { deferred } from '../test/deferred';
import { analysis, track } from '../test/records';
import { App } from './App';
import type { TrackItem } from '../model/trackItem';

const ROOT = '/crates/House';
const SESSION: TrackItem[] = [
  track('/crates/House/ready.wav', {
    analysis: analysis(),
    plan: { targetLufs: -12, destinationPath: '/out/ready.wav' } as ProcessingPlan,
    planRevision: 1,
    selected: true,
  }),
  track('/crates/House/failed.wav', { analysis: analysis(), stage: 'Failed', error: 'x', selected: false }),
];
const READY = SESSION[0].id;
const FAILED = SESSION[1].id;

beforeEach(() => {
  fake.calls.length = 0;
  fake.listeners.length = 0;
  window.localStorage.setItem(STORAGE_KEYS.destinationDir, '/out');
  window.localStorage.setItem(STORAGE_KEYS.rootMusicFolders, JSON.stringify([ROOT]));
  fake.handlers = {
    get_default_output_dir: () => '/home/dj/Music/Corvantis_Normalized',
    get_saved_library_session: () => SESSION,
    check_encoder_availability: () => ({ ffmpegAvailable: true, ffmpegPath: null, nativeFormats: [], ffmpegFormats: [] }),
    generate_processing_plan: (args) => ({ targetLufs: args.targetLufs, destinationPath: '/out/x.wav' }),
    pick_folder_dialog: () => '/picked',
    pick_files_dialog: () => ['/in/new.wav'],
    discover_files_stream: () => ({ succeeded: [] as SourceFile[], failures: [] }),
    start_processing_track: () => ({ verificationStatus: 'Passed', outputFingerprint: 'o', sourceFingerprint: 'a' }),
  };
});

const row = (id: string) => screen.getByRole('listitem', { name: id }).textContent;
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const activity = () => screen.getByLabelText('Recent activity').textContent;

interface Case {
  name: string;
  attempt: () => void;
  /** What must hold after the batch when the attempts were refused. */
  untouched: () => void;
}

const noCalls = (...commands: string[]) => () => {
  for (const command of commands) expect(fake.callsOf(command), command).toEqual([]);
};

const CASES: Case[] = [
  { name: 'toggle one', attempt: () => click(`Toggle ${FAILED}`), untouched: () => expect(row(FAILED)).toBe('Failed|x|') },
  {
    name: 'toggle a range',
    attempt: () => click('Mark all in range'),
    untouched: () => expect(row(FAILED)).toBe('Failed|x|'),
  },
  { name: 'toggle all', attempt: () => click('Toggle all'), untouched: () => expect(row(FAILED)).toBe('Failed|x|') },
  {
    name: 'remove a track',
    attempt: () => click(`Remove ${FAILED}`),
    untouched: () => {
      expect(row(FAILED)).toBe('Failed|x|');
      noCalls('remove_library_track')();
    },
  },
  {
    name: 'clear the library',
    attempt: () => click('Clear library'),
    untouched: () => {
      expect(screen.queryByRole('dialog')).toBeNull();
      noCalls('clear_library_session', 'cancel_analysis')();
    },
  },
  { name: 'change the target', attempt: () => click('Target -9'), untouched: noCalls('generate_processing_plan', 'generate_processing_plans') },
  { name: 'toggle frame gain', attempt: () => click('Frame gain on'), untouched: () => screen.getByRole('button', { name: 'Frame gain on' }) },
  { name: 'choose the destination', attempt: () => click('Choose destination'), untouched: noCalls('pick_folder_dialog') },
  { name: 'add files', attempt: () => click('Add files'), untouched: noCalls('pick_files_dialog', 'discover_files_stream') },
  { name: 'add a folder', attempt: () => click('Add folder'), untouched: noCalls('pick_folder_dialog', 'discover_files_stream') },
  {
    name: 'drop files on the window',
    attempt: () => act(() => fake.emit(DRAG_DROP_EVENT, { paths: ['/in/new.wav'] })),
    untouched: noCalls('discover_files_stream'),
  },
  { name: 'load a root', attempt: () => click(`Load ${ROOT}`), untouched: noCalls('discover_files_stream') },
  { name: 'add a root', attempt: () => click('Add root'), untouched: noCalls('pick_folder_dialog') },
  {
    name: 'remove a root',
    attempt: () => click(`Remove root ${ROOT}`),
    untouched: () => {
      expect(screen.getByLabelText('Roots')).toHaveTextContent(ROOT);
      expect(row(FAILED)).toBe('Failed|x|');
    },
  },
  {
    name: 'retry a track',
    attempt: () => {
      click('Audit');
      click(`Retry ${FAILED}`);
      click('Library');
    },
    untouched: () => {
      expect(row(FAILED)).toBe('Failed|x|');
      noCalls('generate_processing_plan', 'generate_processing_plans')();
    },
  },
  {
    name: 'retry every failed track',
    attempt: () => {
      click('Audit');
      click('Retry all');
      click('Library');
    },
    untouched: () => {
      expect(row(FAILED)).toBe('Failed|x|');
      noCalls('generate_processing_plan', 'generate_processing_plans')();
    },
  },
];

describe('a running batch refuses library and settings changes', () => {
  it.each(CASES)('refuses "$name" from the click that starts the batch to its end', async ({ attempt, untouched }) => {
    const session = deferred<null>();
    const rendering = deferred<OutputVerification>();
    fake.handlers.start_job_session = () => session.promise;
    fake.handlers.start_processing_track = () => rendering.promise;
    render(<App />);
    await screen.findByRole('listitem', { name: READY });
    await waitFor(() => expect(fake.callsOf('get_default_output_dir')).toHaveLength(1));
    // The restored track is planned for this run's settings first.
    await waitFor(() => expect(row(READY)).toBe('Ready||selected'));
    await waitFor(() => expect(screen.getByLabelText('Flags')).toHaveTextContent(/^\|$/));
    fake.calls.length = 0;

    click('Process');
    await waitFor(() => expect(fake.callsOf('start_job_session')).toHaveLength(1));
    attempt(); // before the job session is open
    await act(async () => session.resolve(null));
    await waitFor(() => expect(row(READY)).toBe('Processing||selected'));
    attempt(); // while the track renders
    await act(async () =>
      rendering.resolve({ verificationStatus: 'Passed', outputFingerprint: 'o', sourceFingerprint: 'a' } as OutputVerification),
    );
    await waitFor(() => expect(activity()).toBe('Last batch finished'));

    expect(fake.callsOf('start_processing_track').map((args) => (args.plan as ProcessingPlan).targetLufs)).toEqual([-12]);
    untouched();
  });

  it('keeps the library and the destination when a confirmation or a folder pick started before the batch ends during it', async () => {
    const pick = deferred<string>();
    const rendering = deferred<OutputVerification>();
    fake.handlers.pick_folder_dialog = () => pick.promise;
    fake.handlers.start_processing_track = () => rendering.promise;
    render(<App />);
    await screen.findByRole('listitem', { name: READY });
    await waitFor(() => expect(screen.getByLabelText('Destination')).toHaveTextContent('/out'));
    click('Choose destination');
    click('Clear library');
    click('Process');
    await waitFor(() => expect(row(READY)).toBe('Processing||selected'));

    click('Clear Library');
    await act(async () => pick.resolve('/picked'));
    await act(async () =>
      rendering.resolve({ verificationStatus: 'Passed', outputFingerprint: 'o', sourceFingerprint: 'a' } as OutputVerification),
    );
    await waitFor(() => expect(activity()).toBe('Last batch finished'));
    expect(row(FAILED)).toBe('Failed|x|');
    expect(fake.callsOf('clear_library_session')).toEqual([]);
    expect(screen.getByLabelText('Destination')).toHaveTextContent('/out');
    expect(window.localStorage.getItem(STORAGE_KEYS.destinationDir)).toBe('/out');
  });

  it('starts no batch while an import runs or plans are computed', async () => {
    const found = deferred<{ succeeded: SourceFile[]; failures: [] }>();
    const planned = deferred<ProcessingPlan>();
    fake.handlers.discover_files_stream = () => found.promise;
    fake.handlers.generate_processing_plan = () => planned.promise;
    render(<App />);
    await screen.findByRole('listitem', { name: READY });

    click('Add files');
    await waitFor(() => expect(fake.callsOf('discover_files_stream')).toHaveLength(1));
    click('Process');
    await act(async () => found.resolve({ succeeded: [], failures: [] }));
    click('Target -9');
    await waitFor(() => expect(screen.getByLabelText('Flags')).toHaveTextContent('planning|'));
    click('Process');
    await act(async () => planned.resolve({ targetLufs: -9, destinationPath: '/out/ready.wav' } as ProcessingPlan));
    await waitFor(() => expect(screen.getByLabelText('Flags')).toHaveTextContent(/^\|$/));
    expect(fake.callsOf('start_job_session')).toEqual([]);

    click('Process');
    await waitFor(() => expect(activity()).toBe('Last batch finished'));
    expect(fake.callsOf('start_processing_track').map((args) => (args.plan as ProcessingPlan).targetLufs)).toEqual([-9]);
  });

  it('starts a batch on Ctrl+Enter, but not while a dialog is open', async () => {
    render(<App />);
    await screen.findByRole('listitem', { name: READY });
    click('Clear library');
    expect(screen.getByRole('dialog', { name: 'Clear Active Library Session' })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
    click('Cancel');
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.keyDown(window, { key: 'Enter', metaKey: true });
    await waitFor(() => expect(activity()).toBe('Last batch finished'));
    expect(fake.callsOf('start_job_session')).toHaveLength(1);
    expect(row(READY)).toBe('Completed||selected');
  });
});

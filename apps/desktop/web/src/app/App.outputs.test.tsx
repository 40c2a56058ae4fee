// A second batch into the folder of the first, through the fake shell: outputs that are on
// disk already are never asked for again, the tracks keep what they had, and the page says
// what to do. Also the status line while a batch runs and a restored unreadable name.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../test/fakeShell');
  return installFakeShell();
});

// The control bar, status line, table, inspector and audit are the real ones.
vi.mock('./slots', async (importOriginal) => {
  const real = await importOriginal<typeof import('./slots')>();
  return {
    ...real,
    ...(await import('../test/guardDoubles')),
    ControlBarSlot: real.ControlBarSlot,
    ImportStatusSlot: real.ImportStatusSlot,
    TrackTableSlot: real.TrackTableSlot,
    TrackInspectorSlot: real.TrackInspectorSlot,
    AuditViewSlot: real.AuditViewSlot,
  };
});

import { CommandFailure } from '../bridge/errors';
import { STORAGE_KEYS } from '../bridge/storage';
import type { OutputVerification, ProcessingPlan, SourceFile } from '../bridge/types';
import { deferred } from '../test/deferred';
import { analysis, track } from '../test/records';
import { App } from './App';

// The destination folder's files, as the back end sees them.
let disk: Set<string>;

const planFor = (args: Record<string, unknown>): ProcessingPlan => {
  const destinationPath = `${String(args.destinationDir)}/${(args.sourceFile as SourceFile).fileName}`;
  return {
    targetLufs: args.targetLufs,
    truePeakCeilingDbtp: args.ceilingDbtp,
    mode: args.mode,
    selectedPath: 'PcmRewrite',
    destinationPath,
    destinationExists: disk.has(destinationPath),
  } as ProcessingPlan;
};

const passed = { verificationStatus: 'Passed', outputFingerprint: 'o', sourceFingerprint: 'a', outputDecodable: 'Passed' } as OutputVerification;

function renderToDisk(args: Record<string, unknown>): OutputVerification {
  const path = (args.plan as ProcessingPlan).destinationPath;
  if (disk.has(path)) throw new CommandFailure(`Destination file already exists: ${path}`, 'DestinationExists');
  disk.add(path);
  return passed;
}

beforeEach(() => {
  disk = new Set();
  fake.calls.length = 0;
  fake.listeners.length = 0;
  window.localStorage.clear();
  window.localStorage.setItem(STORAGE_KEYS.destinationDir, '/music/out1');
  fake.handlers = {
    get_default_output_dir: () => '/home/dj/Music/Corvantis_Normalized',
    check_encoder_availability: () => ({ ffmpegAvailable: true, ffmpegPath: null, nativeFormats: [], ffmpegFormats: [] }),
    generate_processing_plan: planFor,
    start_processing_track: renderToDisk,
  };
});

const processButton = () => screen.getByRole('button', { name: /^Process \d+ tracks$/ });
const planned = (path: string) =>
  track(path, {
    analysis: analysis(),
    plan: planFor({ targetLufs: -12, ceilingDbtp: -1, mode: 'PreserveDynamics', destinationDir: '/music/out1', sourceFile: { fileName: path.split('/').pop() } }),
    planRevision: 1,
    selected: true,
  });
const processedPaths = () => fake.callsOf('start_processing_track').map((args) => args.sourcePath);

async function openAudit() {
  fireEvent.click(screen.getByRole('button', { name: 'Audit' }));
  return screen.findByRole('group', { name: 'Filter audit outcomes' });
}

describe('a batch into a folder that holds its outputs already', () => {
  it('starts none of them, keeps them verified and says what to do', async () => {
    fake.handlers.get_saved_library_session = () => [planned('/crate/a.wav'), planned('/crate/b.wav')];
    render(<App />);
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (2)'));
    fireEvent.click(processButton());
    await waitFor(() => expect(screen.getByText('Last batch finished')).toBeVisible());

    fireEvent.click(screen.getByRole('button', { name: '-9.0' }));
    const line = '2 outputs already exist in out1: choose another destination, or process only the others';
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (0)'));
    expect(processButton()).toHaveAccessibleDescription(line);
    fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent(line));

    expect(fake.callsOf('start_job_session')).toHaveLength(1);
    expect(processedPaths()).toEqual(['/crate/a.wav', '/crate/b.wav']);
    const table = screen.getByRole('table');
    expect(within(table).getAllByText('Verified')).toHaveLength(2);
    expect(within(table).queryByText('Error')).toBeNull();
    const pills = await openAudit();
    expect(within(pills).getByRole('button', { name: 'Verified (2)' })).toBeVisible();
    expect(within(pills).getByRole('button', { name: 'Failed (0)' })).toBeVisible();
  });

  it('processes only the others, and of two same names from different folders only the first', async () => {
    disk.add('/music/out1/c.wav');
    fake.handlers.get_saved_library_session = () => [
      planned('/crate/Album A/01 - Intro.mp3'),
      planned('/crate/Album B/01 - Intro.mp3'),
      planned('/crate/c.wav'),
      planned('/crate/d.wav'),
    ];
    // The saved plans were made before c.wav was written; the target change plans again.
    render(<App />);
    fireEvent.click(await screen.findByRole('button', { name: '-9.0' }));
    const line =
      '1 output already exists in out1; 1 track has the same file name as another going into out1: choose another destination, or process only the others';
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (2)'));
    expect(processButton()).toHaveAccessibleDescription(line);
    fireEvent.click(processButton());
    await waitFor(() => expect(fake.callsOf('end_job_session')).toHaveLength(1));
    expect(processedPaths()).toEqual(['/crate/Album A/01 - Intro.mp3', '/crate/d.wav']);

    // The written intro now blocks the second one by the first one's output, not by its plan.
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (0)'));
    expect(processButton()).toHaveAccessibleDescription(
      '2 outputs already exist in out1: choose another destination, or process only the others',
    );
    expect(within(screen.getByRole('table')).queryByText('Error')).toBeNull();
  });

  it('keeps the earlier output and verification of a track refused after the check', async () => {
    fake.handlers.get_saved_library_session = () => [planned('/crate/a.wav')];
    render(<App />);
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (1)'));
    fireEvent.click(processButton());
    await waitFor(() => expect(screen.getByText('Last batch finished')).toBeVisible());
    // The plan misses the file (written by something else in between).
    fake.handlers.generate_processing_plan = (args) => ({ ...planFor(args), destinationExists: false });
    fireEvent.click(screen.getByRole('button', { name: '-9.0' }));
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (1)'));
    fireEvent.click(processButton());
    await waitFor(() => expect(screen.getByText('Last batch finished with errors')).toBeVisible());

    const table = screen.getByRole('table');
    expect(within(table).getByText('Verified')).toBeVisible();
    expect(within(table).getByText('Output: -12.0 LUFS')).toBeVisible();
    expect(within(table).getByTitle('Destination file already exists: /music/out1/a.wav')).toBeVisible();
    const pills = await openAudit();
    expect(within(pills).getByRole('button', { name: 'All (1)' })).toBeVisible();
    expect(within(pills).getByRole('button', { name: 'Verified (1)' })).toBeVisible();
    expect(within(pills).getByRole('button', { name: 'Failed (0)' })).toBeVisible();
    expect(screen.getByText('Destination file already exists: /music/out1/a.wav')).toBeVisible();
  });
});

describe('the status line', () => {
  it('shows the running batch, not the last one, while a batch runs', async () => {
    const first = deferred<OutputVerification>();
    fake.handlers.start_processing_track = () => first.promise;
    fake.handlers.get_saved_library_session = () => [planned('/crate/a.wav'), planned('/crate/b.wav')];
    render(<App />);
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (2)'));
    fireEvent.click(processButton());
    const status = () => screen.getByRole('region', { name: 'File import status' });
    await waitFor(() => expect(status()).toHaveTextContent('Processing batch'));
    expect(status()).toHaveTextContent('2 tracks');
    expect(status()).not.toHaveTextContent('Last batch: 0 tracks');

    fake.handlers.start_processing_track = () => passed;
    await act(async () => first.resolve(passed));
    await waitFor(() => expect(status()).toHaveTextContent('Last batch: 2 tracks'));
  });
});

describe('a restored track whose name could not be read at import', () => {
  it('shows the import reason and no figures as if read', async () => {
    const reason = 'File name is not valid UTF-8: /crate/caf\uFFFD.mp3';
    const unread = track('/crate/caf\uFFFD.mp3', { stage: 'Failed', error: reason });
    unread.source = { ...unread.source, sampleRate: 0, channels: 0, fileSizeBytes: 0, durationSeconds: 0, codec: '', fingerprint: '' };
    fake.handlers.get_saved_library_session = () => [unread];
    render(<App />);
    const badge = await screen.findByRole('button', { name: `Error: ${reason}` });
    fireEvent.click(screen.getByText('caf\uFFFD.mp3'));
    const inspector = await screen.findByRole('complementary', { name: 'Track details inspector' });
    expect(badge).toHaveAttribute('title', reason);
    for (const label of ['Sample Rate:', 'Channels:', 'File Size:', 'Duration:', 'Fingerprint:']) {
      expect(within(inspector).getByText(label).nextElementSibling).toHaveTextContent(/^—$/);
    }
    expect(within(inspector).queryByText(/0 Hz|0 B|0 channels/)).toBeNull();
  });
});

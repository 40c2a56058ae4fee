import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../test/fakeShell');
  return installFakeShell();
});

vi.mock('./slots', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./slots')>()),
  ...(await import('../test/slotDoubles')),
  ...(await import('../test/workflowDoubles')),
}));

import { STORAGE_KEYS } from '../bridge/storage';
import type { AnalysisResult, ImportProgress, ProcessingPlan, SourceFile } from '../bridge/types';
import { deferred, type Deferred } from '../test/deferred';
import { analysis, sourceFile, track } from '../test/records';
import { App } from './App';
import type { TrackItem } from '../model/trackItem';

type Channel = { onmessage: (message: ImportProgress) => void };

let analyses: Map<string, Deferred<AnalysisResult>>;
let discovery: { channel: Channel; requestId: string; answer: Deferred<{ succeeded: SourceFile[]; failures: [] }> } | null;

function planFor(args: Record<string, unknown>): ProcessingPlan {
  const source = args.sourceFile as SourceFile;
  return { sourceFileId: source.id, targetLufs: args.targetLufs, destinationPath: `/out/${source.fileName}` } as ProcessingPlan;
}

beforeEach(() => {
  fake.calls.length = 0;
  fake.listeners.length = 0;
  analyses = new Map();
  discovery = null;
  window.localStorage.setItem(STORAGE_KEYS.destinationDir, '/out');
  fake.handlers = {
    get_default_output_dir: () => '/home/dj/Music/Corvantis_Normalized',
    get_saved_library_session: () => [],
    check_encoder_availability: () => ({ ffmpegAvailable: true, ffmpegPath: null, nativeFormats: [], ffmpegFormats: [] }),
    pick_files_dialog: () => ['/m/one.wav', '/m/two.wav'],
    discover_files_stream: (args) => {
      const answer = deferred<{ succeeded: SourceFile[]; failures: [] }>();
      discovery = { channel: args.onProgress as Channel, requestId: args.requestId as string, answer };
      return answer.promise;
    },
    analyze_track: (args) => {
      const answer = deferred<AnalysisResult>();
      analyses.set(args.path as string, answer);
      return answer.promise;
    },
    generate_processing_plan: (args) => planFor(args),
    probe_file: (args) => sourceFile(args.path as string),
    start_processing_track: (args) => ({
      verificationStatus: 'Passed',
      outputFingerprint: 'out',
      sourceFingerprint: (args.plan as ProcessingPlan).sourceFileId,
    }),
  };
});

const statusBar = () => screen.getByRole('region', { name: 'File import status' });
const label = () => statusBar().querySelector('strong')!.textContent;
const announcement = () => statusBar().querySelector('[aria-live="polite"]')!.textContent;
const row = (id: string) => screen.getByRole('listitem', { name: id }).textContent;
const activity = () => screen.getByLabelText('Recent activity line').textContent;

async function startImport(paths = ['/m/one.wav', '/m/two.wav']) {
  fake.handlers.pick_files_dialog = () => paths;
  fireEvent.click(screen.getByRole('button', { name: 'Add files' }));
  await waitFor(() => expect(discovery).not.toBeNull());
  return discovery!;
}

async function importAll(paths: string[]) {
  const found = await startImport(paths);
  await act(async () => found.answer.resolve({ succeeded: paths.map((p) => sourceFile(p)), failures: [] }));
  for (const path of paths) {
    await waitFor(() => expect(analyses.has(path)).toBe(true));
    await act(async () => analyses.get(path)!.resolve(analysis()));
  }
  await waitFor(() => expect(label()).toBe('Import complete'));
}

async function renderWithSession(tracks: TrackItem[]) {
  fake.handlers.get_saved_library_session = () => tracks;
  render(<App />);
  if (tracks.length > 0) await screen.findByRole('listitem', { name: tracks[0].id });
}

describe('import status in the application', () => {
  it('shows each phase with its detail, percent steps and announcement, and a cancel only while busy', async () => {
    render(<App />);
    expect(label()).toBe('Ready');
    expect(statusBar()).toHaveTextContent('Last batch: 0 tracks');
    expect(screen.queryByRole('button', { name: 'Cancel analysis' })).toBeNull();

    const found = await startImport();
    expect(label()).toBe('Scanning folders…');
    expect(found.requestId).toMatch(/^cv-import-[0-9a-f-]{36}$/);
    const progressbar = () => within(statusBar()).getByRole('progressbar');
    expect(progressbar()).toHaveClass('is-indeterminate');

    act(() => found.channel.onmessage({ requestId: found.requestId, phase: 'reading', completed: 1, total: 2, currentFile: 'one.wav' }));
    expect(label()).toBe('Reading tracks');
    expect(statusBar()).toHaveTextContent('1 / 2');
    expect(statusBar()).toHaveTextContent('one.wav');
    expect(statusBar()).toHaveTextContent('50%');
    expect(announcement()).toBe('Reading tracks · 50%');
    expect(progressbar()).toHaveAttribute('aria-valuenow', '50');
    act(() => found.channel.onmessage({ requestId: 'cv-import-other', phase: 'reading', completed: 2, total: 2, currentFile: null }));
    expect(announcement()).toBe('Reading tracks · 50%');

    await act(async () => found.answer.resolve({ succeeded: [sourceFile('/m/one.wav'), sourceFile('/m/two.wav')], failures: [] }));
    await waitFor(() => expect(label()).toBe('Analyzing tracks'));
    expect(statusBar()).toHaveTextContent('0 / 2');
    expect(announcement()).toBe('Analyzing tracks · 0%');
    expect(screen.getByRole('button', { name: 'Cancel analysis' })).toHaveAttribute('title', 'Cancel track analysis and background scan');
    await waitFor(() => expect(row('/m/one.wav')).toBe('Analyzing||selected'));

    await act(async () => analyses.get('/m/one.wav')!.resolve(analysis()));
    await waitFor(() => expect(announcement()).toBe('Analyzing tracks · 50%'));
    await act(async () => analyses.get('/m/two.wav')!.reject('Analyzer error: no audio stream'));

    await waitFor(() => expect(label()).toBe('Import complete'));
    expect(statusBar()).toHaveTextContent('1 ready · 1 failed');
    expect(statusBar()).toHaveClass('import-status-warning');
    expect(announcement()).toBe('Import complete · 1 ready · 1 failed');
    expect(progressbar()).toHaveAttribute('aria-valuenow', '100');
    expect(screen.queryByRole('button', { name: 'Cancel analysis' })).toBeNull();
    expect(row('/m/one.wav')).toBe('Ready||selected');
    expect(row('/m/two.wav')).toBe('Failed|Analyzer error: no audio stream|selected');
  }, 20_000);

  it('cancels an import from the status bar: the track in analysis and the one still queued', async () => {
    window.localStorage.setItem(STORAGE_KEYS.workerCount, '1');
    render(<App />);
    const found = await startImport();
    await act(async () => found.answer.resolve({ succeeded: [sourceFile('/m/one.wav'), sourceFile('/m/two.wav')], failures: [] }));
    await waitFor(() => expect(analyses.size).toBe(1));
    await waitFor(() => expect(row('/m/one.wav')).toBe('Analyzing||selected'));
    expect(row('/m/two.wav')).toBe('Queued||selected');

    fireEvent.click(screen.getByRole('button', { name: 'Cancel analysis' }));
    expect(label()).toBe('Ready');
    expect(statusBar()).toHaveTextContent('Analysis cancelled by user');
    expect(row('/m/one.wav')).toBe('Cancelled|Analysis cancelled by user|selected');
    expect(row('/m/two.wav')).toBe('Cancelled|Analysis cancelled by user|selected');
    await waitFor(() => expect(fake.callsOf('cancel_analysis')).toHaveLength(1));
    await act(async () => analyses.get('/m/one.wav')!.reject('Analysis cancelled'));
    expect(row('/m/one.wav')).toBe('Cancelled|Analysis cancelled by user|selected');
    expect(statusBar()).not.toHaveClass('import-status-warning');
  });

  it('says "No new tracks" and shows the skipped count as line and toast when the files are already loaded', async () => {
    render(<App />);
    await importAll(['/m/one.wav', '/m/two.wav']);
    discovery = null;
    const again = await startImport(['/m/one.wav', '/m/two.wav']);
    await act(async () => again.answer.resolve({ succeeded: [sourceFile('/m/one.wav'), sourceFile('/m/two.wav')], failures: [] }));
    await waitFor(() => expect(label()).toBe('No new tracks'));
    expect(statusBar()).toHaveTextContent('0 ready · 2 skipped');
    expect(screen.getByRole('status')).toHaveTextContent('Skipped 2 already loaded track(s)');
    expect(activity()).toBe('Skipped 2 already loaded track(s)');
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
  });
});

describe('the recent-activity line', () => {
  it('shows in the status bar after an import has finished', async () => {
    render(<App />);
    await importAll(['/m/one.wav']);
    fake.handlers.pick_files_dialog = () => Promise.reject('Dialog error: the portal is gone');
    fireEvent.click(screen.getByRole('button', { name: 'Add files' }));
    await waitFor(() => expect(statusBar()).toHaveTextContent('Could not select files: Dialog error: the portal is gone'));
    expect(label()).toBe('Import complete');
  });
});

describe('batches from the application', () => {
  const planned = (path: string, revision: number, overrides: Partial<TrackItem> = {}) =>
    track(path, { analysis: analysis(), plan: { targetLufs: -12 } as ProcessingPlan, planRevision: revision, selected: true, ...overrides });

  it('plans restored tracks again for this run, whatever revision they were saved with, processes them at once, and a processed one again after a settings change', async () => {
    // Saved by an earlier run at -9: the revisions it counted mean nothing in this one.
    const savedAt = (path: string, revision: number) => planned(path, revision, { plan: { targetLufs: -9 } as ProcessingPlan });
    await renderWithSession([savedAt('/a.wav', 1), savedAt('/b.wav', 3)]);
    await waitFor(() => expect(screen.getByLabelText('Flags')).toHaveTextContent(/^\|$/));
    expect(fake.plansAsked().map((args) => args.targetLufs)).toEqual([-12, -12]);
    fireEvent.click(screen.getByRole('button', { name: 'Process' }));
    await waitFor(() => expect(activity()).toBe('Last batch finished'));
    expect(fake.callsOf('start_processing_track').map((args) => args.sourcePath)).toEqual(['/a.wav', '/b.wav']);
    expect(row('/a.wav')).toBe('Completed||selected');
    expect(row('/b.wav')).toBe('Completed||selected');
    expect(statusBar()).toHaveTextContent('Last batch: 2 tracks');
    const saved = fake.callsOf('save_library_session').at(-1)!.tracks as TrackItem[];
    expect(saved[0].completedOutput?.passId).toMatch(/^job_\d+:\/a\.wav$/);

    fireEvent.click(screen.getByRole('button', { name: 'Target -9' }));
    await waitFor(() => expect(screen.getByLabelText('Flags')).toHaveTextContent(/^\|$/));
    expect(fake.plansAsked().map((args) => args.targetLufs)).toEqual([-12, -12, -9, -9]);
    expect(row('/a.wav')).toBe('Completed||selected');
    fireEvent.click(screen.getByRole('button', { name: 'Process' }));
    await waitFor(() => expect(fake.callsOf('end_job_session')).toHaveLength(2));
    expect(fake.callsOf('start_processing_track').map((args) => (args.plan as ProcessingPlan).targetLufs)).toEqual([-12, -12, -9, -9]);
  });

  it("plans the library again for the back end's default folder when it comes after the restore, and processes it there", async () => {
    window.localStorage.removeItem(STORAGE_KEYS.destinationDir);
    const folder = deferred<string>();
    fake.handlers.get_default_output_dir = () => folder.promise;
    await renderWithSession([planned('/a.wav', 1)]);
    await waitFor(() => expect(fake.plansAsked()).toHaveLength(1));
    await waitFor(() => expect(screen.getByLabelText('Flags')).toHaveTextContent(/^\|$/));

    await act(async () => folder.resolve('/home/dj/Music/Corvantis_Normalized'));
    await waitFor(() => expect(fake.plansAsked()).toHaveLength(2));
    expect(fake.plansAsked()[1].destinationDir).toBe('/home/dj/Music/Corvantis_Normalized');
    await waitFor(() => expect(screen.getByLabelText('Flags')).toHaveTextContent(/^\|$/));
    fireEvent.click(screen.getByRole('button', { name: 'Process' }));
    await waitFor(() => expect(activity()).toBe('Last batch finished'));
    expect(fake.callsOf('start_processing_track').map((args) => args.sourcePath)).toEqual(['/a.wav']);
  });

  it('processes every processable track when none is selected, leaving the marks as they are', async () => {
    await renderWithSession([planned('/a.wav', 1, { selected: false }), planned('/b.wav', 1, { selected: false })]);
    fireEvent.click(screen.getByRole('button', { name: 'Process' }));
    await waitFor(() => expect(activity()).toBe('Last batch finished'));
    expect(fake.callsOf('start_processing_track')).toHaveLength(2);
    expect(row('/a.wav')).toBe('Completed||');
  });

  it('shows the toast when the job session cannot be opened', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.handlers.start_job_session = () => Promise.reject('A processing job is already active in the backend');
    await renderWithSession([planned('/a.wav', 1)]);
    fireEvent.click(screen.getByRole('button', { name: 'Process' }));
    await waitFor(() =>
      expect(screen.getByRole('status')).toHaveTextContent('Cannot start processing: A processing job is already active in the backend'),
    );
    expect(log).toHaveBeenCalledWith('Job session execution ended with error:', expect.objectContaining({ message: 'A processing job is already active in the backend' }));
    expect(row('/a.wav')).toBe('Ready||selected');
    expect(activity()).toBe('No recent activity');
  });

  it('says "Last batch cancelled" after a cancel', async () => {
    const rendering = deferred<unknown>();
    fake.handlers.start_processing_track = () => rendering.promise;
    await renderWithSession([planned('/a.wav', 1), planned('/b.wav', 1)]);
    fireEvent.click(screen.getByRole('button', { name: 'Process' }));
    await waitFor(() => expect(row('/a.wav')).toBe('Processing||selected'));
    expect(screen.getByLabelText('Flags')).toHaveTextContent('|processing');
    fireEvent.click(screen.getByRole('button', { name: 'Stop batch' }));
    await waitFor(() => expect(fake.callsOf('cancel_processing')).toHaveLength(1));
    await act(async () => rendering.reject('Processing cancelled by user'));
    await waitFor(() => expect(activity()).toBe('Last batch cancelled'));
    expect(row('/a.wav')).toBe('Cancelled|Processing cancelled by user|selected');
    expect(row('/b.wav')).toBe('Cancelled|Processing cancelled by user|selected');
  });
});

describe('adopting the saved session', () => {
  it('imports again the tracks whose import was cut short or whose source changed, where they are, and brings back a cut-short batch with Retry', async () => {
    await renderWithSession([
      track('/m/analyzing.wav', { stage: 'Analyzing', importStep: 'analysis', selected: true }),
      track('/m/processing.wav', { stage: 'Processing', analysis: analysis(), planRevision: 1, selected: true }),
      track('/m/queued.wav', { stage: 'Queued', selected: false }),
      track('/m/planning.wav', { stage: 'Analyzing', importStep: 'planning', analysis: analysis(), selected: true }),
      track('/m/ready.wav', { stage: 'Ready', analysis: analysis(), plan: { targetLufs: -12 } as ProcessingPlan, planRevision: 1, selected: true }),
      // Edited since it was planned: its stored analysis no longer belongs to it.
      track('/m/edited.wav', { stage: 'Ready', plan: { targetLufs: -12 } as ProcessingPlan, planRevision: 1, selected: true }),
    ]);
    expect(row('/m/processing.wav')).toBe('Cancelled|Processing cancelled by user|selected');
    await waitFor(() => expect(discovery).not.toBeNull());
    const awaiting = ['/m/analyzing.wav', '/m/queued.wav', '/m/edited.wav'];
    expect(fake.callsOf('discover_files_stream')[0].paths).toEqual(awaiting);
    await act(async () => discovery!.answer.resolve({ succeeded: awaiting.map((path) => sourceFile(path)), failures: [] }));
    for (const path of awaiting) {
      await waitFor(() => expect(analyses.has(path)).toBe(true));
      await act(async () => analyses.get(path)!.resolve(analysis()));
    }
    await waitFor(() => expect(row('/m/queued.wav')).toBe('Ready||'));
    expect(screen.getAllByRole('listitem').map((item) => item.getAttribute('aria-label'))).toEqual([
      '/m/analyzing.wav',
      '/m/processing.wav',
      '/m/queued.wav',
      '/m/planning.wav',
      '/m/ready.wav',
      '/m/edited.wav',
    ]);
    expect(row('/m/analyzing.wav')).toBe('Ready||selected');
    await waitFor(() => expect(row('/m/edited.wav')).toBe('Ready||selected'));
    expect(row('/m/planning.wav')).toBe('Ready||selected');
    expect(row('/m/ready.wav')).toBe('Ready||selected');

    fireEvent.click(screen.getByRole('button', { name: 'Audit' }));
    fireEvent.click(screen.getByRole('button', { name: 'Retry /m/processing.wav' }));
    fireEvent.click(screen.getByRole('button', { name: 'Library' }));
    await waitFor(() => expect(row('/m/processing.wav')).toBe('Ready||selected'));
    expect(analyses.has('/m/processing.wav')).toBe(false);
  });

  it('retries every failed and cancelled track and says how many', async () => {
    await renderWithSession([
      track('/a.wav', { stage: 'Processing', analysis: analysis(), selected: false }),
      track('/b.wav', { stage: 'Failed', error: 'x', analysis: analysis(), selected: false }),
      track('/c.wav', { stage: 'Ready', analysis: analysis(), plan: { targetLufs: -12 } as ProcessingPlan, planRevision: 1 }),
    ]);
    // The restored ready track is planned for this run first.
    await waitFor(() => expect(row('/c.wav')).toBe('Ready||'));
    await waitFor(() => expect(screen.getByLabelText('Flags')).toHaveTextContent(/^\|$/));
    fake.calls.length = 0;
    fireEvent.click(screen.getByRole('button', { name: 'Audit' }));
    fireEvent.click(screen.getByRole('button', { name: 'Retry all' }));
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent('Re-queued 2 track(s) for processing'));
    fireEvent.click(screen.getByRole('button', { name: 'Library' }));
    expect(row('/a.wav')).toBe('Ready||selected');
    expect(row('/b.wav')).toBe('Ready||selected');
    expect(fake.plansAsked()).toHaveLength(2);
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../test/fakeShell');
  return installFakeShell();
});

import { analysis, sourceFile, track } from '../test/records';
import * as commands from './commands';
import { CommandFailure } from './errors';
import { isDesktopShell } from './env';
import { sendDesktopNotification } from './notify';
import { setTaskbarProgress } from './taskbar';
import type { ImportProgress, ProcessingPlan } from './types';

beforeEach(() => {
  fake.calls.length = 0;
  fake.channels.length = 0;
  fake.handlers = {};
});

describe('command wrappers in the desktop shell', () => {
  const source = sourceFile('/m/a.wav');
  const measured = analysis();
  const plan = { sourceFileId: source.id } as ProcessingPlan;

  it('is in desktop mode', () => {
    expect(isDesktopShell).toBe(true);
  });

  it.each([
    { call: () => commands.getDefaultOutputDir(), command: 'get_default_output_dir', args: {} },
    { call: () => commands.getDefaultOutputDir('/kept'), command: 'get_default_output_dir', args: { keptDir: '/kept' } },
    { call: () => commands.checkEncoderAvailability(), command: 'check_encoder_availability', args: {} },
    { call: () => commands.probeFile('/m/a.wav'), command: 'probe_file', args: { path: '/m/a.wav' } },
    { call: () => commands.analyzeTrack('/m/a.wav'), command: 'analyze_track', args: { path: '/m/a.wav' } },
    {
      call: () => commands.generateProcessingPlan(source, measured, -12, -1, 'PreserveDynamics', '/out'),
      command: 'generate_processing_plan',
      args: {
        sourceFile: source,
        analysis: measured,
        targetLufs: -12,
        ceilingDbtp: -1,
        mode: 'PreserveDynamics',
        destinationDir: '/out',
        allowFrameGain: true,
        neutralizeReplayGain: true,
      },
    },
    {
      call: () => commands.generateProcessingPlan(source, measured, -9, -2, 'MatchTarget', '/out', false, false),
      command: 'generate_processing_plan',
      args: {
        sourceFile: source,
        analysis: measured,
        targetLufs: -9,
        ceilingDbtp: -2,
        mode: 'MatchTarget',
        destinationDir: '/out',
        allowFrameGain: false,
        neutralizeReplayGain: false,
      },
    },
    { call: () => commands.discoverFiles(['/m']), command: 'discover_files', args: { paths: ['/m'], recursive: true } },
    {
      call: () => commands.discoverFiles(['/m'], false, 'req-1'),
      command: 'discover_files',
      args: { paths: ['/m'], recursive: false, requestId: 'req-1' },
    },
    { call: () => commands.pickFilesDialog(), command: 'pick_files_dialog', args: {} },
    { call: () => commands.pickFolderDialog(), command: 'pick_folder_dialog', args: { initialDir: null } },
    { call: () => commands.pickFolderDialog(''), command: 'pick_folder_dialog', args: { initialDir: null } },
    { call: () => commands.pickFolderDialog('/m'), command: 'pick_folder_dialog', args: { initialDir: '/m' } },
    {
      call: () => commands.openFolderInExplorer('/out'),
      command: 'open_folder_in_explorer',
      args: { folderPath: '/out', createIfMissing: false },
    },
    {
      call: () => commands.openFolderInExplorer('javascript:alert(1)', true),
      command: 'open_folder_in_explorer',
      args: { folderPath: 'javascript:alert(1)', createIfMissing: true },
    },
    { call: () => commands.resolveDemoFixtures(), command: 'resolve_demo_fixtures', args: {} },
    {
      call: () => commands.startProcessingTrack(plan, '/m/a.wav', 'job-1'),
      command: 'start_processing_track',
      args: { plan, sourcePath: '/m/a.wav', jobId: 'job-1' },
    },
    { call: () => commands.startJobSession('job-1'), command: 'start_job_session', args: { jobId: 'job-1' } },
    { call: () => commands.endJobSession(), command: 'end_job_session', args: {} },
    { call: () => commands.cancelProcessing(), command: 'cancel_processing', args: {} },
    { call: () => commands.resetCancelFlag(), command: 'reset_cancel_flag', args: {} },
    { call: () => commands.cancelAnalysis(), command: 'cancel_analysis', args: {} },
    { call: () => commands.resetCancelAnalysisFlag(), command: 'reset_cancel_analysis_flag', args: {} },
    { call: () => setTaskbarProgress(40, 'Normal'), command: 'set_taskbar_progress', args: { progress: 40, status: 'Normal' } },
    { call: () => setTaskbarProgress(null, 'None'), command: 'set_taskbar_progress', args: { progress: null, status: 'None' } },
    { call: () => commands.getSavedLibrarySession(), command: 'get_saved_library_session', args: {} },
    { call: () => commands.saveLibrarySession([]), command: 'save_library_session', args: { tracks: [] } },
    { call: () => commands.saveLibrarySessionText('[]'), command: 'save_library_session', args: { tracks: [] } },
    { call: () => commands.clearLibrarySession(), command: 'clear_library_session', args: {} },
    { call: () => commands.removeLibraryTrack('/m/a.wav'), command: 'remove_library_track', args: { trackId: '/m/a.wav' } },
  ])('$command sends exactly its keys (#$#)', async ({ call, command, args }) => {
    await call();
    expect(fake.calls).toEqual([{ name: command, args }]);
  });

  // The back end's text unchanged, with the kind its reply names ("Other" when it names none).
  it.each([
    { answer: 'Media I/O error: cannot open', kind: 'Other' },
    { answer: new CommandFailure('I/O error: Not a directory (os error 20)', 'SourceMissing'), kind: 'SourceMissing' },
    { answer: new CommandFailure('Permission denied', 'Unheard-of'), kind: 'Other' },
  ])('rejects with the command failure $answer: text and kind $kind', async ({ answer, kind }) => {
    fake.handlers.probe_file = () => Promise.reject(answer);
    const text = String(answer);
    await expect(commands.probeFile('/m/x.wav')).rejects.toEqual(new CommandFailure(text, kind));
    await expect(commands.probeFile('/m/x.wav')).rejects.toMatchObject({ message: text, kind });
    fake.handlers.get_saved_library_session = () => Promise.reject(answer);
    await expect(commands.getSavedLibrarySession()).rejects.toMatchObject({ message: text, kind });
  });

  it('reads a whole-library reply as the back end wrote it, and passes its error text on', async () => {
    const saved = Array.from({ length: 300 }, (_, i) => track(`/m/crate/${i}.wav`, { analysis: analysis() }));
    fake.handlers.get_saved_library_session = () => saved;
    await expect(commands.getSavedLibrarySession()).resolves.toStrictEqual(saved);
    fake.handlers.get_saved_library_session = () => Promise.reject('Database error: no such table');
    await expect(commands.getSavedLibrarySession()).rejects.toMatchObject({ message: 'Database error: no such table', kind: 'Other' });
    const text = JSON.stringify(saved);
    await commands.saveLibrarySessionText(text);
    expect(fake.callsOf('save_library_session').at(-1)).toStrictEqual({ tracks: saved });
  });

  it('hands an early restore request to the first caller only, failure included', async () => {
    fake.handlers.get_saved_library_session = () => [track('/m/early.wav')];
    commands.requestSavedLibrarySessionEarly();
    commands.requestSavedLibrarySessionEarly();
    await expect(commands.getSavedLibrarySession()).resolves.toMatchObject([{ id: '/m/early.wav' }]);
    expect(fake.callsOf('get_saved_library_session')).toHaveLength(1);
    fake.handlers.get_saved_library_session = () => [track('/m/later.wav')];
    await expect(commands.getSavedLibrarySession()).resolves.toMatchObject([{ id: '/m/later.wav' }]);
    expect(fake.callsOf('get_saved_library_session')).toHaveLength(2);

    fake.handlers.get_saved_library_session = () => Promise.reject('Lock error');
    commands.requestSavedLibrarySessionEarly();
    await new Promise((resolve) => setTimeout(resolve, 0));
    await expect(commands.getSavedLibrarySession()).rejects.toMatchObject({ message: 'Lock error' });
  });

  it('swallows and logs a taskbar failure', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.handlers.set_taskbar_progress = () => Promise.reject('window gone');
    await expect(setTaskbarProgress(10, 'Normal')).resolves.toBeUndefined();
    expect(log.mock.calls.map(([what, error]) => [what, String(error)])).toEqual([['Failed to set taskbar progress:', 'window gone']]);
  });
});

describe('discovery with progress', () => {
  const progress = (requestId: string, completed: number): ImportProgress => ({
    requestId,
    phase: 'reading',
    completed,
    total: 2,
    currentFile: 'a.wav',
  });

  it('streams over a channel and hands on only its own messages until aborted', async () => {
    const received: ImportProgress[] = [];
    const abort = new AbortController();
    fake.handlers.discover_files_stream = (args) => {
      const channel = args.onProgress as { onmessage: (message: unknown) => void };
      channel.onmessage(progress('req-1', 0));
      channel.onmessage(progress('someone-else', 1));
      channel.onmessage(progress('req-1', 1));
      abort.abort();
      channel.onmessage(progress('req-1', 2));
      return { succeeded: [], failures: [] };
    };
    const result = await commands.discoverFiles(['/m'], true, 'req-1', (m) => received.push(m), abort.signal);

    expect(result).toEqual({ succeeded: [], failures: [] });
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0].name).toBe('discover_files_stream');
    expect(Object.keys(fake.calls[0].args)).toEqual(['paths', 'recursive', 'requestId', 'onProgress']);
    expect(fake.calls[0].args.onProgress).toBe(fake.channels[0]);
    expect(received.map((m) => [m.requestId, m.completed])).toEqual([
      ['req-1', 0],
      ['req-1', 1],
    ]);
  });

  it('calls the plain command when the callback is missing', async () => {
    await commands.discoverFiles(['/m'], true, 'req-2', undefined);
    expect(fake.calls.map((c) => c.name)).toEqual(['discover_files']);
    expect(fake.channels).toHaveLength(0);
  });
});

describe('desktop notification', () => {
  beforeEach(() => {
    fake.notifications.length = 0;
    fake.permissionRequests = 0;
  });

  it.each([
    { permission: 'granted', requestAnswer: 'denied', requests: 0, shown: 1 },
    { permission: 'default', requestAnswer: 'granted', requests: 1, shown: 1 },
    { permission: 'default', requestAnswer: 'default', requests: 1, shown: 0 },
    { permission: 'denied', requestAnswer: 'denied', requests: 1, shown: 0 },
  ] as const)(
    'shell permission $permission, request answers $requestAnswer: $shown shown',
    async ({ permission, requestAnswer, requests, shown }) => {
      fake.permission = permission;
      fake.requestAnswer = requestAnswer;
      await sendDesktopNotification('Batch complete', '3 tracks processed');
      expect(fake.permissionRequests).toBe(requests);
      expect(fake.notifications).toHaveLength(shown);
      if (shown) expect(fake.notifications[0]).toEqual(['Batch complete', '3 tracks processed']);
    },
  );

  it('uses the web view permission when it is already decided', async () => {
    vi.stubGlobal('Notification', { permission: 'denied' });
    fake.permission = 'granted';
    fake.requestAnswer = 'denied';
    await sendDesktopNotification('t', 'b');
    expect(fake.permissionRequests).toBe(1);
    expect(fake.notifications).toHaveLength(0);
    vi.unstubAllGlobals();
  });

  it('logs and swallows a failure', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.permission = 'granted';
    const notify = vi.spyOn(fake.bridge, 'notify').mockImplementation(() => {
      throw new Error('no daemon');
    });
    await expect(sendDesktopNotification('t', 'b')).resolves.toBeUndefined();
    expect(log).toHaveBeenCalledWith('Failed to send desktop notification:', expect.any(Error));
    notify.mockRestore();
  });
});

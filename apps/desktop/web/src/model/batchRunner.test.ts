import { describe, expect, it, vi } from 'vitest';
import type { TrackItem } from './trackItem';
import type { OutputVerification, ProcessingPlan, VerificationStatus } from '../bridge/types';
import { CommandFailure } from '../bridge/errors';
import { controllable, settle } from '../test/deferred';
import { analysis, track } from '../test/records';
import {
  ALREADY_PROCESSED,
  batchNotification,
  batchReadiness,
  destinationConflictLine,
  destinationConflicts,
  NO_CONFLICTS,
  processNote,
  readinessOf,
  runBatch,
  SOURCES_MISSING,
  WAITING_FOR_PLAN,
  WAITING_FOR_RETRY_CANCELLED,
  WAITING_FOR_RETRY_FAILED,
  type BatchOptions,
} from './batchRunner';
import { countTracks } from './librarySummary';
import { PlanManager } from './session/planManager';
import { NOT_STARTED_TEXT } from './session/trackStates';

const manager = () =>
  new PlanManager(
    { targetLufs: -12, ceilingDbtp: -1, mode: 'MatchTarget', destinationDir: '/out', allowFrameGain: true, neutralizeReplayGain: true },
    async () => ({}) as ProcessingPlan,
  );

function planFor(path: string): ProcessingPlan {
  return {
    targetLufs: -12,
    truePeakCeilingDbtp: -1,
    mode: 'MatchTarget',
    destinationPath: `/out${path}`,
  } as ProcessingPlan;
}

const ready = (path: string, overrides: Partial<TrackItem> = {}) =>
  track(path, { analysis: analysis(), plan: planFor(path), planRevision: 1, selected: true, ...overrides });

const verification = (status: VerificationStatus, path = ''): OutputVerification =>
  ({ verificationStatus: status, outputFingerprint: `out${path}`, sourceFingerprint: `src${path}` }) as OutputVerification;

function harness(overrides: Partial<BatchOptions> & { cancel?: () => boolean } = {}) {
  const process = controllable<[ProcessingPlan, string, string], OutputVerification>();
  const updates: TrackItem[] = [];
  const progress: number[] = [];
  const busy: Array<[boolean, boolean]> = [];
  const taskbar: Array<[number | null, string]> = [];
  const notifications: Array<[string, string]> = [];
  const focusCallbacks: Array<() => void> = [];
  let cancelRequested = false;
  const options: BatchOptions = {
    startSession: vi.fn(async () => undefined),
    endSession: vi.fn(async () => undefined),
    resetCancel: vi.fn(async () => undefined),
    processSingle: process.fn,
    setTaskbarProgress: (value, status) => void taskbar.push([value, status]),
    sendNotification: (title, body) => void notifications.push([title, body]),
    isWindowFocused: () => true,
    isWindowVisible: () => true,
    onNextWindowFocus: (callback) => {
      focusCallbacks.push(callback);
      return true;
    },
    now: () => 1700000000000,
    ...overrides,
  };
  const callbacks = {
    onBusyChange: (b: boolean, c: boolean) => void busy.push([b, c]),
    onProgress: (p: number) => void progress.push(p),
    onTrackUpdate: (t: TrackItem) => void updates.push(t),
    onSessionError: vi.fn(),
    isCancelRequested: () => cancelRequested,
  };
  const run = (tracks: TrackItem[]) => runBatch(tracks, manager(), callbacks, options);
  const stagesOf = (id: string) => updates.filter((t) => t.id === id).map((t) => t.stage);
  const inFlight = () => process.calls.length - updates.filter((t) => t.stage !== 'Processing').length;
  return {
    process, updates, progress, busy, taskbar, notifications, focusCallbacks, options, callbacks, run, stagesOf, inFlight,
    requestCancel: () => {
      cancelRequested = true;
    },
  };
}

describe('BatchRunner', () => {
  it('renders each track, records its output and reports progress and the taskbar', async () => {
    const h = harness();
    const pending = h.run([ready('/a.wav'), ready('/b.wav')]);
    await settle();
    expect(h.options.startSession).toHaveBeenCalledWith('job_1700000000000');
    expect(h.process.calls[0].args).toEqual([planFor('/a.wav'), '/a.wav', 'job_1700000000000']);
    h.process.calls[0].answer.resolve(verification('Passed', '/a'));
    await settle();
    h.process.calls[1].answer.resolve(verification('PassedWithWarnings', '/b'));
    expect(await pending).toEqual({ successCount: 2, failureCount: 0, cancelledCount: 0 });

    expect(h.stagesOf('/a.wav')).toEqual(['Processing', 'Completed']);
    expect(h.stagesOf('/b.wav')).toEqual(['Processing', 'CompletedWithWarnings']);
    const done = h.updates.find((t) => t.stage === 'Completed')!;
    expect(done.completedOutput).toEqual({
      passId: 'job_1700000000000:/a.wav',
      path: '/out/a.wav',
      fingerprint: 'out/a',
      sourceFingerprint: 'src/a',
      targetLufs: -12,
      ceilingDbtp: -1,
      mode: 'MatchTarget',
    });
    expect(done.verification?.verificationStatus).toBe('Passed');
    expect(h.progress).toEqual([0, 50, 100]);
    expect(h.busy).toEqual([[true, false], [false, false]]);
    expect(h.taskbar).toEqual([[0, 'Normal'], [50, 'Normal'], [100, 'Normal'], [null, 'None']]);
    expect(h.focusCallbacks).toHaveLength(0);
    expect(h.options.endSession).toHaveBeenCalledTimes(1);
    expect(h.notifications).toEqual([]);
  });

  it('reports each track as it was at the batch start and keeps the back end error of a failed one', async () => {
    const h = harness();
    const a = ready('/a.wav', { error: undefined, verification: null, completedOutput: null });
    const pending = h.run([a, ready('/b.wav')]);
    await settle();
    h.process.calls[0].answer.reject(new CommandFailure('Processing error: ffmpeg exited with status 1', 'ProcessingFailed'));
    await settle();
    h.process.calls[1].answer.resolve(verification('Passed'));
    expect(await pending).toEqual({ successCount: 1, failureCount: 1, cancelledCount: 0 });
    const failed = h.updates.find((t) => t.stage === 'Failed')!;
    expect(failed).toEqual({ ...a, stage: 'Failed', error: 'Processing error: ffmpeg exited with status 1', errorKind: 'ProcessingFailed' });
    expect(h.taskbar.slice(-1)).toEqual([[100, 'Error']]);
    h.focusCallbacks[0]();
    expect(h.taskbar.slice(-2)).toEqual([[100, 'Error'], [null, 'None']]);
  });

  it.each([
    { concurrency: 8, tracks: 3, peak: 3 },
    { concurrency: 2, tracks: 10, peak: 2 },
    { concurrency: 0, tracks: 4, peak: 1 },
    { concurrency: 20, tracks: 12, peak: 8 },
  ])('runs at most $peak tracks at once with concurrency $concurrency and $tracks tracks', async ({ concurrency, tracks, peak }) => {
    const h = harness({ concurrency });
    const pending = h.run(Array.from({ length: tracks }, (_, i) => ready(`/${i}.wav`)));
    let seen = 0;
    for (let answered = 0; answered < tracks; answered += 1) {
      await settle(1);
      seen = Math.max(seen, h.inFlight());
      expect(h.updates.filter((t) => t.stage === 'Processing').length - answered).toBeLessThanOrEqual(peak);
      h.process.calls[answered].answer.resolve(verification('Passed'));
    }
    await pending;
    expect(seen).toBe(peak);
  });

  it('stops at a cancel and sweeps the tracks that never started', async () => {
    const h = harness({ concurrency: 2, isWindowFocused: () => false });
    const tracks = ['/1.wav', '/2.wav', '/3.wav', '/4.wav', '/5.wav'].map((p) => ready(p));
    const pending = h.run(tracks);
    await settle();
    h.process.calls[0].answer.resolve(verification('Passed'));
    h.process.calls[1].answer.reject(new CommandFailure('Processing error: decode failed', 'ProcessingFailed'));
    await settle();
    // Tracks 3 and 4 render when the user cancels; 3 still finishes, 5 never starts.
    expect(h.process.calls).toHaveLength(4);
    h.requestCancel();
    h.process.calls[2].answer.resolve(verification('Passed'));
    h.process.calls[3].answer.reject(new CommandFailure('Processing cancelled by user', 'CancelledByUser'));
    expect(await pending).toEqual({ successCount: 2, failureCount: 1, cancelledCount: 2 });
    expect(h.stagesOf('/4.wav')).toEqual(['Processing', 'Cancelled']);
    expect(h.updates.find((t) => t.id === '/5.wav')).toMatchObject({ stage: 'Cancelled', error: NOT_STARTED_TEXT, errorKind: 'CancelledByUser' });
    expect(h.process.calls).toHaveLength(4);
    expect(h.notifications).toEqual([['Corvantis: Batch Finished with Errors', '2 completed, 1 failed, 2 cancelled.']]);
  });

  it("stops at the close's cancel: the tracks it did not start say the close stopped them", async () => {
    const h = harness({ concurrency: 1 });
    const pending = h.run([ready('/a.wav'), ready('/b.wav')]);
    await settle();
    h.process.calls[0].answer.reject(new CommandFailure('Processing cancelled by user', 'CancelledByClose'));
    expect(await pending).toEqual({ successCount: 0, failureCount: 0, cancelledCount: 2 });
    expect(h.process.calls).toHaveLength(1);
    expect(h.progress).toEqual([0]);
    expect(h.updates.filter((t) => t.stage === 'Cancelled').map((t) => [t.id, t.errorKind])).toEqual([
      ['/a.wav', 'CancelledByClose'],
      ['/b.wav', 'CancelledByClose'],
    ]);
  });

  // kind: what the back end says the failure stands for; its text says "cancelled" in each
  it.each([
    { kind: 'ProcessingFailed', stage: 'Failed', counts: { successCount: 1, failureCount: 1, cancelledCount: 0 } },
    { kind: 'CancelledByUser', stage: 'Cancelled', counts: { successCount: 0, failureCount: 0, cancelledCount: 2 } },
    { kind: 'SourceMissing', stage: 'Failed', counts: { successCount: 1, failureCount: 1, cancelledCount: 0 } },
  ] as const)('decides a failure of kind $kind by its kind, not its text', async ({ kind, stage, counts }) => {
    const h = harness({ concurrency: 1 });
    const pending = h.run([ready('/a.wav'), ready('/b.wav')]);
    await settle();
    h.process.calls[0].answer.reject(new CommandFailure('Encoder cancelled the stream', kind));
    await settle();
    h.process.calls[1]?.answer.resolve(verification('Passed'));
    expect(await pending).toEqual(counts);
    expect(h.updates.find((t) => t.id === '/a.wav' && t.stage !== 'Processing')).toMatchObject({ stage, errorKind: kind });
  });

  it('changes nothing when the job session cannot be opened', async () => {
    const h = harness({ startSession: vi.fn(async () => Promise.reject('A processing job is already active in the backend')) });
    await expect(h.run([ready('/a.wav')])).rejects.toBe('A processing job is already active in the backend');
    expect(h.busy).toEqual([[false, false]]);
    expect(h.callbacks.onSessionError).toHaveBeenCalledWith('A processing job is already active in the backend');
    expect(h.updates).toEqual([]);
    expect(h.taskbar).toEqual([]);
    expect(h.options.endSession).not.toHaveBeenCalled();
  });

  it('closes the session and passes a failure on after the end steps', async () => {
    const h = harness({ resetCancel: vi.fn(async () => Promise.reject('poisoned lock: another task failed inside')) });
    await expect(h.run([ready('/a.wav')])).rejects.toBe('poisoned lock: another task failed inside');
    expect(h.options.endSession).toHaveBeenCalledTimes(1);
    expect(h.busy).toEqual([[true, false], [false, false]]);
    expect(h.taskbar.slice(-1)).toEqual([[null, 'None']]);
  });

  it('logs a session that does not end cleanly and keeps the result', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const h = harness({ endSession: vi.fn(async () => Promise.reject('gone')) });
    const pending = h.run([ready('/a.wav')]);
    await settle();
    h.process.calls[0].answer.resolve(verification('Passed'));
    expect(await pending).toEqual({ successCount: 1, failureCount: 0, cancelledCount: 0 });
    expect(log).toHaveBeenCalledWith('Failed to end job session cleanly:', 'gone');
  });

  it('does nothing at all without processable tracks', async () => {
    const h = harness();
    expect(await h.run([ready('/a.wav', { stage: 'Queued' }), ready('/b.wav', { planRevision: 7 })])).toEqual({
      successCount: 0,
      failureCount: 0,
      cancelledCount: 0,
    });
    expect(h.options.startSession).not.toHaveBeenCalled();
    expect(h.busy).toEqual([]);
    expect(h.taskbar).toEqual([]);
  });

  it.each([
    { case: 'no track selected takes every processable track', selected: [], processed: ['/1.wav', '/2.wav', '/4.wav', '/5.wav'] },
    { case: 'two of five selected takes those two', selected: ['/2.wav', '/5.wav'], processed: ['/2.wav', '/5.wav'] },
  ])('$case', async ({ selected, processed }) => {
    const h = harness({ concurrency: 8 });
    const tracks = ['/1.wav', '/2.wav', '/3.wav', '/4.wav', '/5.wav'].map((p) =>
      ready(p, { selected: selected.includes(p), stage: p === '/3.wav' ? 'Failed' : 'Ready' }),
    );
    const pending = h.run(tracks);
    await settle();
    expect(h.process.calls.map((c) => c.args[1])).toEqual(processed);
    h.process.calls.forEach((c) => c.answer.resolve(verification('Passed')));
    await pending;
    expect(h.updates.every((t) => t.selected === selected.includes(t.id))).toBe(true);
  });
});

describe('what the next batch would process', () => {
  /** A track processed with the plan for `path` (its output made at -12 LUFS into /out). */
  const done = (path: string, overrides: Partial<TrackItem> = {}) =>
    ready(path, {
      stage: 'Completed',
      plan: { ...planFor(path), destinationExists: true },
      completedOutput: { passId: `job_1:${path}`, path: `/out${path}`, fingerprint: 'o', sourceFingerprint: 's', targetLufs: -12, ceilingDbtp: -1, mode: 'MatchTarget' },
      ...overrides,
    });
  const replanned = (path: string, plan: Partial<ProcessingPlan>, overrides: Partial<TrackItem> = {}) =>
    done(path, { plan: { ...planFor(path), ...plan }, ...overrides });

  it.each([
    { case: 'ready tracks', tracks: [ready('/a.wav'), ready('/b.wav')], count: 2, reason: '' },
    { case: 'completed ones re-planned at another target', tracks: [replanned('/a.wav', { targetLufs: -9 }), done('/b.wav')], count: 1, reason: '' },
    { case: 'one re-planned into another folder', tracks: [replanned('/a.wav', { destinationPath: '/new/a.wav' })], count: 1, reason: '' },
    { case: 'completed ones planned as their output', tracks: [done('/a.wav'), done('/b.wav', { stage: 'CompletedWithWarnings' })], count: 0, reason: ALREADY_PROCESSED },
    { case: 'a cancelled one beside processed ones', tracks: [done('/a.wav'), ready('/b.wav', { stage: 'Cancelled', error: 'x' })], count: 0, reason: WAITING_FOR_RETRY_CANCELLED },
    { case: 'a failed one', tracks: [ready('/a.wav', { stage: 'Failed', error: 'x' })], count: 0, reason: WAITING_FOR_RETRY_FAILED },
    { case: 'ready ones of an older revision', tracks: [ready('/a.wav', { planRevision: 7 }), ready('/b.wav', { stage: 'Queued' })], count: 0, reason: WAITING_FOR_PLAN },
    {
      case: 'the selected cancelled one, while an unselected one is ready',
      tracks: [ready('/a.wav', { stage: 'Cancelled', error: 'x' }), ready('/b.wav', { selected: false })],
      count: 0,
      reason: WAITING_FOR_RETRY_CANCELLED,
    },
    {
      case: 'a processed one whose source is gone',
      tracks: [done('/a.wav'), done('/b.wav', { error: 'File not found on disk', errorKind: 'SourceMissing', planRevision: undefined })],
      count: 0,
      reason: SOURCES_MISSING,
    },
    { case: 'a processed one without a plan at these settings', tracks: [done('/a.wav', { planRevision: undefined })], count: 0, reason: WAITING_FOR_PLAN },
    { case: 'an empty library', tracks: [], count: 0, reason: '' },
  ])('$case: $count', ({ tracks, count, reason }) => {
    expect(batchReadiness(tracks, manager())).toEqual({ count, reason });
  });

  // The note under Process names the cancelled tracks that wait for Retry, whatever else it says.
  it.each([
    { case: 'tracks to process', tracks: [ready('/a.wav')], conflict: false, note: '' },
    { case: 'tracks to process and a cancelled one', tracks: [ready('/a.wav'), ready('/b.wav', { stage: 'Cancelled', error: 'x' })], conflict: false, note: '1 cancelled track waits for Retry in Audit' },
    {
      case: 'only outputs in the way, and cancelled ones',
      tracks: [ready('/a.wav'), ready('/b.wav', { stage: 'Cancelled', error: 'x' }), ready('/c.wav', { stage: 'Cancelled', error: 'x' })],
      conflict: true,
      note: '1 output already exists in out: choose another destination, or process only the others · 2 cancelled tracks wait for Retry in Audit',
    },
    { case: 'nothing but cancelled ones', tracks: [ready('/b.wav', { stage: 'Cancelled', error: 'x' })], conflict: false, note: WAITING_FOR_RETRY_CANCELLED },
  ])('$case: "$note"', ({ tracks, conflict, note }) => {
    const planned = conflict ? tracks.map((t) => (t.id === '/a.wav' ? { ...t, plan: { ...t.plan!, destinationExists: true } } : t)) : tracks;
    const counts = countTracks(planned, manager().getSettings());
    const conflicts = destinationConflicts(planned.filter((t) => t.stage === 'Ready'), planned);
    expect(processNote(readinessOf(counts), conflict ? conflicts : NO_CONFLICTS, counts)).toBe(note);
  });

  it('processes a completed track that was re-planned, and keeps a processed one that was not', async () => {
    const h = harness({ concurrency: 8 });
    const pending = h.run([replanned('/a.wav', { targetLufs: -9 }), done('/b.wav')]);
    await settle();
    expect(h.process.calls.map((c) => [c.args[1], c.args[0].targetLufs])).toEqual([['/a.wav', -9]]);
    h.process.calls[0].answer.resolve(verification('Passed', '/a.wav'));
    await pending;
    expect(h.updates.at(-1)).toMatchObject({ id: '/a.wav', stage: 'Completed', completedOutput: { targetLufs: -9 } });
  });
});

describe('end-of-batch notification', () => {
  const summary = (s: Partial<Parameters<typeof batchNotification>[0]>) => ({
    totalCount: 0, verifiedCompliantCount: 0, warningCount: 0, failedCount: 0, cancelledCount: 0, ...s,
  });
  it.each([
    { s: summary({ totalCount: 3, verifiedCompliantCount: 3 }), title: 'Corvantis: Batch Complete', body: 'All 3 tracks verified compliant with target.' },
    { s: summary({ totalCount: 4, verifiedCompliantCount: 3, warningCount: 1 }), title: 'Corvantis: Batch Finished with Warnings', body: '3 tracks verified compliant, 1 flagged with headroom warnings.' },
    { s: summary({ totalCount: 5, verifiedCompliantCount: 1, warningCount: 1, failedCount: 1, cancelledCount: 2 }), title: 'Corvantis: Batch Finished with Errors', body: '2 completed, 1 failed, 2 cancelled.' },
    { s: summary({ totalCount: 2, failedCount: 2 }), title: 'Corvantis: Batch Finished with Errors', body: '2 failed.' },
    { s: summary({ totalCount: 1, cancelledCount: 1 }), title: 'Corvantis: Batch Finished with Errors', body: '1 cancelled.' },
  ])('$title: $body', ({ s, title, body }) => {
    expect(batchNotification(s)).toEqual({ title, body });
  });

  it.each([
    { focused: true, visible: true, enabled: true, sent: false },
    { focused: false, visible: true, enabled: true, sent: true },
    { focused: true, visible: false, enabled: true, sent: true },
    { focused: false, visible: false, enabled: false, sent: false },
  ])('is sent=$sent when focused=$focused, visible=$visible, enabled=$enabled', async ({ focused, visible, enabled, sent }) => {
    const h = harness({ isWindowFocused: () => focused, isWindowVisible: () => visible, enableNotifications: enabled });
    const pending = h.run([ready('/a.wav'), ready('/b.wav'), ready('/c.wav'), ready('/d.wav')]);
    await settle();
    h.process.calls[0].answer.resolve(verification('PassedWithWarnings'));
    for (let i = 1; i < 4; i += 1) {
      await settle();
      h.process.calls[i].answer.resolve(verification('Passed'));
    }
    await pending;
    expect(h.notifications).toEqual(
      sent ? [['Corvantis: Batch Finished with Warnings', '3 tracks verified compliant, 1 flagged with headroom warnings.']] : [],
    );
  });
});

describe('destination conflicts', () => {
  const output = (path: string) => ({ passId: 'p', path, fingerprint: 'o', sourceFingerprint: 's', targetLufs: -9, ceilingDbtp: -1, mode: 'MatchTarget' as const });
  const at = (path: string, destinationPath: string, destinationExists?: boolean) =>
    ready(path, { plan: { ...planFor(path), destinationPath, destinationExists } });
  it.each([
    { what: 'a free path', batch: [at('/a.wav', '/out/a.wav', false)], others: [], conflicts: {} },
    { what: 'a path the plan found taken', batch: [at('/a.wav', '/out/a.wav', true)], others: [], conflicts: { '/a.wav': 'exists' } },
    {
      what: "the track's own earlier output the plan no longer found",
      batch: [{ ...at('/a.wav', '/out/a.wav', false), completedOutput: output('/out/a.wav') }],
      others: [],
      conflicts: {},
    },
    {
      what: "another track's output of this session",
      batch: [at('/B/01.mp3', '/out/01.mp3', false)],
      others: [{ ...ready('/A/01.mp3'), stage: 'Completed' as const, completedOutput: output('/out/01.mp3') }],
      conflicts: { '/B/01.mp3': 'exists' },
    },
    {
      what: 'the same name from two folders: the later one',
      batch: [at('/A/01.mp3', '/out/01.mp3'), at('/B/01.mp3', '/out/01.mp3'), at('/C/01.mp3', '/out/01.mp3')],
      others: [],
      conflicts: { '/B/01.mp3': 'duplicate', '/C/01.mp3': 'duplicate' },
    },
  ])('$what', ({ batch, others, conflicts }) => {
    const found = destinationConflicts(batch, [...batch, ...others]);
    expect(Object.fromEntries(found.byId)).toEqual(conflicts);
  });

  it('runs none of the conflicting tracks and keeps an output whose later write was refused', async () => {
    const earlier = verification('Passed', '/kept.wav');
    const kept = { ...ready('/kept.wav'), stage: 'Completed' as const, verification: earlier, completedOutput: output('/out/kept.wav') };
    const h = harness();
    const run = runBatch([at('/taken.wav', '/out/taken.wav', true), kept], manager(), h.callbacks, h.options);
    await settle();
    expect(h.process.calls.map((call) => call.args[1])).toEqual(['/kept.wav']);
    h.process.calls[0].answer.reject(new CommandFailure('Destination file already exists: /out/kept.wav', 'DestinationExists'));
    expect(await run).toEqual({ successCount: 0, failureCount: 1, cancelledCount: 0 });
    const last = h.updates.filter((update) => update.id === '/kept.wav').pop();
    expect(last).toMatchObject({ stage: 'Completed', verification: earlier, completedOutput: kept.completedOutput, plan: { destinationExists: true } });
    expect([last?.error, last?.errorKind]).toEqual(['Destination file already exists: /out/kept.wav', 'DestinationExists']);
    expect(h.updates.some((update) => update.id === '/taken.wav')).toBe(false);
  });

  it('names the folder and both kinds in one line', () => {
    const found = destinationConflicts(
      [at('/a.wav', '/m/out1/a.wav', true), at('/b.wav', '/m/out1/b.wav', true), at('/A/c.wav', '/m/out1/c.wav'), at('/B/c.wav', '/m/out1/c.wav')],
      [],
    );
    expect(destinationConflictLine(found)).toBe(
      '2 outputs already exist in out1; 1 track has the same file name as another going into out1: choose another destination, or process only the others',
    );
  });
});

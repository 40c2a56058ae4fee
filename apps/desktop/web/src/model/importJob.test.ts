import { describe, expect, it, vi } from 'vitest';
import { CommandFailure } from '../bridge/errors';
import type { TrackItem } from './trackItem';
import type { AnalysisResult, DiscoveryResult, ImportProgress, ProcessingPlan, SourceFile } from '../bridge/types';
import { controllable, settle } from '../test/deferred';
import { analysis, sourceFile, track } from '../test/records';
import { createImportJob, failurePlaceholder, FIRST_JOIN_STEP, JOIN_STEP, rootsOfPaths, type ImportJobServices } from './importJob';
import { PATHS_REQUEUED, type ImportProgressSink } from './importQueue';
import { PlanManager, type PlanGenerator } from './session/planManager';
import { SILENT_TRACK_ERROR } from './session/trackStates';
import { atOnce, type Schedule } from './trackPatcher';

const SETTINGS = {
  targetLufs: -12,
  ceilingDbtp: -1,
  mode: 'PreserveDynamics' as const,
  destinationDir: '/out',
  allowFrameGain: true,
  neutralizeReplayGain: true,
};

const instantPlan: PlanGenerator = async (source, _analysis, targetLufs) =>
  ({ sourceFileId: source.id, targetLufs, destinationPath: `/out/${source.fileName}` }) as ProcessingPlan;

function harness(
  options: { tracks?: TrackItem[]; workers?: number; generate?: PlanGenerator; schedule?: Schedule } = {},
) {
  const holder = { tracks: options.tracks ?? [] };
  const discover = controllable<[string[], string, (m: ImportProgress) => void, AbortSignal], DiscoveryResult>();
  const analyze = controllable<[string], AnalysisResult>();
  const manager = new PlanManager(SETTINGS, options.generate ?? instantPlan);
  const services: ImportJobServices = {
    resetCancelAnalysisFlag: vi.fn(async () => undefined),
    discover: discover.fn,
    analyzeTrack: analyze.fn,
    planManager: manager,
    isMounted: () => true,
    getTracks: () => holder.tracks,
    updateTracks: (update) => {
      holder.tracks = update(holder.tracks);
    },
    replan: vi.fn(),
    rememberRoots: vi.fn(),
    workerCount: () => options.workers ?? 4,
    onSkipped: vi.fn(),
    onFoundAgain: vi.fn(),
    schedule: options.schedule ?? atOnce,
  };
  const controller = new AbortController();
  const sink: ImportProgressSink = {
    signal: controller.signal,
    reading: vi.fn(),
    analyzing: vi.fn(),
    settled: vi.fn(),
  };
  const run = (paths: string[]) => createImportJob(services)(paths, 'cv-import-1', sink, {});
  const stages = () => holder.tracks.map((t) => t.stage);
  return { holder, discover, analyze, manager, services, controller, sink, run, stages };
}

const found = (...paths: string[]): DiscoveryResult => ({ succeeded: paths.map((p) => sourceFile(p)), failures: [] });

describe('import job', () => {
  it.each([
    { path: 'C:\\Music\\Set\\a.wav', roots: ['C:\\Music\\Set'] },
    { path: 'C:\\x.wav', roots: [] },
    { path: '/crate/Deep/B.FLAC', roots: ['/crate/Deep'] },
    { path: '/crate/Folder/', roots: ['/crate/Folder'] },
    { path: 'C:\\', roots: [] },
    { path: 'a.wav', roots: [] },
    { path: 'D:\\Sets\\notes.txt', roots: ['D:\\Sets\\notes.txt'] },
  ])('remembers $roots for $path', ({ path, roots }) => {
    expect(rootsOfPaths([path])).toEqual(roots);
  });

  it('discovers with the request id, remembers roots and adds new tracks selected and queued', async () => {
    const h = harness();
    const pending = h.run(['/crate/Set/']);
    await settle();
    expect(h.services.resetCancelAnalysisFlag).toHaveBeenCalled();
    expect(h.discover.calls[0].args.slice(0, 2)).toEqual([['/crate/Set/'], 'cv-import-1']);
    expect(h.discover.calls[0].args[2]).toBe(h.sink.reading);
    h.discover.calls[0].answer.resolve(found('/crate/Set/a.wav', '/crate/Set/b.wav'));
    await settle();
    expect(h.services.rememberRoots).toHaveBeenCalledWith(['/crate/Set']);
    expect(h.holder.tracks.map((t) => [t.id, t.selected])).toEqual([
      ['/crate/Set/a.wav', true],
      ['/crate/Set/b.wav', true],
    ]);
    expect(h.sink.analyzing).toHaveBeenCalledWith(2);
    h.analyze.calls.forEach((call) => call.answer.resolve(analysis()));
    expect(await pending).toEqual({ ready: 2, failed: 0, skipped: 0, empty: false });
    expect(h.stages()).toEqual(['Ready', 'Ready']);
    expect(h.holder.tracks.every((t) => t.importStep === undefined && t.planRevision === 1)).toBe(true);
    expect(h.sink.settled).toHaveBeenCalledTimes(2);
  });

  // On Linux two names that differ only in case are two files: paths are compared exactly.
  it('takes "track.wav" beside "Track.wav" as two tracks, and skips only the same path', async () => {
    const h = harness({ tracks: [track('/music/Track.wav')] });
    const pending = h.run(['/music']);
    await settle();
    h.discover.calls[0].answer.resolve(found('/music/Track.wav', '/music/track.wav', '/music/TRACK.WAV'));
    await settle();
    h.analyze.calls.forEach((call) => call.answer.resolve(analysis()));
    expect(await pending).toEqual({ ready: 2, failed: 0, skipped: 1, empty: false });
    expect(h.holder.tracks.map((t) => t.id)).toEqual(['/music/Track.wav', '/music/track.wav', '/music/TRACK.WAV']);
    expect(h.services.onSkipped).toHaveBeenCalledWith(1);
  });

  it.each([
    { result: { succeeded: [], failures: [] }, outcome: { ready: 0, failed: 0, skipped: 0, empty: true } },
    { result: found('/known.wav'), outcome: { ready: 0, failed: 0, skipped: 1, empty: false } },
  ])('reports $outcome when nothing new is found', async ({ result, outcome }) => {
    const h = harness({ tracks: [track('/known.wav')] });
    const pending = h.run(['/x']);
    await settle();
    h.discover.calls[0].answer.resolve(result);
    expect(await pending).toEqual(outcome);
    expect(h.sink.analyzing).not.toHaveBeenCalled();
  });

  it('adds a placeholder for each file discovery could not read', async () => {
    const h = harness();
    const pending = h.run(['/in']);
    await settle();
    h.discover.calls[0].answer.resolve({
      succeeded: [],
      failures: [
        { path: '/in/bad.ogg', fileName: 'bad.ogg', error: 'Media I/O error: Invalid data found when processing input' },
        { path: '/in/README', fileName: 'README', error: 'e2' },
        { path: '/in/odd.', fileName: 'odd.', error: 'e3' },
      ],
    });
    expect(await pending).toEqual({ ready: 0, failed: 3, skipped: 0, empty: false });
    expect(h.sink.analyzing).not.toHaveBeenCalled();
    const [bad] = h.holder.tracks;
    expect(bad).toMatchObject({
      id: '/in/bad.ogg',
      stage: 'Failed',
      error: 'Media I/O error: Invalid data found when processing input',
      selected: false,
    });
    expect(bad.source).toMatchObject({ id: '/in/bad.ogg', fileSizeBytes: 0, fingerprint: '', container: 'ogg', codec: 'unknown', channels: 0 });
    expect(h.holder.tracks.map((t) => t.source.container)).toEqual(['ogg', 'README', 'unknown']);
    expect(failurePlaceholder({ path: 'x', fileName: '', error: '' }).source.container).toBe('unknown');
  });

  it('fails silent analyses without planning them', async () => {
    const generate = vi.fn(instantPlan);
    const h = harness({ generate });
    const pending = h.run(['/q.wav']);
    await settle();
    h.discover.calls[0].answer.resolve(found('/q.wav'));
    await settle();
    h.analyze.calls[0].answer.resolve(analysis({ isSilentOrInsufficient: true }));
    expect(await pending).toEqual({ ready: 0, failed: 1, skipped: 0, empty: false });
    expect(h.holder.tracks[0]).toMatchObject({ stage: 'Failed', error: SILENT_TRACK_ERROR });
    expect(h.holder.tracks[0].analysis?.isSilentOrInsufficient).toBe(true);
    expect(generate).not.toHaveBeenCalled();
    expect(h.sink.settled).toHaveBeenCalledWith('/q.wav', false);
  });

  it('keeps at most three tracks in analysis or planning with a worker count of 3', async () => {
    const plans = controllable<Parameters<PlanGenerator>, ProcessingPlan>();
    const h = harness({ workers: 3, generate: plans.fn });
    const pending = h.run(['/m']);
    await settle();
    h.discover.calls[0].answer.resolve(found(...Array.from({ length: 10 }, (_, i) => `/m/${i}.wav`)));
    const answered = new Set<object>();
    let peak = 0;
    for (;;) {
      await settle(1);
      const open = [...h.analyze.calls, ...plans.calls].filter((call) => !answered.has(call));
      const inStep = h.holder.tracks.filter((t) => t.importStep !== undefined).length;
      expect(open.length).toBeLessThanOrEqual(3);
      expect(inStep).toBe(open.length);
      peak = Math.max(peak, inStep);
      if (open.length === 0) break;
      // Answer the oldest open call, whichever kind it is.
      answered.add(open[0]);
      open[0].answer.resolve((h.analyze.calls.includes(open[0] as never) ? analysis() : { targetLufs: -12 }) as never);
    }
    expect((await pending).ready).toBe(10);
    expect(peak).toBe(3);
  });

  it('leaves analysed tracks as they are and cancels the rest when the import is cancelled', async () => {
    const h = harness({ workers: 2 });
    const pending = h.run(['/m']);
    await settle();
    h.discover.calls[0].answer.resolve(found('/m/1.wav', '/m/2.wav', '/m/3.wav', '/m/4.wav'));
    await settle();
    h.analyze.calls[0].answer.resolve(analysis());
    await settle();
    expect(h.stages()).toEqual(['Ready', 'Analyzing', 'Analyzing', 'Queued']);
    h.controller.abort();
    h.analyze.calls[1].answer.reject('Analysis cancelled');
    h.analyze.calls[2].answer.resolve(analysis());
    await pending;
    expect(h.stages()).toEqual(['Ready', 'Cancelled', 'Cancelled', 'Cancelled']);
    expect(h.holder.tracks.slice(1).map((t) => [t.error, t.importStep])).toEqual([
      ['Analysis cancelled by user', undefined],
      ['Analysis cancelled by user', undefined],
      ['Analysis cancelled by user', undefined],
    ]);
    expect(h.analyze.calls).toHaveLength(3);
    expect(h.sink.settled).toHaveBeenCalledTimes(1);
  });

  // stop: how the import ends early; own: its unsettled tracks after it; the track another
  // import left waiting is not touched either way
  it.each([
    { stop: 'cancelled', reason: undefined, own: ['Cancelled', 'Cancelled'] },
    { stop: 'handing its other paths to a new run', reason: PATHS_REQUEUED, own: ['Queued', 'Queued'] },
  ])('when $stop, settles only its own unsettled tracks', async ({ reason, own }) => {
    const h = harness({ workers: 1, tracks: [track('/other/waiting.wav', { stage: 'Queued' })] });
    const pending = h.run(['/m']);
    await settle();
    h.discover.calls[0].answer.resolve(found('/m/1.wav', '/m/2.wav'));
    await settle();
    expect(h.stages()).toEqual(['Queued', 'Analyzing', 'Queued']);
    h.controller.abort(reason);
    h.analyze.calls[0].answer.reject('Analysis cancelled');
    await pending;
    expect(h.stages()).toEqual(['Queued', ...own]);
    expect(h.holder.tracks.map((t) => t.importStep)).toEqual([undefined, undefined, undefined]);
  });

  it('plans a cached analysis at once and asks again when the settings moved meanwhile', async () => {
    const plans = controllable<Parameters<PlanGenerator>, ProcessingPlan>();
    const h = harness({ generate: plans.fn });
    const cached: SourceFile = { ...sourceFile('/c.wav'), cachedAnalysis: analysis() };
    const pending = h.run(['/c.wav']);
    await settle();
    h.discover.calls[0].answer.resolve({ succeeded: [cached], failures: [] });
    await settle();
    h.manager.updateSettings({ targetLufs: -6 });
    plans.calls[0].answer.resolve({ targetLufs: -12 } as ProcessingPlan);
    await settle();
    expect(plans.calls[1].args[2]).toBe(-6);
    plans.calls[1].answer.resolve({ targetLufs: -6 } as ProcessingPlan);
    expect(await pending).toEqual({ ready: 1, failed: 0, skipped: 0, empty: false });
    expect(h.holder.tracks[0]).toMatchObject({ stage: 'Ready', planRevision: 2 });
    expect(h.analyze.calls).toHaveLength(0);
  });

  it.each([
    { stop: 'the import is cancelled (or the library cleared)', end: (h: ReturnType<typeof harness>) => h.controller.abort() },
    { stop: 'the root goes away', end: (h: ReturnType<typeof harness>) => (h.services.isMounted = () => false) },
  ])('adds no cached track when $stop while its plan is computed', async ({ end }) => {
    const plans = controllable<Parameters<PlanGenerator>, ProcessingPlan>();
    const h = harness({ generate: plans.fn, tracks: [track('/known.wav')] });
    const cached = (path: string): SourceFile => ({ ...sourceFile(path), cachedAnalysis: analysis() });
    const pending = h.run(['/m']);
    await settle();
    h.discover.calls[0].answer.resolve({ succeeded: [cached('/m/a.wav'), cached('/known.wav')], failures: [] });
    await settle();
    end(h);
    plans.calls[0].answer.resolve({ targetLufs: -12 } as ProcessingPlan);
    await pending;
    expect(h.holder.tracks.map((t) => t.id)).toEqual(['/known.wav']);
    expect(h.services.onSkipped).not.toHaveBeenCalled();
    expect(h.sink.analyzing).not.toHaveBeenCalled();
  });

  it('does not leave a track "Ready" with a plan whose settings changed before the plan reached the list', async () => {
    const flushes: Array<() => void> = [];
    const h = harness({ schedule: (flush) => void flushes.push(flush) });
    const pending = h.run(['/m']);
    await settle();
    h.discover.calls[0].answer.resolve(found('/m/a.wav', '/m/b.wav'));
    await settle();
    h.analyze.calls[0].answer.resolve(analysis());
    await settle(); // a is analysed and planned for revision 1; its changes wait for the flush

    // The target moves: the list is invalidated (a has no analysis there yet) and re-planned.
    h.manager.updateSettings({ targetLufs: -9 });
    h.services.updateTracks((list) => h.manager.invalidateStaleTracks(list));
    flushes.splice(0).forEach((flush) => flush());

    expect(h.holder.tracks[0]).toMatchObject({ stage: 'Queued', plan: undefined, planRevision: undefined, importStep: undefined });
    expect(h.holder.tracks[0].analysis).toBeDefined();
    expect(h.services.replan).toHaveBeenCalledWith(['/m/a.wav']);

    h.analyze.calls[1].answer.resolve(analysis());
    await pending;
    expect(h.holder.tracks[1]).toMatchObject({ stage: 'Ready', planRevision: 2 });
  });

  it('adds a cached track without its plan, and has it planned again, when the settings moved while the others were planned', async () => {
    const plans = controllable<Parameters<PlanGenerator>, ProcessingPlan>();
    const h = harness({ generate: plans.fn });
    const cached = (path: string): SourceFile => ({ ...sourceFile(path), cachedAnalysis: analysis() });
    const pending = h.run(['/m']);
    await settle();
    h.discover.calls[0].answer.resolve({ succeeded: [cached('/m/a.wav'), cached('/m/b.wav')], failures: [] });
    await settle();
    plans.calls[0].answer.resolve({ targetLufs: -12 } as ProcessingPlan);
    await settle();
    h.manager.updateSettings({ targetLufs: -9 });
    plans.calls[1].answer.resolve({ targetLufs: -12 } as ProcessingPlan); // stale: asked again
    await settle();
    plans.calls[2].answer.resolve({ targetLufs: -9 } as ProcessingPlan);
    await pending;

    expect(h.holder.tracks.map((t) => [t.id, t.stage, t.planRevision])).toEqual([
      ['/m/a.wav', 'Queued', undefined],
      ['/m/b.wav', 'Ready', 2],
    ]);
    expect(h.services.replan).toHaveBeenCalledWith(['/m/a.wav']);
  });

  describe('a large import', () => {
    const count = FIRST_JOIN_STEP + JOIN_STEP + 7;
    const paths = Array.from({ length: count }, (_, i) => `/big/${String(i).padStart(5, '0')}.wav`);
    // Steps run when the test says, as the page's frames would.
    function stepped(tracks: TrackItem[] = []) {
      const due: Array<() => void> = [];
      const h = harness({ tracks, schedule: (flush) => void due.push(flush) });
      const runSteps = async (n: number) => {
        for (let i = 0; i < n; i += 1) {
          due.splice(0).forEach((flush) => flush());
          await settle(1);
        }
      };
      return { h, runSteps };
    }

    it('joins in steps, in import order, each new track once, and analyses only after all joined', async () => {
      const { h, runSteps } = stepped([track('/big/00003.wav')]);
      const pending = h.run(['/big']);
      await settle();
      h.discover.calls[0].answer.resolve(found(...paths, '/big/00010.wav'));
      await settle();
      const joined: number[] = [];
      for (let i = 0; i < 8 && vi.mocked(h.sink.analyzing).mock.calls.length === 0; i += 1) {
        await runSteps(1);
        joined.push(h.holder.tracks.length);
      }
      // the library once the import's step ran: grows part by part, never past the whole
      expect(joined.filter((n, i) => n !== joined[i - 1])).toEqual([1, 1 + FIRST_JOIN_STEP, 1 + FIRST_JOIN_STEP + JOIN_STEP, count]);
      expect(h.holder.tracks.map((t) => t.id)).toEqual(['/big/00003.wav', ...paths.filter((p) => p !== '/big/00003.wav')]);
      expect(h.sink.analyzing).toHaveBeenCalledWith(count - 1);
      expect(h.services.onSkipped).toHaveBeenCalledWith(2);
      h.controller.abort();
      h.analyze.calls.forEach((call) => call.answer.resolve(analysis()));
      await pending;
    });

    it('stops joining when cancelled between steps', async () => {
      const { h, runSteps } = stepped();
      const pending = h.run(['/big']);
      await settle();
      h.discover.calls[0].answer.resolve(found(...paths));
      await settle();
      while (h.holder.tracks.length === 0) await runSteps(1);
      h.controller.abort();
      await runSteps(4);
      await pending;
      expect(h.holder.tracks.map((t) => t.id)).toEqual(paths.slice(0, FIRST_JOIN_STEP));
      expect(h.sink.analyzing).not.toHaveBeenCalled();
      expect(h.analyze.calls).toHaveLength(0);
    });
  });

  it('adds nothing when the root went away during discovery', async () => {
    const h = harness();
    let mounted = true;
    h.services.isMounted = () => mounted;
    const pending = h.run(['/m']);
    await settle();
    mounted = false;
    h.discover.calls[0].answer.resolve(found('/m/a.wav'));
    expect(await pending).toEqual({ ready: 0, failed: 0, skipped: 0, empty: true });
    expect(h.holder.tracks).toEqual([]);
    expect(h.services.rememberRoots).not.toHaveBeenCalled();
  });

  it('makes a track "Failed" with the back end text and kind when its analysis fails', async () => {
    const h = harness();
    const pending = h.run(['/m/a.wav']);
    await settle();
    h.discover.calls[0].answer.resolve(found('/m/a.wav'));
    await settle();
    h.analyze.calls[0].answer.reject(new CommandFailure('Analyzer error: no audio stream', 'AnalysisFailed'));
    expect(await pending).toEqual({ ready: 0, failed: 1, skipped: 0, empty: false });
    expect(h.holder.tracks[0]).toMatchObject({ stage: 'Failed', error: 'Analyzer error: no audio stream', errorKind: 'AnalysisFailed' });
  });

  it('leaves the tracks a close cut waiting for the next import, and analyses no more', async () => {
    const h = harness({ workers: 1 });
    const pending = h.run(['/m']);
    await settle();
    h.discover.calls[0].answer.resolve(found('/m/a.wav', '/m/b.wav', '/m/c.wav'));
    await settle();
    h.analyze.calls[0].answer.resolve(analysis());
    await settle();
    h.analyze.calls[1].answer.reject(new CommandFailure('Analysis cancelled', 'CancelledByClose'));
    await pending;
    expect(h.holder.tracks.map((t) => `${t.id} ${t.stage} ${t.error ?? '-'} ${t.importStep ?? '-'}`)).toEqual([
      '/m/a.wav Ready - -',
      '/m/b.wav Queued - -',
      '/m/c.wav Queued - -',
    ]);
    expect(h.analyze.calls).toHaveLength(2);
  });
});

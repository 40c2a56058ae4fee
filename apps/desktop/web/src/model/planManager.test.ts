import { describe, expect, it, vi } from 'vitest';
import type { TrackItem } from './trackItem';
import type { AnalysisResult, ProcessingMode, ProcessingPlan, SourceFile } from '../bridge/types';
import { controllable, settle } from '../test/deferred';
import { analysis, sourceFile, track } from '../test/records';
import {
  adoptSavedTracks,
  isAwaitingAnalysis,
  createReplanner,
  PlanManager,
  reprepareTrack,
  SILENT_TRACK_ERROR,
  type PlanSettingsValues,
} from './planManager';
import { atOnce } from './trackPatcher';

type GenArgs = [SourceFile, AnalysisResult, number, number, ProcessingMode, string, boolean, boolean];

const INITIAL: PlanSettingsValues = {
  targetLufs: -12,
  ceilingDbtp: -1,
  mode: 'PreserveDynamics',
  destinationDir: '/out',
  allowFrameGain: true,
  neutralizeReplayGain: true,
};

function plan(source: SourceFile, targetLufs: number): ProcessingPlan {
  return {
    sourceFileId: source.id,
    targetLufs,
    truePeakCeilingDbtp: -1,
    mode: 'PreserveDynamics',
    requestedGainDb: 0,
    gainAchievableWithoutLimitingDb: 0,
    appliedGainDb: 0,
    shortfallDb: 0,
    selectedPath: 'PcmRewrite',
    reEncodingRequired: false,
    destinationPath: `/out/${source.fileName}`,
    predictedOutputTruePeakDbtp: -1,
    warnings: [],
    neutralizeReplaygain: true,
    allowFrameGain: true,
  };
}

/** A manager whose generator answers at once with a plan for the given target. */
function instantManager() {
  const generate = vi.fn(async (...args: GenArgs) => plan(args[0], args[2]));
  return { manager: new PlanManager(INITIAL, generate), generate };
}

/** A list held the way the application root holds it: changes apply to the newest list. */
function listOf(tracks: TrackItem[]) {
  const holder = { tracks };
  const update = (fn: (list: TrackItem[]) => TrackItem[]) => {
    holder.tracks = fn(holder.tracks);
  };
  return { holder, update };
}

const analysed = (path: string, overrides: Partial<TrackItem> = {}) =>
  track(path, { analysis: analysis(), selected: true, ...overrides });

describe('PlanManager', () => {
  it('counts revisions from 1 and keeps unchanged fields', () => {
    const { manager } = instantManager();
    expect(manager.getSettings()).toEqual({ ...INITIAL, revision: 1 });
    expect(manager.updateSettings({ targetLufs: -9 })).toEqual({ ...INITIAL, targetLufs: -9, revision: 2 });
    expect(manager.updateSettings({ destinationDir: '/new' }).revision).toBe(3);
    expect(manager.getRevision()).toBe(3);
    expect(manager.getSettings()).toMatchObject({ targetLufs: -9, destinationDir: '/new' });
  });

  it('plans with every setting and stamps the revision', async () => {
    const { manager, generate } = instantManager();
    manager.updateSettings({ mode: 'MatchTarget', allowFrameGain: false });
    const item = analysed('/a.wav', { stage: 'Queued', error: 'old' });
    const answer = await manager.planTrack(item, manager.getSettings());
    expect(generate).toHaveBeenCalledWith(item.source, item.analysis, -12, -1, 'MatchTarget', '/out', false, true);
    expect(answer.isStale).toBe(false);
    expect(answer.updatedTrack).toMatchObject({ stage: 'Ready', planRevision: 2, error: undefined });
    expect(answer.updatedTrack.plan?.targetLufs).toBe(-12);
  });

  it.each([
    { case: 'no analysis', item: track('/a.wav', { stage: 'Queued' }), stage: 'Queued', error: undefined, called: false },
    {
      case: 'a silent analysis',
      item: analysed('/a.wav', { analysis: analysis({ isSilentOrInsufficient: true }), plan: plan(sourceFile('/a.wav'), -12), planRevision: 1 }),
      stage: 'Failed',
      error: SILENT_TRACK_ERROR,
      called: false,
    },
  ])('answers $case without asking the back end', async ({ item, stage, error, called }) => {
    const { manager, generate } = instantManager();
    const answer = await manager.planTrack(item, manager.getSettings());
    expect(answer.isStale).toBe(false);
    expect(answer.updatedTrack.stage).toBe(stage);
    expect(answer.updatedTrack.error).toBe(error);
    expect(answer.updatedTrack.plan).toBeUndefined();
    expect(generate).toHaveBeenCalledTimes(called ? 1 : 0);
  });

  it('makes a failure of the current revision "Failed" with the back end text, and drops stale answers', async () => {
    const gen = controllable<GenArgs, ProcessingPlan>();
    const manager = new PlanManager(INITIAL, gen.fn);
    const item = analysed('/a.wav', { stage: 'Queued' });
    const current = manager.planTrack(item, manager.getSettings());
    gen.calls[0].answer.reject('Target loudness 5 LUFS out of acceptable range [-30.0, 0.0]');
    expect((await current).updatedTrack).toMatchObject({
      stage: 'Failed',
      error: 'Target loudness 5 LUFS out of acceptable range [-30.0, 0.0]',
    });

    const staleFailure = manager.planTrack(item, manager.getSettings());
    const staleSuccess = manager.planTrack(item, manager.getSettings());
    manager.updateSettings({ targetLufs: -8 });
    gen.calls[1].answer.reject('boom');
    gen.calls[2].answer.resolve(plan(item.source, -12));
    expect(await staleFailure).toEqual({ updatedTrack: item, isStale: true, revision: 1 });
    expect(await staleSuccess).toEqual({ updatedTrack: item, isStale: true, revision: 1 });
  });

  it('invalidates only analysed tracks planned for another revision that are not processing or completed', () => {
    const { manager } = instantManager();
    const p = plan(sourceFile('/x.wav'), -12);
    manager.updateSettings({ targetLufs: -10 }); // revision 2
    const rows: Array<[TrackItem, boolean]> = [
      [analysed('/ready-old.wav', { plan: p, planRevision: 1 }), true],
      // The restore's word that the source is gone stays: no plan is made over it.
      [analysed('/gone.wav', { plan: p, planRevision: 1, error: 'File not found on disk' }), false],
      [analysed('/gone-cancelled.wav', { stage: 'Cancelled', planRevision: 1, error: 'File not found on disk' }), false],
      [analysed('/failed-old.wav', { stage: 'Failed', planRevision: 1, error: 'plan failed' }), true],
      [analysed('/ready-current.wav', { plan: p, planRevision: 2 }), false],
      [analysed('/processing.wav', { stage: 'Processing', plan: p, planRevision: 1 }), false],
      [analysed('/completed.wav', { stage: 'Completed', plan: p, planRevision: 1 }), false],
      [analysed('/warned.wav', { stage: 'CompletedWithWarnings', plan: p, planRevision: 1 }), false],
      [track('/unanalysed.wav', { stage: 'Queued' }), false],
      [analysed('/silent.wav', { analysis: analysis({ isSilentOrInsufficient: true }), stage: 'Failed' }), false],
    ];
    const result = manager.invalidateStaleTracks(rows.map(([item]) => item));
    rows.forEach(([item, invalidated], index) => {
      if (invalidated) {
        expect(result[index]).toMatchObject({ stage: 'Queued', plan: undefined, planRevision: undefined, error: undefined });
      } else {
        expect(result[index]).toBe(item);
      }
    });
  });

  it('processes only selected, "Ready", current-revision tracks with a plan and no error', () => {
    const { manager } = instantManager();
    const p = plan(sourceFile('/x.wav'), -12);
    const good = analysed('/good.wav', { plan: p, planRevision: 1 });
    const list = [
      analysed('/unselected.wav', { plan: p, planRevision: 1, selected: false }),
      good,
      analysed('/error.wav', { plan: p, planRevision: 1, error: 'x' }),
      analysed('/old.wav', { plan: p, planRevision: 0 }),
      analysed('/queued.wav', { plan: p, planRevision: 1, stage: 'Queued' }),
      analysed('/noplan.wav', { planRevision: 1 }),
      analysed('/completed.wav', { plan: p, planRevision: 1, stage: 'Completed' }),
    ];
    expect(manager.getProcessableTracks(list)).toEqual([good]);
    expect(manager.getProcessableTracks(list, { ignoreSelection: true }).map((t) => t.id)).toEqual([
      '/unselected.wav',
      '/good.wav',
    ]);
  });
});

describe('re-planning after settings changes', () => {
  it('drops the answers of the first of two quick target moves and leaves the tracks processable', async () => {
    const gen = controllable<GenArgs, ProcessingPlan>();
    const manager = new PlanManager(INITIAL, gen.fn);
    const { holder, update } = listOf([analysed('/a.wav', { plan: plan(sourceFile('/a.wav'), -12), planRevision: 1 }), analysed('/b.wav')]);
    const planning: boolean[] = [];
    const replanner = createReplanner(manager, () => holder.tracks, update, (value) => planning.push(value), atOnce);

    const move = (targetLufs: number) => {
      const settings = manager.updateSettings({ targetLufs });
      update((list) => manager.invalidateStaleTracks(list));
      return replanner.replanAll(settings);
    };
    const first = move(-10);
    const second = move(-8);
    expect(holder.tracks.map((t) => t.stage)).toEqual(['Queued', 'Queued']);
    expect(gen.calls.map((c) => c.args[2])).toEqual([-10, -10, -8, -8]);

    gen.calls[2].answer.resolve(plan(holder.tracks[0].source, -8));
    gen.calls[0].answer.resolve(plan(holder.tracks[0].source, -10));
    gen.calls[1].answer.resolve(plan(holder.tracks[1].source, -10));
    await first;
    expect(holder.tracks[1]).toMatchObject({ stage: 'Queued', plan: undefined });
    expect(planning).toEqual([true]);
    gen.calls[3].answer.resolve(plan(holder.tracks[1].source, -8));
    await second;

    expect(holder.tracks.map((t) => [t.stage, t.plan?.targetLufs, t.planRevision])).toEqual([
      ['Ready', -8, 3],
      ['Ready', -8, 3],
    ]);
    expect(manager.getProcessableTracks(holder.tracks)).toHaveLength(2);
    expect(planning).toEqual([true, false]);
  });

  it('gives a completed track a new plan but keeps its stage, and leaves unanalysed and processing tracks alone', async () => {
    const { manager, generate } = instantManager();
    const { holder, update } = listOf([
      analysed('/done.wav', { stage: 'Completed', plan: plan(sourceFile('/done.wav'), -12), planRevision: 1 }),
      track('/new.wav', { stage: 'Queued' }),
      analysed('/busy.wav', { stage: 'Processing' }),
    ]);
    const replanner = createReplanner(manager, () => holder.tracks, update, () => undefined, atOnce);
    await replanner.replanAll(manager.updateSettings({ targetLufs: -9 }));
    expect(generate).toHaveBeenCalledTimes(1);
    expect(holder.tracks[0]).toMatchObject({ stage: 'Completed', planRevision: 2 });
    expect(holder.tracks[0].plan?.targetLufs).toBe(-9);
    expect([holder.tracks[1].stage, holder.tracks[1].plan]).toEqual(['Queued', undefined]);
    expect(holder.tracks[2].stage).toBe('Processing');
  });

  it('never applies an answer that became outdated before it reached the list', async () => {
    const gen = controllable<GenArgs, ProcessingPlan>();
    const manager = new PlanManager(INITIAL, gen.fn);
    const { holder, update } = listOf([analysed('/a.wav'), analysed('/b.wav')]);
    const flushes: Array<() => void> = [];
    const replanner = createReplanner(manager, () => holder.tracks, update, () => undefined, (flush) => {
      flushes.push(flush);
    });
    const move = (targetLufs: number) => {
      const settings = manager.updateSettings({ targetLufs });
      update((list) => manager.invalidateStaleTracks(list));
      return replanner.replanAll(settings);
    };
    const first = move(-10);
    gen.calls[0].answer.resolve(plan(holder.tracks[0].source, -10));
    await settle(); // /a.wav's answer waits for the flush; /b.wav's is still out
    const second = move(-8);
    flushes.splice(0).forEach((flush) => flush());
    expect(holder.tracks[0]).toMatchObject({ stage: 'Queued', plan: undefined, planRevision: undefined });

    gen.calls[1].answer.resolve(plan(holder.tracks[1].source, -10));
    gen.calls[2].answer.resolve(plan(holder.tracks[0].source, -8));
    gen.calls[3].answer.resolve(plan(holder.tracks[1].source, -8));
    await Promise.all([first, second]);
    expect(holder.tracks.map((t) => [t.stage, t.plan?.targetLufs, t.planRevision])).toEqual([
      ['Ready', -8, 3],
      ['Ready', -8, 3],
    ]);
  });

  it('does not raise the planning flag when nothing can be planned', async () => {
    const { manager } = instantManager();
    const flags: boolean[] = [];
    const { update } = listOf([]);
    await createReplanner(manager, () => [track('/x.wav', { stage: 'Queued' })], update, (v) => flags.push(v), atOnce).replanAll(
      manager.getSettings(),
    );
    expect(flags).toEqual([]);
  });
});

describe('re-prepare', () => {
  const services = () => ({
    probeFile: vi.fn(async (path: string) => sourceFile(path)),
    analyzeTrack: vi.fn(async () => analysis()),
  });

  it('probes an import failure again, analyses and plans it', async () => {
    const { manager } = instantManager();
    const failed = track('/bad.wav', { stage: 'Failed', error: 'Media I/O error: x', source: { ...sourceFile('/bad.wav'), fileSizeBytes: 0 } });
    const s = services();
    const result = await reprepareTrack(failed, manager, s);
    expect(s.probeFile).toHaveBeenCalledWith('/bad.wav');
    expect(s.analyzeTrack).toHaveBeenCalledWith('/bad.wav');
    expect(result).toMatchObject({ stage: 'Ready', error: undefined, selected: true, planRevision: 1 });
    expect(result.source.fileSizeBytes).toBe(1000);
  });

  it('passes the probe error on when the file still cannot be read', async () => {
    const { manager } = instantManager();
    const s = services();
    s.probeFile.mockRejectedValue('Media I/O error: Invalid data found when processing input');
    await expect(reprepareTrack(track('fail_1', { source: sourceFile('/bad.wav') }), manager, s)).rejects.toBe(
      'Media I/O error: Invalid data found when processing input',
    );
  });

  it('fails a track that is still silent without planning it', async () => {
    const { manager, generate } = instantManager();
    const s = services();
    s.analyzeTrack.mockResolvedValue(analysis({ isSilentOrInsufficient: true }));
    const result = await reprepareTrack(track('/quiet.wav', { stage: 'Failed' }), manager, s);
    expect(result).toMatchObject({ stage: 'Failed', error: SILENT_TRACK_ERROR, plan: undefined });
    expect(generate).not.toHaveBeenCalled();
  });

  it('asks again with the newest settings when the answer comes back stale', async () => {
    const gen = controllable<GenArgs, ProcessingPlan>();
    const manager = new PlanManager(INITIAL, gen.fn);
    const pending = reprepareTrack(analysed('/a.wav', { stage: 'Failed' }), manager, services());
    await settle();
    manager.updateSettings({ targetLufs: -7 });
    gen.calls[0].answer.resolve(plan(sourceFile('/a.wav'), -12));
    await settle();
    expect(gen.calls[1].args[2]).toBe(-7);
    gen.calls[1].answer.resolve(plan(sourceFile('/a.wav'), -7));
    expect(await pending).toMatchObject({ stage: 'Ready', planRevision: 2 });
  });
});

describe('adopting a saved session', () => {
  const p = plan(sourceFile('/x.wav'), -12);
  // The revision 3 the tracks were saved with belongs to an earlier run: none keeps it.
  // A planned track restored without its analysis (its source changed since) is imported again.
  it.each([
    { stage: 'Analyzing', withAnalysis: false, stageAfter: 'Queued', error: undefined },
    { stage: 'Analyzing', withAnalysis: true, stageAfter: 'Queued', error: undefined },
    { stage: 'Processing', withAnalysis: true, stageAfter: 'Cancelled', error: 'Processing cancelled by user' },
    { stage: 'Queued', withAnalysis: false, stageAfter: 'Queued', error: undefined },
    { stage: 'Queued', withAnalysis: true, stageAfter: 'Queued', error: undefined },
    { stage: 'Ready', withAnalysis: true, stageAfter: 'Ready', error: undefined },
    { stage: 'Ready', withAnalysis: false, stageAfter: 'Queued', error: undefined },
    { stage: 'Completed', withAnalysis: true, stageAfter: 'Completed', error: undefined },
  ] as const)('$stage (analysis: $withAnalysis) becomes $stageAfter', ({ stage, withAnalysis, stageAfter, error }) => {
    const saved = track('/a.wav', {
      stage,
      analysis: withAnalysis ? analysis() : undefined,
      plan: stage === 'Queued' ? undefined : p,
      planRevision: 3,
      importStep: stage === 'Analyzing' ? 'planning' : undefined,
    });
    const [adopted] = adoptSavedTracks([saved]);
    expect([adopted.stage, adopted.error, adopted.planRevision]).toEqual([stageAfter, error, undefined]);
    expect(adopted.importStep).toBeUndefined();
    expect(isAwaitingAnalysis(adopted)).toBe(stageAfter === 'Queued' && !withAnalysis);
  });
});

import { describe, expect, it } from 'vitest';
import type { TrackItem } from '../trackItem';
import type { PlanAnswersPiece, ProcessingPlan } from '../../bridge/types';
import { controllable } from '../../test/deferred';
import { analysed, INITIAL, instantManager, plan, type GenArgs } from '../../test/planning';
import { analysis, sourceFile, track } from '../../test/records';
import { CommandFailure } from '../../bridge/errors';
import { PlanManager, UNANSWERED_PLAN_TEXT, type PlanAnswer, type PlansGenerator } from './planManager';
import { landPlan, SILENT_TRACK_ERROR } from './trackStates';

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
    const planned = landPlan(item, answer);
    expect(planned).toMatchObject({ stage: 'Ready', planRevision: 2, error: undefined });
    expect(planned.plan?.targetLufs).toBe(-12);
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
    const landed = landPlan(item, answer);
    expect(landed.stage).toBe(stage);
    expect(landed.error).toBe(error);
    expect(landed.plan).toBeUndefined();
    expect(generate).toHaveBeenCalledTimes(called ? 1 : 0);
  });

  it('makes a failure of the current revision "Failed" with the back end text, and drops stale answers', async () => {
    const gen = controllable<GenArgs, ProcessingPlan>();
    const manager = new PlanManager(INITIAL, gen.fn);
    const item = analysed('/a.wav', { stage: 'Queued' });
    const current = manager.planTrack(item, manager.getSettings());
    gen.calls[0].answer.reject(new CommandFailure('Target loudness 5 LUFS out of acceptable range [-30.0, 0.0]', 'Other'));
    expect(landPlan(item, await current)).toMatchObject({
      stage: 'Failed',
      error: 'Target loudness 5 LUFS out of acceptable range [-30.0, 0.0]',
      errorKind: 'Other',
    });

    const staleFailure = manager.planTrack(item, manager.getSettings());
    const staleSuccess = manager.planTrack(item, manager.getSettings());
    manager.updateSettings({ targetLufs: -8 });
    gen.calls[1].answer.reject('boom');
    gen.calls[2].answer.resolve(plan(item.source, -12));
    expect(await staleFailure).toEqual({ plan: null, failure: null, isStale: true, revision: 1 });
    expect(await staleSuccess).toEqual({ plan: null, failure: null, isStale: true, revision: 1 });
  });

  it('invalidates only analysed tracks planned for another revision that are not processing or completed', () => {
    const { manager } = instantManager();
    const p = plan(sourceFile('/x.wav'), -12);
    manager.updateSettings({ targetLufs: -10 }); // revision 2
    const rows: Array<[TrackItem, boolean]> = [
      [analysed('/ready-old.wav', { plan: p, planRevision: 1 }), true],
      // A reason about the source stays: no plan is made over it, whatever the text says.
      [analysed('/gone.wav', { stage: 'Failed', plan: p, planRevision: 1, error: 'File not found on disk', errorKind: 'SourceMissing' }), false],
      [analysed('/unreadable.wav', { stage: 'Failed', planRevision: 1, error: 'Is a folder', errorKind: 'SourceUnreadable' }), false],
      [analysed('/failed-old.wav', { stage: 'Failed', planRevision: 1, error: 'plan failed', errorKind: 'ProcessingFailed' }), true],
      [analysed('/cancelled-old.wav', { stage: 'Cancelled', planRevision: 1, error: 'File not found on disk', errorKind: 'CancelledByUser' }), true],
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
        expect(result[index]).toMatchObject({ stage: 'Queued', plan: undefined, planRevision: undefined, error: undefined, errorKind: undefined });
      } else {
        expect(result[index]).toBe(item);
      }
    });
  });

  it('processes only selected, "Ready", current-revision tracks with a plan and no reason that keeps them out', () => {
    const { manager } = instantManager();
    const p = plan(sourceFile('/x.wav'), -12);
    const good = analysed('/good.wav', { plan: p, planRevision: 1 });
    const list = [
      analysed('/unselected.wav', { plan: p, planRevision: 1, selected: false }),
      good,
      analysed('/error.wav', { plan: p, planRevision: 1, error: 'x', errorKind: 'Other' }),
      analysed('/missing.wav', { plan: p, planRevision: 1, error: 'File not found on disk', errorKind: 'SourceMissing' }),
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

describe('PlanManager.planTracks', () => {
  const paths = ['/a.wav', '/b.wav', '/quiet.wav', '/none.wav', '/c.wav'];
  const items = () => [
    analysed('/a.wav'),
    analysed('/b.wav'),
    analysed('/quiet.wav', { analysis: analysis({ isSilentOrInsufficient: true }) }),
    track('/none.wav', { stage: 'Queued' }),
    analysed('/c.wav'),
  ];
  type Reply = (tracks: number, send: (piece: PlanAnswersPiece) => void, manager: PlanManager) => Promise<void>;
  const answer = (path: string) => ({ plan: plan(sourceFile(path), -12), error: null });
  // how the request answers | each track's outcome, by path
  it.each<{ case: string; reply: Reply; outcomes: string[] }>([
    {
      case: 'pieces out of order, one a failure',
      reply: async (_n, send) => {
        send({ offset: 2, answers: [{ plan: null, error: 'Invalid source file name: c' }] });
        send({ offset: 0, answers: [answer('/a.wav'), answer('/b.wav')] });
      },
      outcomes: ['plan /out/a.wav', 'plan /out/b.wav', `failure ${SILENT_TRACK_ERROR}`, 'none', 'failure Invalid source file name: c'],
    },
    {
      case: 'settings changed after the first piece',
      reply: async (_n, send, manager) => {
        send({ offset: 0, answers: [answer('/a.wav')] });
        manager.updateSettings({ targetLufs: -9 });
        send({ offset: 1, answers: [answer('/b.wav'), answer('/c.wav')] });
      },
      outcomes: ['plan /out/a.wav', 'stale', `failure ${SILENT_TRACK_ERROR}`, 'none', 'stale'],
    },
    {
      case: 'a failed request after one answer',
      reply: async (_n, send) => {
        send({ offset: 0, answers: [answer('/a.wav')] });
        throw new CommandFailure('The host is gone', 'Other');
      },
      outcomes: ['plan /out/a.wav', 'failure The host is gone', `failure ${SILENT_TRACK_ERROR}`, 'none', 'failure The host is gone'],
    },
    {
      case: 'a reply that left a track unanswered',
      reply: async (_n, send) => send({ offset: 0, answers: [answer('/a.wav'), answer('/b.wav')] }),
      outcomes: ['plan /out/a.wav', 'plan /out/b.wav', `failure ${SILENT_TRACK_ERROR}`, 'none', `failure ${UNANSWERED_PLAN_TEXT}`],
    },
  ])('$case', async ({ reply, outcomes }) => {
    let manager: PlanManager;
    const asked: string[] = [];
    const many: PlansGenerator = (tracks, _settings, onPiece) => {
      asked.push(...tracks.map((t) => t.sourceFile.path));
      return reply(tracks.length, onPiece, manager);
    };
    manager = new PlanManager(INITIAL, async () => Promise.reject(new Error('asked one at a time')), many);
    const landed = new Map<string, PlanAnswer>();
    await manager.planTracks(items(), manager.getSettings(), (item, got) => landed.set(item.id, got));
    const shown = (got: PlanAnswer | undefined) =>
      !got ? 'unanswered' : got.isStale ? 'stale' : got.plan ? `plan ${got.plan.destinationPath}` : got.failure ? `failure ${got.failure.text}` : 'none';
    expect(paths.map((path) => shown(landed.get(path)))).toEqual(outcomes);
    // One request, for the tracks that have a usable analysis.
    expect(asked).toEqual(['/a.wav', '/b.wav', '/c.wav']);
  });
});

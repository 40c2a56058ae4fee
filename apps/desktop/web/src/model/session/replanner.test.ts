import { describe, expect, it } from 'vitest';
import type { ProcessingPlan } from '../../bridge/types';
import { controllable, settle } from '../../test/deferred';
import { analysed, INITIAL, instantManager, listOf, plan, type GenArgs } from '../../test/planning';
import { sourceFile, track } from '../../test/records';
import { atOnce } from '../trackPatcher';
import { PlanManager } from './planManager';
import { createReplanner } from './replanner';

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


describe('a re-plan answer meets a newer change of its track', () => {
  // change: what happened to the track while its plan was out; kept: what the answer leaves
  const CASES = [
    {
      change: 'a retry failed it',
      apply: (t: ReturnType<typeof analysed>) => ({ ...t, stage: 'Failed' as const, error: 'I/O error: gone' }),
      kept: { stage: 'Failed', error: 'I/O error: gone', planRevision: undefined, selected: true },
    },
    {
      change: 'the user cleared its mark',
      apply: (t: ReturnType<typeof analysed>) => ({ ...t, selected: false }),
      kept: { stage: 'Ready', error: undefined, planRevision: 1, selected: false },
    },
    {
      change: 'a batch took it',
      apply: (t: ReturnType<typeof analysed>) => ({ ...t, stage: 'Processing' as const }),
      kept: { stage: 'Processing', error: undefined, planRevision: undefined, selected: true },
    },
  ];

  it.each(CASES)('lays only the plan over it, and only while $change did not touch the planning', async ({ apply, kept }) => {
    const gen = controllable<GenArgs, ProcessingPlan>();
    const manager = new PlanManager(INITIAL, gen.fn);
    const { holder, update } = listOf([analysed('/a.wav', { stage: 'Queued' })]);
    const replanner = createReplanner(manager, () => holder.tracks, update, () => undefined, atOnce);
    const asked = replanner.replanTracks(['/a.wav']);
    update((list) => list.map(apply));
    gen.calls[0].answer.resolve(plan(sourceFile('/a.wav'), -12));
    await asked;
    const [after] = holder.tracks;
    expect({ stage: after.stage, error: after.error, planRevision: after.planRevision, selected: after.selected }).toEqual(kept);
  });
});

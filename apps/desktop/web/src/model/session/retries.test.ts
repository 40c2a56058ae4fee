import { describe, expect, it, vi } from 'vitest';
import type { AnalysisResult, ProcessingPlan, SourceFile } from '../../bridge/types';
import { controllable, settle } from '../../test/deferred';
import { analysed, INITIAL, instantManager, listOf, plan, type GenArgs } from '../../test/planning';
import { analysis, sourceFile, track } from '../../test/records';
import type { AnalysisFlag } from '../analysisFlag';
import type { TrackItem } from '../trackItem';
import { PlanManager } from './planManager';
import { createRetries, reprepareTrack } from './retries';
import { CommandFailure } from '../../bridge/errors';
import { afterLook, SILENT_TRACK_ERROR, SOURCE_MISSING_TEXT } from './trackStates';

describe('re-prepare', () => {
  const services = () => ({
    probeFile: vi.fn(async (path: string) => sourceFile(path)),
    analyzeTrack: vi.fn(async () => analysis()),
  });

  it('probes an import failure again, analyses and plans it', async () => {
    const { manager } = instantManager();
    const failed = track('/bad.wav', { stage: 'Failed', error: 'Media I/O error: x', source: { ...sourceFile('/bad.wav'), fileSizeBytes: 0 } });
    const s = services();
    const look = await reprepareTrack(failed, manager, s);
    expect(s.probeFile).toHaveBeenCalledWith('/bad.wav');
    expect(s.analyzeTrack).toHaveBeenCalledWith('/bad.wav');
    expect(look.plan?.revision).toBe(1);
    expect(look.source.fileSizeBytes).toBe(1000);
    expect(afterLook({ ...failed, stage: 'Queued', error: undefined }, look)).toMatchObject({ stage: 'Ready', error: undefined, planRevision: 1 });
  });

  // Whatever the track says, its file is looked at before it is offered again.
  it.each([
    { case: 'an import failure', item: track('fail_1', { source: sourceFile('/bad.wav') }) },
    { case: 'an analysed track', item: analysed('/gone.wav', { stage: 'Cancelled', error: 'Processing cancelled by user' }) },
  ])('passes the probe error on for $case whose file cannot be read', async ({ item }) => {
    const { manager, generate } = instantManager();
    const s = services();
    s.probeFile.mockRejectedValue('I/O error: No such file or directory (os error 2)');
    await expect(reprepareTrack(item, manager, s)).rejects.toBe('I/O error: No such file or directory (os error 2)');
    expect(generate).not.toHaveBeenCalled();
  });

  it('analyses again a track whose file holds other content than its analysis was made from', async () => {
    const { manager } = instantManager();
    const s = services();
    s.probeFile.mockResolvedValue({ ...sourceFile('/a.wav'), fingerprint: 'c'.repeat(64) });
    const fresh = analysis({ sourceFingerprint: 'c'.repeat(64) });
    s.analyzeTrack.mockResolvedValue(fresh);
    const look = await reprepareTrack(analysed('/a.wav', { stage: 'Failed' }), manager, s);
    expect(look.analysis).toBe(fresh);
    expect(afterLook(analysed('/a.wav', { stage: 'Queued' }), look).stage).toBe('Ready');
  });

  it('fails a track that is still silent without planning it', async () => {
    const { manager, generate } = instantManager();
    const s = services();
    s.analyzeTrack.mockResolvedValue(analysis({ isSilentOrInsufficient: true }));
    const look = await reprepareTrack(track('/quiet.wav', { stage: 'Failed' }), manager, s);
    expect(look.plan).toBeNull();
    expect(afterLook(track('/quiet.wav', { stage: 'Queued' }), look)).toMatchObject({ stage: 'Failed', error: SILENT_TRACK_ERROR, errorKind: 'Silent', plan: undefined });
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
    const look = await pending;
    expect(look.plan).toMatchObject({ revision: 2, plan: { targetLufs: -7 } });
  });
});

describe('retry', () => {
  const flag: AnalysisFlag = { raise: async () => undefined, clear: async () => undefined };

  function retriesOver(tracks: TrackItem[], manager = instantManager().manager) {
    const { holder, update } = listOf(tracks);
    const probes = controllable<[string], SourceFile>();
    const replanned: string[][] = [];
    const retries = createRetries({
      manager,
      services: { probeFile: probes.fn, analyzeTrack: async (): Promise<AnalysisResult> => analysis() },
      flag,
      getTracks: () => holder.tracks,
      updateTracks: update,
      replan: (ids) => replanned.push(ids),
      isBatchActive: () => false,
      notify: () => undefined,
    });
    return { holder, update, probes, replanned, retries };
  }
  const cancelled = (path: string) => analysed(path, { stage: 'Cancelled', error: 'Processing cancelled by user' });

  it('keeps a selection the user changed while the answer was on its way', async () => {
    const { holder, update, probes, retries } = retriesOver([cancelled('/a.wav')]);
    const retried = retries.retryTrack('/a.wav');
    expect(holder.tracks[0]).toMatchObject({ stage: 'Analyzing', selected: true, error: undefined });
    update((list) => list.map((t) => ({ ...t, selected: false })));
    probes.calls[0].answer.resolve(sourceFile('/a.wav'));
    await retried;
    expect(holder.tracks[0]).toMatchObject({ stage: 'Ready', planRevision: 1, selected: false });
  });

  // probe: the back end's answer to the look at the source; shown: the track's reason after it.
  // The kind decides: a text that merely reads like a gone file is not taken for one.
  it.each([
    { probe: new CommandFailure('I/O error: No such file or directory (os error 2)', 'SourceMissing'), shown: SOURCE_MISSING_TEXT, kind: 'SourceMissing' },
    { probe: new CommandFailure('I/O error: Not a directory (os error 20)', 'SourceMissing'), shown: SOURCE_MISSING_TEXT, kind: 'SourceMissing' },
    { probe: new CommandFailure('I/O error: Permission denied (os error 13)', 'SourceUnreadable'), shown: 'I/O error: Permission denied (os error 13)', kind: 'SourceUnreadable' },
    { probe: 'I/O error: No such file or directory (os error 2)', shown: 'I/O error: No such file or directory (os error 2)', kind: 'Other' },
  ])('fails a track whose source cannot be opened ($probe), and never offers it as ready', async ({ probe, shown, kind }) => {
    const { holder, probes, retries } = retriesOver([analysed('/gone.wav', { stage: 'Failed', error: SOURCE_MISSING_TEXT, errorKind: 'SourceMissing' })]);
    const retried = retries.retryTrack('/gone.wav');
    probes.calls[0].answer.reject(probe);
    await retried;
    expect(holder.tracks[0]).toMatchObject({ stage: 'Failed', error: shown, errorKind: kind });
  });

  it('marks every track Retry All takes at once, and keeps a mark the user changes while it runs', async () => {
    const { holder, update, probes, retries } = retriesOver([cancelled('/a.wav'), cancelled('/b.wav'), analysed('/c.wav', { selected: false })].map((t) => ({ ...t, selected: false })));
    const all = retries.retryAll();
    expect(holder.tracks.map((t) => t.selected)).toEqual([true, true, false]);
    // The user clears every mark while the first retry is under way.
    update((list) => list.map((t) => ({ ...t, selected: false })));
    probes.calls[0].answer.resolve(sourceFile('/a.wav'));
    await settle();
    probes.calls[1].answer.resolve(sourceFile('/b.wav'));
    await all;
    expect(holder.tracks.map((t) => `${t.id} ${t.stage} ${t.selected}`)).toEqual(['/a.wav Ready false', '/b.wav Ready false', '/c.wav Ready false']);
  });

  it('lets the newest retry of a track settle it: an older one answering later changes nothing', async () => {
    const { holder, probes, retries } = retriesOver([cancelled('/a.wav')]);
    const first = retries.retryTrack('/a.wav');
    const second = retries.retryTrack('/a.wav');
    probes.calls[1].answer.reject(new CommandFailure('I/O error: No such file or directory (os error 2)', 'SourceMissing'));
    await second;
    probes.calls[0].answer.resolve(sourceFile('/a.wav'));
    await first;
    expect(holder.tracks[0]).toMatchObject({ stage: 'Failed', error: SOURCE_MISSING_TEXT });
  });

  it('hands a track whose plan the settings left behind meanwhile to the re-plans', async () => {
    const gen = controllable<GenArgs, ProcessingPlan>();
    const manager = new PlanManager(INITIAL, gen.fn);
    const { holder, probes, replanned, retries } = retriesOver([cancelled('/a.wav')], manager);
    const retried = retries.retryTrack('/a.wav');
    probes.calls[0].answer.resolve(sourceFile('/a.wav'));
    await settle();
    // Answered for revision 1, laid over the list only after the settings moved on.
    gen.calls[0].answer.resolve(plan(sourceFile('/a.wav'), -12));
    await Promise.resolve();
    manager.updateSettings({ targetLufs: -9 });
    await settle();
    gen.calls[1]?.answer.resolve(plan(sourceFile('/a.wav'), -9));
    await retried;
    expect(holder.tracks[0]).toMatchObject({ stage: 'Queued', plan: undefined, planRevision: undefined });
    expect(replanned).toEqual([['/a.wav']]);
  });
});

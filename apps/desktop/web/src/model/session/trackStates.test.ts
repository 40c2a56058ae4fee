import { describe, expect, it } from 'vitest';
import { CommandFailure } from '../../bridge/errors';
import type { CompletedOutputDto, ErrorKind, ProcessingPlan, TrackStage } from '../../bridge/types';
import { verification } from '../../test/libraryRecords';
import { analysed, plan } from '../../test/planning';
import { analysis, sourceFile, track } from '../../test/records';
import type { TrackItem } from '../trackItem';
import {
  afterAnalysisFailure,
  afterFailedLook,
  afterLook,
  afterProcessingFailure,
  isAwaitingAnalysis,
  isDoneAt,
  isProcessable,
  landPlan,
  needsLook,
  reasonOf,
  restored,
  SOURCE_MISSING_TEXT,
  takesPlans,
} from './trackStates';

const output = (path: string, targetLufs = -12, sourceFingerprint = 'a'.repeat(64)): CompletedOutputDto => ({
  passId: 'job:1',
  path,
  fingerprint: 'o',
  sourceFingerprint,
  targetLufs,
  ceilingDbtp: -1,
  mode: 'PreserveDynamics',
});
const planAt = (path: string, targetLufs: number, overrides: Partial<ProcessingPlan> = {}) =>
  plan(sourceFile(path), targetLufs, { truePeakCeilingDbtp: -1, mode: 'PreserveDynamics', ...overrides });
const why = (kind: ErrorKind, text = `a reason of kind ${kind}`) => ({ error: text, errorKind: kind });
const shown = (t: TrackItem) => `${t.stage} ${t.errorKind ?? '-'}`;

describe('a reason is read by its kind', () => {
  it.each([
    { failure: new CommandFailure('I/O error: Not a directory (os error 20)', 'SourceMissing'), text: SOURCE_MISSING_TEXT, kind: 'SourceMissing' },
    { failure: new CommandFailure('Is a folder, not a file: /a.wav', 'SourceUnreadable'), text: 'Is a folder, not a file: /a.wav', kind: 'SourceUnreadable' },
    { failure: 'I/O error: No such file or directory (os error 2)', text: 'I/O error: No such file or directory (os error 2)', kind: 'Other' },
    { failure: new Error('Analysis cancelled'), text: 'Analysis cancelled', kind: 'Other' },
  ])('$failure gives $kind', ({ failure, text, kind }) => {
    expect(reasonOf(failure)).toEqual({ text, kind });
  });
});

describe('a stored track coming back', () => {
  const p = planAt('/a.wav', -9);
  // stored: what the back end's restore answers (its word on the source is the disk's now)
  it.each([
    { stored: { stage: 'Analyzing' }, analysed: false, after: 'Queued -', importAgain: true },
    { stored: { stage: 'Analyzing' }, analysed: true, after: 'Queued -', importAgain: false },
    { stored: { stage: 'Queued' }, analysed: false, after: 'Queued -', importAgain: true },
    { stored: { stage: 'Processing' }, analysed: true, after: 'Cancelled CancelledByClose', importAgain: false },
    { stored: { stage: 'Ready' }, analysed: true, after: 'Ready -', importAgain: false },
    // Touched or changed since: no analysis is known for the file as it is.
    { stored: { stage: 'Ready' }, analysed: false, after: 'Queued -', importAgain: true },
    { stored: { stage: 'Completed', completedOutput: output('/out/a.wav') }, analysed: false, after: 'Completed -', importAgain: false },
    // The back end found the file again: the reason it was gone went.
    { stored: { stage: 'Failed' }, analysed: false, after: 'Queued -', importAgain: true },
    { stored: { stage: 'Failed' }, analysed: true, after: 'Ready -', importAgain: false },
    { stored: { stage: 'Failed', ...why('AnalysisFailed') }, analysed: false, after: 'Failed AnalysisFailed', importAgain: false },
    { stored: { stage: 'Cancelled', ...why('CancelledByUser') }, analysed: false, after: 'Cancelled CancelledByUser', importAgain: false },
    // A cancel is its own reason, stored with a text or not.
    { stored: { stage: 'Cancelled' }, analysed: true, after: 'Cancelled -', importAgain: false },
    // An import the close cut: imported again, as after a kill.
    { stored: { stage: 'Failed', ...why('CancelledByClose') }, analysed: false, after: 'Queued -', importAgain: true },
    { stored: { stage: 'Cancelled', ...why('CancelledByClose') }, analysed: true, after: 'Cancelled CancelledByClose', importAgain: false },
    { stored: { stage: 'Ready', ...why('SourceMissing') }, analysed: true, after: 'Failed SourceMissing', importAgain: false },
    { stored: { stage: 'Queued', ...why('SourceUnreadable') }, analysed: false, after: 'Failed SourceUnreadable', importAgain: false },
    { stored: { stage: 'Completed', completedOutput: output('/out/a.wav'), ...why('SourceMissing') }, analysed: true, after: 'Completed SourceMissing', importAgain: false },
    // A processed track its last batch did not finish (an older output of it is on disk).
    { stored: { stage: 'Completed', completedOutput: output('/out/a.wav'), ...why('CancelledByUser') }, analysed: true, after: 'Cancelled CancelledByUser', importAgain: false },
    { stored: { stage: 'Completed', completedOutput: output('/out/a.wav'), ...why('ProcessingFailed') }, analysed: true, after: 'Failed ProcessingFailed', importAgain: false },
    { stored: { stage: 'Completed', completedOutput: output('/out/a.wav'), ...why('DestinationExists') }, analysed: true, after: 'Completed DestinationExists', importAgain: false },
    // Cut while its batch rendered it, beside an older output: for Retry, or processed while its source is gone.
    { stored: { stage: 'Processing', completedOutput: output('/out/a.wav') }, analysed: true, after: 'Cancelled CancelledByClose', importAgain: false },
    { stored: { stage: 'Processing', completedOutput: output('/out/a.wav'), ...why('SourceMissing') }, analysed: true, after: 'Completed SourceMissing', importAgain: false },
    { stored: { stage: 'Processing', ...why('SourceMissing') }, analysed: true, after: 'Failed SourceMissing', importAgain: false },
  ] as Array<{ stored: Partial<TrackItem>; analysed: boolean; after: string; importAgain: boolean }>)(
    '$stored.stage $stored.errorKind (analysed: $analysed) comes back $after',
    ({ stored, analysed: withAnalysis, after, importAgain }) => {
      const saved = track('/a.wav', { plan: p, planRevision: 3, importStep: 'planning', analysis: withAnalysis ? analysis() : undefined, ...stored });
      const back = restored(saved);
      expect(shown(back)).toBe(after);
      expect([back.planRevision, back.importStep]).toEqual([undefined, undefined]);
      expect(isAwaitingAnalysis(back)).toBe(importAgain);
      // A source that cannot be read keeps no plan of an earlier run: its row shows none.
      if (back.errorKind === 'SourceMissing' || back.errorKind === 'SourceUnreadable') expect(back.plan).toBeUndefined();
    },
  );

  it('looks again at a processed track that came back without its analysis, and never plans a blocked source', () => {
    const back = restored(track('/a.wav', { stage: 'Completed', completedOutput: output('/out/a.wav') }));
    expect(needsLook(back)).toBe(true);
    const gone = restored(analysed('/b.wav', { stage: 'Ready', ...why('SourceMissing') }));
    expect([needsLook(gone), takesPlans(gone)]).toEqual([true, false]);
  });
});

describe('a plan landing on the track', () => {
  const at = (targetLufs: number, destinationExists: boolean, path = '/out/a.wav') => ({
    plan: planAt('/a.wav', targetLufs, { destinationPath: path, destinationExists }),
    failure: null,
    revision: 2,
  });
  const done = { completedOutput: output('/out/a.wav', -12) };
  it.each([
    { case: 'a waiting track', before: { stage: 'Queued' }, outcome: at(-12, false), after: 'Ready -' },
    { case: 'a processed track at new settings', before: { stage: 'Completed', ...done }, outcome: at(-9, true), after: 'Completed -' },
    {
      case: 'a refused write whose file is still in the way',
      before: { stage: 'Completed', ...done, plan: planAt('/a.wav', -9, { destinationPath: '/B/a.wav' }), ...why('DestinationExists') },
      outcome: at(-9, true, '/B/a.wav'),
      after: 'Completed DestinationExists',
    },
    {
      case: 'a refused write whose file is gone',
      before: { stage: 'Ready', plan: planAt('/a.wav', -9), ...why('DestinationExists') },
      outcome: at(-9, false),
      after: 'Ready -',
    },
    {
      case: 'a refused write when the plan names another path',
      before: { stage: 'Failed', plan: planAt('/a.wav', -9, { destinationPath: '/B/a.wav' }), ...why('DestinationExists') },
      outcome: at(-9, true, '/C/a.wav'),
      after: 'Ready -',
    },
    { case: 'a cancelled track', before: { stage: 'Cancelled', ...why('CancelledByUser') }, outcome: at(-9, false), after: 'Cancelled CancelledByUser' },
    { case: 'a cancelled track stored without a text', before: { stage: 'Cancelled' }, outcome: at(-9, false), after: 'Cancelled -' },
    { case: 'a failed track whose reason went', before: { stage: 'Failed' }, outcome: at(-9, false), after: 'Ready -' },
    // Its own output at these settings is on disk: done, whatever its last batch left it as.
    { case: 'a track that failed elsewhere, back at its output', before: { stage: 'Failed', ...done, ...why('ProcessingFailed') }, outcome: at(-12, true), after: 'Completed -' },
    { case: 'a ready track whose output is there', before: { stage: 'Ready', ...done }, outcome: at(-12, true), after: 'Completed -' },
    { case: 'a plan that could not be made', before: { stage: 'Completed', ...done }, outcome: { plan: null, failure: { text: 'no', kind: 'Other' }, revision: 2 }, after: 'Failed Other' },
  ] as Array<{ case: string; before: Partial<TrackItem>; outcome: Parameters<typeof landPlan>[1]; after: string }>)(
    '$case: $after',
    ({ before, outcome, after }) => {
      const landed = landPlan(analysed('/a.wav', before), outcome);
      expect(shown(landed)).toBe(after);
      if (outcome.plan) expect([landed.plan, landed.planRevision]).toEqual([outcome.plan, 2]);
    },
  );

  it('takes the stage a verified output had when it makes a track done again', () => {
    const warned = analysed('/a.wav', { stage: 'Failed', ...done, verification: verification({ verificationStatus: 'PassedWithWarnings' }), ...why('ProcessingFailed') });
    expect(landPlan(warned, at(-12, true)).stage).toBe('CompletedWithWarnings');
  });
});

describe('done and processable at the settings of revision 2', () => {
  const p = (overrides: Partial<ProcessingPlan>) => planAt('/a.wav', -12, { destinationPath: '/out/a.wav', ...overrides });
  it.each([
    { case: 'its output, found by its plan', t: { stage: 'Completed', completedOutput: output('/out/a.wav'), plan: p({ destinationExists: true }), planRevision: 2 }, done: true, processable: false },
    // Without a plan at these settings nothing is known of the output now.
    { case: 'its output, not planned again', t: { stage: 'Completed', completedOutput: output('/out/a.wav'), plan: p({ destinationExists: true }), planRevision: 1 }, done: false, processable: false },
    { case: 'its output, deleted since', t: { stage: 'Completed', completedOutput: output('/out/a.wav'), plan: p({ destinationExists: false }), planRevision: 2 }, done: false, processable: true },
    { case: 'an output at another target', t: { stage: 'Completed', completedOutput: output('/out/a.wav', -9), plan: p({ destinationExists: true }), planRevision: 2 }, done: false, processable: true },
    { case: 'a refused write', t: { stage: 'Ready', plan: p({ destinationExists: true }), planRevision: 2, ...why('DestinationExists') }, done: false, processable: true },
    { case: 'a gone source', t: { stage: 'Ready', plan: p({}), planRevision: 2, ...why('SourceMissing') }, done: false, processable: false },
  ] as Array<{ case: string; t: Partial<TrackItem>; done: boolean; processable: boolean }>)('$case', ({ t, done, processable }) => {
    const item = analysed('/a.wav', t);
    expect([isDoneAt(item, 2), isProcessable(item, 2)]).toEqual([done, processable]);
  });
});

describe('a failure reaching the track', () => {
  const completed = { stage: 'Completed' as TrackStage, completedOutput: output('/out/a.wav'), plan: planAt('/a.wav', -9) };
  it.each([
    { kind: 'DestinationExists', before: completed, cancel: false, after: 'Completed DestinationExists', outcome: 'failed' },
    { kind: 'DestinationExists', before: { stage: 'Ready' as TrackStage, plan: planAt('/a.wav', -9) }, cancel: false, after: 'Ready DestinationExists', outcome: 'failed' },
    { kind: 'CancelledByClose', before: { stage: 'Ready' as TrackStage }, cancel: false, after: 'Cancelled CancelledByClose', outcome: 'cancelled' },
    { kind: 'ProcessingFailed', before: { stage: 'Ready' as TrackStage }, cancel: true, after: 'Cancelled CancelledByUser', outcome: 'cancelled' },
    { kind: 'SourceMissing', before: { stage: 'Ready' as TrackStage }, cancel: true, after: 'Failed SourceMissing', outcome: 'failed' },
    { kind: 'ProcessingFailed', before: completed, cancel: false, after: 'Failed ProcessingFailed', outcome: 'failed' },
  ] as const)('processing: $kind on a $before.stage track (cancel asked: $cancel) leaves it $after', ({ kind, before, cancel, after, outcome }) => {
    const result = afterProcessingFailure(analysed('/a.wav', before), { text: 'x', kind }, cancel);
    expect([shown(result.track), result.outcome]).toEqual([after, outcome]);
    if (kind === 'DestinationExists') expect(result.track.plan?.destinationExists).toBe(true);
  });

  it.each([
    { kind: 'CancelledByClose', after: 'Queued -' },
    { kind: 'CancelledByUser', after: 'Cancelled CancelledByUser' },
    { kind: 'SourceUnreadable', after: 'Failed SourceUnreadable' },
    { kind: 'AnalysisFailed', after: 'Failed AnalysisFailed' },
  ] as const)("an import's analysis: $kind leaves it $after", ({ kind, after }) => {
    const failed = afterAnalysisFailure(track('/a.wav', { stage: 'Analyzing', importStep: 'analysis' }), { text: 'x', kind });
    expect([shown(failed), failed.importStep]).toEqual([after, undefined]);
  });
});

describe('a look at the file', () => {
  const look = (fingerprint: string) => ({
    source: { ...sourceFile('/a.wav'), fingerprint },
    analysis: analysis({ sourceFingerprint: fingerprint }),
    plan: { plan: planAt('/a.wav', -12, { destinationExists: false }), failure: null, revision: 1 },
  });
  const same = 'a'.repeat(64);
  it.each([
    { case: 'a gone source back', before: { stage: 'Failed', ...why('SourceMissing') }, fingerprint: same, after: 'Ready -', output: false },
    { case: 'a processed one whose source is back', before: { stage: 'Completed', completedOutput: output('/out/a.wav', -9), ...why('SourceMissing') }, fingerprint: same, after: 'Completed -', output: true },
    // Other content: the output was made from something else.
    { case: 'a processed one whose file changed', before: { stage: 'Completed', completedOutput: output('/out/a.wav', -9) }, fingerprint: 'c'.repeat(64), after: 'Ready -', output: false },
  ] as Array<{ case: string; before: Partial<TrackItem>; fingerprint: string; after: string; output: boolean }>)(
    '$case: $after',
    ({ before, fingerprint, after, output: kept }) => {
      const looked = afterLook(analysed('/a.wav', before), look(fingerprint));
      expect([shown(looked), Boolean(looked.completedOutput)]).toEqual([after, kept]);
    },
  );

  it.each([
    { before: { stage: 'Completed' as TrackStage, completedOutput: output('/out/a.wav') }, kind: 'SourceUnreadable', after: 'Completed SourceUnreadable' },
    { before: { stage: 'Failed' as TrackStage, ...why('SourceMissing') }, kind: 'SourceUnreadable', after: 'Failed SourceUnreadable' },
    { before: { stage: 'Completed' as TrackStage, completedOutput: output('/out/a.wav') }, kind: 'AnalysisFailed', after: 'Failed AnalysisFailed' },
  ] as const)('that cannot read it ($kind) leaves a $before.stage track $after', ({ before, kind, after }) => {
    expect(shown(afterFailedLook(analysed('/a.wav', before), { text: 'x', kind }))).toBe(after);
  });
});

import { describe, expect, it } from 'vitest';
import { controllable, settle } from '../test/deferred';
import { createAnalysisFlag } from './analysisFlag';

describe('the analysis cancel flag', () => {
  it('sends each command once the one before it is answered, a failed one included', async () => {
    const cancel = controllable<[], void>();
    const reset = controllable<[], void>();
    const flag = createAnalysisFlag({ cancelAnalysis: cancel.fn, resetCancelAnalysisFlag: reset.fn });
    const sent: string[] = [];
    void flag.raise().then(() => sent.push('raise answered'));
    void flag.clear().then(() => sent.push('clear answered'));
    await settle();
    expect([cancel.calls.length, reset.calls.length]).toEqual([1, 0]);
    cancel.calls[0].answer.reject('poisoned lock: another task failed inside');
    await settle();
    expect([cancel.calls.length, reset.calls.length]).toEqual([1, 1]);
    reset.calls[0].answer.resolve();
    await settle();
    expect(sent).toEqual(['raise answered', 'clear answered']);
  });
});

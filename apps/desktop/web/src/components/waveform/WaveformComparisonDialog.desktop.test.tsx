import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../../test/fakeShell');
  return installFakeShell();
});

import type { CompletedOutputDto, ProcessingPlan } from '../../bridge/types';
import { deferred, settle } from '../../test/deferred';
import { createRecordingContext } from '../../test/recordingContext';
import { analysis, track } from '../../test/records';
import { previewLasting, previewOf } from '../../test/waveforms';
import type { TrackItem } from '../../model/trackItem';
import { INVALID_PREVIEW_MESSAGE, INVALID_PREVIEW_TEXT } from '../../model/waveform/preview';
import { WaveformComparisonDialog } from './WaveformComparisonDialog';

const SOURCE_FP = 'a'.repeat(64);
const OUTPUT_FP = 'c'.repeat(64);

function output(overrides: Partial<CompletedOutputDto> = {}): CompletedOutputDto {
  return {
    passId: 'pass-1',
    path: '/out/a_normalized.wav',
    fingerprint: OUTPUT_FP,
    sourceFingerprint: SOURCE_FP,
    targetLufs: -14,
    ceilingDbtp: -1,
    mode: 'PreserveDynamics',
    ...overrides,
  };
}

function plan(overrides: Partial<ProcessingPlan> = {}): ProcessingPlan {
  return {
    sourceFileId: 'file_a.wav',
    targetLufs: -14,
    truePeakCeilingDbtp: -1,
    mode: 'PreserveDynamics',
    requestedGainDb: 2,
    gainAchievableWithoutLimitingDb: 2,
    appliedGainDb: 2,
    shortfallDb: 0,
    selectedPath: 'PcmRewrite',
    reEncodingRequired: false,
    destinationPath: '/out/a_normalized.wav',
    predictedOutputTruePeakDbtp: -1.5,
    warnings: [],
    neutralizeReplaygain: false,
    allowFrameGain: false,
    ...overrides,
  };
}

/** Source and output previews of the given durations, by requested path. */
function answer(sourceSeconds: number, outputSeconds = sourceSeconds) {
  fake.handlers.get_waveform = (args) =>
    args.path === '/music/a.wav' ? previewLasting(sourceSeconds, 0.5) : previewLasting(outputSeconds, 0.8, { fingerprint: OUTPUT_FP });
}

const windowText = () => document.querySelector('.waveform-window')?.textContent;
const button = (name: string) => screen.getByRole('button', { name });

function openDialog(item: TrackItem) {
  const onClose = vi.fn();
  const view = render(<WaveformComparisonDialog track={item} onClose={onClose} />);
  return { ...view, onClose };
}

beforeEach(() => {
  fake.calls.length = 0;
  fake.handlers = {};
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    () => createRecordingContext() as unknown as RenderingContext,
  );
});

describe('WaveformComparisonDialog in the desktop shell', () => {
  it('asks for the source, then the output under the same request id, and cancels that id on closing', async () => {
    answer(300);
    const view = openDialog(track('/music/a.wav', { completedOutput: output() }));
    expect(await screen.findByRole('img', { name: /^Processed output: decoded sample envelope, 300\.000 seconds/ })).toBeInTheDocument();
    const [first, second] = fake.callsOf('get_waveform');
    expect(first).toMatchObject({ path: '/music/a.wav', fingerprint: SOURCE_FP });
    expect(second).toEqual({ path: '/out/a_normalized.wav', fingerprint: OUTPUT_FP, requestId: first.requestId });
    expect(screen.getAllByText('Decoded duration: 300.000 s · Envelope bin: 100.0 ms')).toHaveLength(2);
    view.unmount();
    await settle();
    expect(fake.callsOf('cancel_waveform')).toEqual([{ requestId: first.requestId }]);
  });

  it('zooms and pans the shared window: zoom 4 at the end shows 03:45-05:00, "Earlier" 03:00-04:15', async () => {
    answer(300);
    openDialog(track('/music/a.wav'));
    await screen.findByRole('img', { name: /^Original/ });
    expect(windowText()).toBe('00:00.000 – 05:00.000');
    expect(button('Earlier')).toBeDisabled();
    expect(button('Later')).toBeDisabled();
    await userEvent.click(button('4x'));
    for (let i = 0; i < 5; i += 1) await userEvent.click(button('Later'));
    expect(windowText()).toBe('03:45.000 – 05:00.000');
    expect(button('Later')).toBeDisabled();
    await userEvent.click(button('Earlier'));
    expect(windowText()).toBe('03:00.000 – 04:15.000');
    await userEvent.click(button('Zoom in'));
    await userEvent.click(button('Zoom in'));
    expect(button('Zoom in')).toBeDisabled();
    expect(button('8x')).toHaveAttribute('aria-pressed', 'true');
    await userEvent.click(button('Fit track'));
    expect(windowText()).toBe('00:00.000 – 05:00.000');
    expect(button('Zoom out')).toBeDisabled();
  });

  it('moves the pan with the arrow keys even at zoom 1, where the window stays whole', async () => {
    answer(300);
    openDialog(track('/music/a.wav'));
    await screen.findByRole('img', { name: /^Original/ });
    fireEvent.keyDown(document.body, { key: 'ArrowRight' });
    expect(windowText()).toBe('00:00.000 – 05:00.000');
    fireEvent.keyDown(document.body, { key: '+' });
    expect(windowText()).toBe('00:15.000 – 02:45.000');
    fireEvent.keyDown(document.body, { key: '-' });
    fireEvent.keyDown(document.body, { key: '-' });
    expect(button('Zoom out')).toBeDisabled();
  });

  it('zooms with Ctrl+wheel on a non-passive listener and pans with a sideways wheel', async () => {
    answer(300);
    openDialog(track('/music/a.wav'));
    await screen.findByRole('img', { name: /^Original/ });
    const panel = screen.getByRole('dialog', { name: 'Waveform comparison' });
    const zoomWheel = new WheelEvent('wheel', { deltaY: -100, ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void panel.dispatchEvent(zoomWheel));
    expect(zoomWheel.defaultPrevented).toBe(true);
    expect(button('2x')).toHaveAttribute('aria-pressed', 'true');
    act(() => void panel.dispatchEvent(new WheelEvent('wheel', { deltaX: 500, bubbles: true, cancelable: true })));
    expect(windowText()).toBe('01:15.000 – 03:45.000');
  });

  it('notes differing durations and spans the longer one', async () => {
    answer(300, 300.01);
    openDialog(track('/music/a.wav', { completedOutput: output() }));
    expect(
      await screen.findByText('Decoded duration: 300.010 s · Envelope bin: 100.0 ms · Source and output durations differ; no stretching or trimming applied.'),
    ).toBeInTheDocument();
    expect(windowText()).toBe('00:00.000 – 05:00.010');
  });

  it('reads both bin peaks at the inspected time', async () => {
    answer(300);
    openDialog(track('/music/a.wav', { completedOutput: output() }));
    await screen.findByRole('img', { name: /^Processed output/ });
    fireEvent.change(screen.getByRole('slider', { name: 'Waveform inspection time' }), { target: { value: '75' } });
    expect(screen.getByText('Cursor: 01:15.000')).toBeInTheDocument();
    expect(screen.getByText('Source bin sample peak: -6.0 dBFS')).toBeInTheDocument();
    expect(screen.getByText('Output bin sample peak: -1.9 dBFS')).toBeInTheDocument();
    expect(screen.getByRole('slider')).toHaveAttribute('aria-valuetext', '01:15.000');
  });

  it.each([
    { reply: 'another fingerprint', malformed: { fingerprint: 'b'.repeat(64) } },
    { reply: 'schema version 2', malformed: { schemaVersion: 2 } },
    { reply: 'bins that are no list', malformed: { bins: 5 as never } },
    { reply: 'no bins', malformed: { bins: [] } },
  ])('shows the strip text for a source reply with $reply and does not ask for the output', async ({ malformed }) => {
    fake.handlers.get_waveform = () => previewOf([[[-0.5, 0.5]]], malformed);
    openDialog(track('/music/a.wav', { completedOutput: output() }));
    expect(await screen.findByRole('alert')).toHaveTextContent(INVALID_PREVIEW_TEXT);
    expect(screen.queryByRole('img', { name: /^Original/ })).not.toBeInTheDocument();
    expect(fake.callsOf('get_waveform')).toHaveLength(1);
  });

  it('shows an invalid output reply as an output failure', async () => {
    fake.handlers.get_waveform = (args) =>
      args.path === '/music/a.wav' ? previewLasting(3) : previewLasting(3, 0.5, { fingerprint: SOURCE_FP });
    openDialog(track('/music/a.wav', { completedOutput: output() }));
    expect(await screen.findByRole('alert')).toHaveTextContent(`Output preview unavailable: ${INVALID_PREVIEW_MESSAGE}`);
    expect(screen.getByRole('img', { name: /^Original/ })).toBeInTheDocument();
  });

  it('shows a source failure and does not ask for the output', async () => {
    fake.handlers.get_waveform = () => {
      throw 'File changed; re-import or reprocess before previewing';
    };
    openDialog(track('/music/a.wav', { completedOutput: output() }));
    expect(await screen.findByRole('alert')).toHaveTextContent('File changed; re-import or reprocess before previewing');
    expect(fake.callsOf('get_waveform')).toHaveLength(1);
    expect(screen.queryByText('Reading audio locally…')).not.toBeInTheDocument();
  });

  it('shows an output failure after the source lane', async () => {
    fake.handlers.get_waveform = (args) => {
      if (args.path === '/music/a.wav') return previewLasting(3);
      throw 'Media I/O error: cannot open';
    };
    openDialog(track('/music/a.wav', { completedOutput: output() }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Output preview unavailable: Media I/O error: cannot open');
    expect(screen.getByRole('img', { name: /^Original/ })).toBeInTheDocument();
  });

  it('says "Reading audio locally…" while loading and marks the panel busy', async () => {
    fake.handlers.get_waveform = () => deferred<never>().promise;
    openDialog(track('/music/a.wav'));
    await settle();
    expect(screen.getByRole('status')).toHaveTextContent('Reading audio locally…');
    expect(screen.getByRole('dialog')).toHaveClass('waveform-panel', 'ai-loading-container', 'is-active');
  });

  it.each([
    // case, output change, stale
    ['same settings', {}, false],
    ['other target', { targetLufs: -12 }, true],
    ['other ceiling', { ceilingDbtp: -2 }, true],
    ['other mode', { mode: 'MatchTarget' as const }, true],
    ['other path', { path: '/out/old.wav' }, true],
  ])('marks an output made with %s', async (_case, change, stale) => {
    answer(3);
    openDialog(track('/music/a.wav', { completedOutput: output(change), plan: plan() }));
    await screen.findByRole('img', { name: /^Original/ });
    expect(screen.queryByText('This output belongs to previous processing settings.') !== null).toBe(stale);
  });

  it('shows the pass, the figures, the fingerprint warning and the verification warnings', async () => {
    answer(3);
    const verification = {
      outputIntegratedLufs: -14.02,
      outputRepresentativeDjLufs: -13.9,
      outputTruePeakDbtp: -1.1,
      warnings: ['Output is 0.02 dB quieter than the target'],
    } as TrackItem['verification'];
    openDialog(
      track('/music/a.wav', {
        analysis: analysis(),
        verification,
        completedOutput: output({ sourceFingerprint: 'd'.repeat(64), ceilingDbtp: -0.5 }),
      }),
    );
    expect(await screen.findByText('Output pass: PreserveDynamics, target -14 LUFS, ceiling -0.5 dBTP.')).toBeInTheDocument();
    expect(screen.getByText('Integrated -16.00 LUFS · DJ representative -14.00 LUFS · true peak -0.50 dBTP')).toBeInTheDocument();
    expect(screen.getByText('Integrated -14.02 LUFS · DJ representative -13.90 LUFS · true peak -1.10 dBTP')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent(
      'This output was produced from a different source fingerprint. These lanes are not a verified before/after pair.',
    );
    expect(screen.getByText('Output is 0.02 dB quieter than the target')).toBeInTheDocument();
  });

  it('says there is no output yet', async () => {
    answer(3);
    openDialog(track('/music/a.wav'));
    expect(await screen.findByText('No processed output yet. Process this track to compare actual audio.')).toBeInTheDocument();
  });

  it('focuses "Close", keeps Tab inside, closes on Escape and gives the focus back', async () => {
    answer(3);
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const { onClose, unmount } = openDialog(track('/music/a.wav'));
    await screen.findByRole('img', { name: /^Original/ });
    expect(button('Close')).toHaveFocus();
    await userEvent.tab({ shift: true });
    expect(button('Fit track')).toHaveFocus();
    await userEvent.tab();
    expect(button('Close')).toHaveFocus();
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    act(() => void document.body.dispatchEvent(escape));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(escape.defaultPrevented).toBe(true);
    unmount();
    expect(opener).toHaveFocus();
    opener.remove();
  });
});

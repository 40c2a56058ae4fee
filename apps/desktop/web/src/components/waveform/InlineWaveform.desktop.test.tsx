import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../../test/fakeShell');
  return installFakeShell();
});

import type { CompletedOutputDto } from '../../bridge/types';
import { deferred, settle } from '../../test/deferred';
import { createRecordingContext } from '../../test/recordingContext';
import { track } from '../../test/records';
import { previewOf } from '../../test/waveforms';
import type { TrackItem } from '../../model/trackItem';
import { InlineWaveform } from './InlineWaveform';

const SOURCE_FP = 'a'.repeat(64);
const OUTPUT_FP = 'c'.repeat(64);
const INVALID = 'Error: Waveform identity or audio data is invalid. Re-import this track.';

function output(overrides: Partial<CompletedOutputDto> = {}): CompletedOutputDto {
  return {
    passId: 'pass-1',
    path: '/out/a_normalized.wav',
    fingerprint: OUTPUT_FP,
    sourceFingerprint: SOURCE_FP,
    targetLufs: -14,
    ceilingDbtp: -0.5,
    mode: 'PreserveDynamics',
    ...overrides,
  };
}

/** Answers each preview request with a two-bin mono preview of the fingerprint asked for. */
function answerPreviews(level = 0.5) {
  fake.handlers.get_waveform = (args) => previewOf([[[-level, level]], [[-0.1, 0.1]]], { fingerprint: String(args.fingerprint) });
}

const requestIds = (name: string) => fake.callsOf(name).map((args) => args.requestId);

function renderStrip(item: TrackItem, suspended = false) {
  const onExpand = vi.fn();
  const view = render(<InlineWaveform track={item} suspended={suspended} onExpand={onExpand} />);
  return { ...view, onExpand };
}

beforeEach(() => {
  fake.calls.length = 0;
  fake.handlers = {};
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    () => createRecordingContext() as unknown as RenderingContext,
  );
});

describe('InlineWaveform in the desktop shell', () => {
  it('asks for the source preview and shows its lane and caption', async () => {
    answerPreviews();
    renderStrip(track('/music/a.wav'));
    expect(await screen.findByRole('img', { name: /^Original a\.wav: decoded sample envelope, 0\.200 seconds\. Mono channel\./ })).toBeInTheDocument();
    expect(fake.callsOf('get_waveform')).toEqual([{ path: '/music/a.wav', fingerprint: SOURCE_FP, requestId: expect.any(String) }]);
    expect(screen.getByText('0.20 s · Mono · ±1.00 amplitude · Overview envelope; audio unchanged')).toBeInTheDocument();
    expect(screen.getByRole('region', { name: 'Original audio waveform' })).toHaveAttribute('aria-busy', 'false');
  });

  it.each([
    // case, reply
    ['another fingerprint', previewOf([[[-0.5, 0.5]]], { fingerprint: 'b'.repeat(64) })],
    ['schema version 2', previewOf([[[-0.5, 0.5]]], { schemaVersion: 2 })],
    ['no bins', previewOf([], { channels: 1 })],
    ['no frames', previewOf([[[-0.5, 0.5]]], { decodedFrames: 0 })],
  ])('shows the invalid-data message for a reply with %s', async (_case, reply) => {
    fake.handlers.get_waveform = () => reply;
    renderStrip(track('/music/a.wav'));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent(INVALID);
    expect(within(alert).getByRole('button', { name: 'Retry waveform' })).toBeInTheDocument();
    expect(screen.queryByRole('img')).not.toBeInTheDocument();
  });

  it('shows a back-end error verbatim and asks again on "Retry waveform"', async () => {
    fake.handlers.get_waveform = () => {
      throw 'File changed; re-import or reprocess before previewing';
    };
    renderStrip(track('/music/a.wav'));
    expect(await screen.findByRole('alert')).toHaveTextContent(/^File changed; re-import or reprocess before previewing Retry waveform$/);
    answerPreviews();
    await userEvent.click(screen.getByRole('button', { name: 'Retry waveform' }));
    expect(await screen.findByRole('img')).toBeInTheDocument();
    expect(fake.callsOf('get_waveform')).toHaveLength(2);
  });

  it('cancels each run by its request id when the track changes and when the strip goes away', async () => {
    fake.handlers.get_waveform = () => deferred<never>().promise;
    const view = renderStrip(track('/music/a.wav'));
    await settle();
    view.rerender(<InlineWaveform track={track('/music/b.wav')} suspended={false} onExpand={() => undefined} />);
    await settle();
    view.unmount();
    await settle();
    const asked = requestIds('get_waveform');
    expect(asked).toHaveLength(2);
    expect(new Set(asked).size).toBe(2);
    expect(requestIds('cancel_waveform')).toEqual(asked);
  });

  it('drops a late answer for a track it no longer shows', async () => {
    const first = deferred<unknown>();
    fake.handlers.get_waveform = () => first.promise;
    const view = renderStrip(track('/music/a.wav'));
    await settle();
    fake.handlers.get_waveform = () => deferred<never>().promise;
    view.rerender(<InlineWaveform track={track('/music/b.wav')} suspended={false} onExpand={() => undefined} />);
    await act(async () => first.resolve(previewOf([[[-0.5, 0.5]]])));
    expect(screen.queryByRole('img')).not.toBeInTheDocument();
    expect(screen.getByText('Reading waveform locally…', { selector: '.waveform-pending' })).toBeInTheDocument();
  });

  it('pauses while suspended: the running request is cancelled and asked again on resuming', async () => {
    fake.handlers.get_waveform = () => deferred<never>().promise;
    const item = track('/music/a.wav');
    const view = renderStrip(item);
    await settle();
    view.rerender(<InlineWaveform track={item} suspended onExpand={() => undefined} />);
    await settle();
    expect(requestIds('cancel_waveform')).toEqual(requestIds('get_waveform'));
    expect(screen.getAllByText('Preview decoding paused while processing or comparing.')).not.toHaveLength(0);
    view.rerender(<InlineWaveform track={item} suspended={false} onExpand={() => undefined} />);
    await settle();
    expect(fake.callsOf('get_waveform')).toHaveLength(2);
  });

  it.each([
    // stage, requests made, status
    ['Analyzing', 0, 'Waveform will load after analysis.'],
    ['Queued', 0, 'Waveform will load after analysis.'],
  ] as const)('waits while the track is %s', async (stage, requests, status) => {
    answerPreviews();
    renderStrip(track('/music/a.wav', { stage }));
    await settle();
    expect(fake.callsOf('get_waveform')).toHaveLength(requests);
    expect(screen.getByText(status, { selector: '.inline-waveform-caption' })).toBeInTheDocument();
  });

  it('keeps "After" disabled without an output and invites processing', async () => {
    fake.handlers.get_waveform = () => {
      throw 'Preview cancelled';
    };
    renderStrip(track('/music/a.wav'));
    expect(screen.getByRole('button', { name: 'After' })).toBeDisabled();
    expect(await screen.findByText('Process this track to unlock its actual After preview.')).toBeInTheDocument();
  });

  it('shows the output pass without an output preview', async () => {
    fake.handlers.get_waveform = () => {
      throw 'No decoded samples available';
    };
    renderStrip(track('/music/a.wav', { completedOutput: output() }));
    expect(await screen.findByText('Output pass: PreserveDynamics · target -14 LUFS · ceiling -0.5 dBTP.')).toBeInTheDocument();
  });

  it('shows the output on "After" and keeps the amplitude fit with the pair it was set on', async () => {
    answerPreviews(0.25);
    renderStrip(track('/music/a.wav', { completedOutput: output() }));
    await screen.findByRole('img', { name: /^Original a\.wav/ });
    await userEvent.click(screen.getByRole('button', { name: 'Fit amplitude' }));
    expect(screen.getByRole('button', { name: 'Reset amplitude' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText(/±0\.25 amplitude \(display zoom\)/)).toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: 'After' }));
    expect(await screen.findByRole('img', { name: /^Processed a_normalized\.wav/ })).toBeInTheDocument();
    expect(screen.getByRole('region', { name: 'Processed audio waveform' })).toBeInTheDocument();
    expect(screen.getByText('After · Processed output')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Fit amplitude' })).toHaveAttribute('aria-pressed', 'false');
    expect(screen.getByText(/±1\.00 amplitude · Overview envelope; actual output file$/)).toBeInTheDocument();
    expect(fake.callsOf('get_waveform').at(-1)).toMatchObject({ path: '/out/a_normalized.wav', fingerprint: OUTPUT_FP });

    await userEvent.click(screen.getByRole('button', { name: 'Before' }));
    expect(await screen.findByRole('button', { name: 'Reset amplitude' })).toBeInTheDocument();
  });

  it('warns instead of drawing an output made from another source', async () => {
    answerPreviews();
    renderStrip(track('/music/a.wav', { completedOutput: output({ sourceFingerprint: 'd'.repeat(64) }) }));
    await userEvent.click(screen.getByRole('button', { name: 'After' }));
    expect(screen.getByRole('alert')).toHaveTextContent('This output belongs to a different source fingerprint; this pair is not verified.');
    expect(screen.queryByRole('img')).not.toBeInTheDocument();
  });

  it('raises onExpand from "Expand comparison"', async () => {
    answerPreviews();
    const { onExpand } = renderStrip(track('/music/a.wav'));
    await userEvent.click(screen.getByRole('button', { name: 'Expand comparison' }));
    expect(onExpand).toHaveBeenCalledTimes(1);
  });
});

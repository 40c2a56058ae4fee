import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../test/fakeShell');
  return installFakeShell();
});

// The other views are doubles; the waveform strip and dialog are the real ones.
vi.mock('./slots', async (importOriginal) => {
  const real = await importOriginal<typeof import('./slots')>();
  return {
    ...real,
    ...(await import('../test/slotDoubles')),
    ...(await import('../test/workflowDoubles')),
    InlineWaveformSlot: real.InlineWaveformSlot,
    WaveformComparisonSlot: real.WaveformComparisonSlot,
  };
});

import { STORAGE_KEYS } from '../bridge/storage';
import type { OutputVerification, ProcessingPlan } from '../bridge/types';
import { deferred, settle } from '../test/deferred';
import { createRecordingContext } from '../test/recordingContext';
import { analysis, track } from '../test/records';
import { previewOf } from '../test/waveforms';
import { App } from './App';
import type { TrackItem } from '../model/trackItem';

const PAUSED = 'Preview decoding paused while processing or comparing.';
const caption = () => document.querySelector('.inline-waveform-caption')?.textContent;

beforeEach(() => {
  fake.calls.length = 0;
  fake.listeners.length = 0;
  window.localStorage.setItem(STORAGE_KEYS.destinationDir, '/out');
  fake.handlers = {
    get_default_output_dir: () => '/home/dj/Music/Corvantis_Normalized',
    generate_processing_plan: () => ({ targetLufs: -12, destinationPath: '/out/a.wav' }),
    check_encoder_availability: () => ({ ffmpegAvailable: true, ffmpegPath: null, nativeFormats: [], ffmpegFormats: [] }),
    get_waveform: (args) => previewOf([[[-0.5, 0.5]]], { fingerprint: String(args.fingerprint) }),
  };
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    () => createRecordingContext() as unknown as RenderingContext,
  );
});

async function renderWithSession(tracks: TrackItem[]) {
  fake.handlers.get_saved_library_session = () => tracks;
  render(<App />);
  await screen.findByRole('img', { name: /^Original a\.wav/ });
}

const planned = () =>
  track('/a.wav', { analysis: analysis(), plan: { targetLufs: -12 } as ProcessingPlan, planRevision: 1, selected: true });

describe('the waveform views in the application', () => {
  it('pauses the strip during a batch: it keeps its lane and asks for nothing until the batch ends', async () => {
    const processed = deferred<OutputVerification>();
    fake.handlers.start_processing_track = () => processed.promise;
    await renderWithSession([planned()]);
    const asked = fake.callsOf('get_waveform').length;

    fireEvent.click(screen.getByRole('button', { name: 'Process' }));
    await waitFor(() => expect(fake.callsOf('start_processing_track')).toHaveLength(1));
    expect(caption()).toBe(PAUSED);
    expect(screen.getByRole('img', { name: /^Original a\.wav/ })).toBeInTheDocument();
    await settle();
    expect(fake.callsOf('get_waveform')).toHaveLength(asked);
    expect(fake.callsOf('cancel_waveform').map((args) => args.requestId)).toEqual(
      fake.callsOf('get_waveform').map((args) => args.requestId),
    );

    processed.resolve({ verificationStatus: 'Passed', outputFingerprint: 'c'.repeat(64), sourceFingerprint: 'a'.repeat(64) } as OutputVerification);
    await waitFor(() => expect(caption()).not.toBe(PAUSED));
    await waitFor(() => expect(fake.callsOf('get_waveform').length).toBeGreaterThan(asked));
  });

  it('opens the comparison from the strip, pauses the strip meanwhile and resumes it after Escape', async () => {
    await renderWithSession([track('/a.wav', { analysis: analysis() })]);
    const expand = screen.getByRole('button', { name: 'Expand comparison' });
    expand.focus();
    fireEvent.click(expand);

    const dialog = await screen.findByRole('dialog', { name: 'Waveform comparison' });
    expect(screen.getByRole('button', { name: 'Close' })).toHaveFocus();
    expect(caption()).toBe(PAUSED);
    await waitFor(() => expect(fake.callsOf('get_waveform')).toHaveLength(2));
    expect(fake.callsOf('cancel_waveform')[0]).toEqual({ requestId: fake.callsOf('get_waveform')[0].requestId });

    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(expand).toHaveFocus();
    await waitFor(() => expect(fake.callsOf('get_waveform')).toHaveLength(3));
    await waitFor(() => expect(caption()).toMatch(/^0\.10 s · Mono/));
  });
});

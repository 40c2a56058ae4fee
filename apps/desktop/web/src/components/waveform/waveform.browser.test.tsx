import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CompletedOutputDto } from '../../bridge/types';
import { createRecordingContext } from '../../test/recordingContext';
import { track } from '../../test/records';
import { InlineWaveform } from './InlineWaveform';
import { WaveformComparisonDialog } from './WaveformComparisonDialog';

const DEMO = '/app/tests/fixtures/dynamic_dance_model.wav';

function output(path: string): CompletedOutputDto {
  return {
    passId: 'pass-1',
    path,
    fingerprint: 'demo_out',
    sourceFingerprint: 'a'.repeat(64),
    targetLufs: -14,
    ceilingDbtp: -1,
    mode: 'PreserveDynamics',
  };
}

beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    () => createRecordingContext() as unknown as RenderingContext,
  );
});

afterEach(() => {
  delete window.__CORVANTIS_DEMO_WAVEFORMS__;
});

describe('waveforms in the browser simulation', () => {
  it('opens the demo comparison with the cursor at 01:15.000 and both read-outs', () => {
    window.__CORVANTIS_DEMO_WAVEFORMS__ = true;
    render(<WaveformComparisonDialog track={track(DEMO, { completedOutput: output('/out/dynamic_dance_model_normalized.wav') })} onClose={() => undefined} />);
    expect(screen.getByText('Cursor: 01:15.000')).toBeInTheDocument();
    expect(screen.getByText(/^Source bin sample peak: -\d+\.\d dBFS$/)).toBeInTheDocument();
    expect(screen.getByText(/^Output bin sample peak: -\d+\.\d dBFS$/)).toBeInTheDocument();
    expect(screen.getAllByText('Decoded duration: 342.500 s · Envelope bin: 46.4 ms')).toHaveLength(2);
  });

  it.each([
    // case, demo flag, path, message
    ['without the demo flag', false, DEMO],
    ['for a path that is not a demo file', true, '/music/a.wav'],
  ])('explains that real previews need the desktop app %s', (_case, flag, path) => {
    if (flag) window.__CORVANTIS_DEMO_WAVEFORMS__ = true;
    render(<WaveformComparisonDialog track={track(path)} onClose={() => undefined} />);
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Waveform preview requires the native desktop app. Browser demo audio is simulated.',
    );
    expect(screen.getByRole('button', { name: '2x' })).toBeDisabled();
  });

  it('shows the demo output on "After"', async () => {
    window.__CORVANTIS_DEMO_WAVEFORMS__ = true;
    render(<InlineWaveform track={track(DEMO, { completedOutput: output('/out/processed/dynamic_dance_model.wav') })} suspended={false} onExpand={() => undefined} />);
    await userEvent.click(screen.getByRole('button', { name: 'After' }));
    expect(screen.getByRole('img', { name: /^Processed dynamic_dance_model\.wav: decoded sample envelope, 342\.500 seconds\. Left and Right/ })).toBeInTheDocument();
    expect(screen.getByText(/^342\.50 s · Stereo: L \/ R · ±1\.00 amplitude · Overview envelope; actual output file$/)).toBeInTheDocument();
  });

  it('asks for the desktop app for a file that is not a demo', () => {
    render(<InlineWaveform track={track('/music/a.wav')} suspended={false} onExpand={() => undefined} />);
    expect(screen.getByText('Native desktop required for real waveforms. Browser measurements are simulated.')).toBeInTheDocument();
  });
});

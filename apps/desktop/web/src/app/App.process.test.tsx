import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../test/fakeShell');
  return installFakeShell();
});

// The control bar is the real one; the other views are doubles.
vi.mock('./slots', async (importOriginal) => {
  const real = await importOriginal<typeof import('./slots')>();
  return { ...real, ...(await import('../test/guardDoubles')), ControlBarSlot: real.ControlBarSlot };
});

import { STORAGE_KEYS } from '../bridge/storage';
import type { ProcessingPlan, SourceFile } from '../bridge/types';
import { analysis, track } from '../test/records';
import { App } from './App';

const planFor = (args: Record<string, unknown>): ProcessingPlan =>
  ({
    targetLufs: args.targetLufs,
    truePeakCeilingDbtp: args.ceilingDbtp,
    mode: args.mode,
    destinationPath: `${String(args.destinationDir)}/${(args.sourceFile as SourceFile).fileName}`,
  }) as ProcessingPlan;

beforeEach(() => {
  fake.calls.length = 0;
  fake.listeners.length = 0;
  window.localStorage.setItem(STORAGE_KEYS.destinationDir, '/out');
  fake.handlers = {
    get_default_output_dir: () => '/home/dj/Music/Corvantis_Normalized',
    check_encoder_availability: () => ({ ffmpegAvailable: true, ffmpegPath: null, nativeFormats: [], ffmpegFormats: [] }),
    generate_processing_plan: planFor,
    start_processing_track: () => ({ verificationStatus: 'Passed', outputFingerprint: 'o', sourceFingerprint: 'a' }),
  };
});

const processButton = () => screen.getByRole('button', { name: /^Process \d+ tracks$/ });
const planned = (path: string) =>
  track(path, {
    analysis: analysis(),
    plan: planFor({ targetLufs: -12, ceilingDbtp: -1, mode: 'PreserveDynamics', destinationDir: '/out', sourceFile: { fileName: path.slice(1) } }),
    planRevision: 1,
    selected: true,
  });

describe('"Process (N)" counts what the batch will process', () => {
  it('after a batch: none until a setting re-plans the processed tracks, which the next batch processes', async () => {
    fake.handlers.get_saved_library_session = () => [planned('/a.wav'), planned('/b.wav')];
    render(<App />);
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (2)'));
    fireEvent.click(processButton());
    await waitFor(() => expect(screen.getByLabelText('Recent activity')).toHaveTextContent('Last batch finished'));

    await waitFor(() => expect(processButton()).toHaveTextContent('Process (0)'));
    expect(processButton()).toBeDisabled();
    expect(processButton()).toHaveAccessibleDescription('Already processed at these settings');

    fireEvent.click(screen.getByRole('button', { name: '-9.0' }));
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (2)'));
    expect(processButton()).toBeEnabled();
    fireEvent.click(processButton());
    await waitFor(() => expect(fake.callsOf('end_job_session')).toHaveLength(2));
    expect(fake.callsOf('start_processing_track').map((args) => [args.sourcePath, (args.plan as ProcessingPlan).targetLufs])).toEqual([
      ['/a.wav', -12],
      ['/b.wav', -12],
      ['/a.wav', -9],
      ['/b.wav', -9],
    ]);
  });

  it('says why when nothing would be processed, also when Ctrl+Enter asks', async () => {
    fake.handlers.get_saved_library_session = () => [
      track('/c.wav', { analysis: analysis(), stage: 'Cancelled', error: 'Processing cancelled by user', selected: true }),
    ];
    render(<App />);
    await waitFor(() => expect(processButton()).toHaveTextContent('Process (0)'));
    expect(processButton()).toBeDisabled();
    expect(screen.getByText('Cancelled tracks wait for Retry in Audit')).toBeVisible();

    fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent('Cancelled tracks wait for Retry in Audit'));
    expect(fake.callsOf('start_job_session')).toEqual([]);
  });
});

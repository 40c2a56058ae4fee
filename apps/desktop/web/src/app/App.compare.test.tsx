import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../test/fakeShell');
  return installFakeShell();
});

// The inspector and the waveform views are the real ones; the table is a double.
vi.mock('./slots', async (importOriginal) => {
  const real = await importOriginal<typeof import('./slots')>();
  return {
    ...real,
    ...(await import('../test/slotDoubles')),
    TrackInspectorSlot: real.TrackInspectorSlot,
    InlineWaveformSlot: real.InlineWaveformSlot,
    WaveformComparisonSlot: real.WaveformComparisonSlot,
  };
});

import { STORAGE_KEYS } from '../bridge/storage';
import { DRAG_DROP_EVENT } from '../bridge/shell/protocol';
import { createRecordingContext } from '../test/recordingContext';
import { analysis, sourceFile, track } from '../test/records';
import { previewOf } from '../test/waveforms';
import { App } from './App';
import type { TrackItem } from '../model/trackItem';

beforeEach(() => {
  fake.calls.length = 0;
  fake.listeners.length = 0;
  window.localStorage.setItem(STORAGE_KEYS.destinationDir, '/out');
  fake.handlers = {
    get_default_output_dir: () => '/out',
    check_encoder_availability: () => ({ ffmpegAvailable: true, ffmpegPath: null, nativeFormats: [], ffmpegFormats: [] }),
    get_waveform: (args) => previewOf([[[-0.5, 0.5]]], { fingerprint: String(args.fingerprint) }),
    discover_files_stream: (args) => ({ succeeded: (args.paths as string[]).map((path) => sourceFile(path)), failures: [] }),
    analyze_track: () => new Promise(() => undefined),
  };
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    () => createRecordingContext() as unknown as RenderingContext,
  );
});

/** A track the back end could not read: no fingerprint, no channels, so no waveform. */
const unreadable = (path: string): TrackItem =>
  track(path, { source: { ...sourceFile(path), fingerprint: '', channels: 0 }, stage: 'Failed', error: 'x' });

async function renderWithSession(tracks: TrackItem[]) {
  fake.handlers.get_saved_library_session = () => tracks;
  render(<App />);
  await screen.findByText(new RegExp(`^${tracks[0].id} `));
}

const inspect = (id: string) => {
  fireEvent.click(screen.getByRole('button', { name: `Inspect ${id}` }));
  return screen.getByRole('complementary', { name: 'Track details inspector' });
};

describe('"Compare waveforms" in the inspector', () => {
  it('compares the inspected track, and is disabled for one without a waveform instead of comparing another', async () => {
    await renderWithSession([track('/a.wav', { analysis: analysis() }), unreadable('/broken.wav')]);
    const compare = within(inspect('/broken.wav')).getByRole('button', { name: 'Compare waveforms' });
    expect(compare).toBeDisabled();
    expect(compare).toHaveAttribute('title', 'This track has no waveform to compare yet');
    fireEvent.click(compare);
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(within(inspect('/a.wav')).getByRole('button', { name: 'Compare waveforms' }));
    const dialog = await screen.findByRole('dialog', { name: 'Waveform comparison' });
    expect(dialog).toHaveTextContent('a.wav · Actual decoded audio');
    await waitFor(() => expect(fake.callsOf('get_waveform')[1]).toMatchObject({ path: '/a.wav' }));
  });

  it('does not open a comparison by itself when a track with a waveform arrives later', async () => {
    await renderWithSession([unreadable('/broken.wav')]);
    fireEvent.click(within(inspect('/broken.wav')).getByRole('button', { name: 'Compare waveforms' }));
    await waitFor(() => expect(fake.listeners.some((l) => l.event === DRAG_DROP_EVENT)).toBe(true));

    act(() => fake.emit(DRAG_DROP_EVENT, { paths: ['/in/new.wav'] }));
    await screen.findByRole('region', { name: 'Original audio waveform' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

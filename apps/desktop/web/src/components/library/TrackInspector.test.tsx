import { fireEvent, render, screen } from '@testing-library/react';
import type { TrackItem } from '../../model/trackItem';
import type { ProcessingPath } from '../../bridge/types';
import { plan, verification } from '../../test/libraryRecords';
import { analysis, sourceFile, track } from '../../test/records';
import { AudioMeter } from './AudioMeter';
import { TrackInspector } from './TrackInspector';

const fact = (label: string) => screen.getByText(label).nextElementSibling?.textContent;

describe('TrackInspector', () => {
  it('shows missing forms and no meter, plan or verification for a track never analysed', () => {
    render(<TrackInspector track={track('/m/a.wav', { stage: 'Queued' })} onClose={vi.fn()} />);
    expect(screen.queryByRole('meter')).toBeNull();
    expect(fact('Representative DJ Loudness:')).toBe('— LUFS');
    expect(fact('True Peak (4x Sinc):')).toBe('— dBTP');
    expect(screen.queryByText('Proposed Processing Plan')).toBeNull();
    expect(screen.queryByText('Independent Output Verification')).toBeNull();
  });

  it.each([
    // channels, label
    [1, 'Mono (1)'],
    [2, 'Stereo (2)'],
    [6, '6 channels'],
    // A source that was never read holds 0: no figure, not "0 channels".
    [0, '—'],
  ])('reads %d channels as %s', (channels, label) => {
    render(<TrackInspector track={track('/m/a.wav', { source: { ...sourceFile('/m/a.wav'), channels } })} onClose={vi.fn()} />);
    expect(fact('Channels:')).toBe(label);
  });

  it.each([
    // path, re-encoding, label
    ['LossyReencode', true, 'Yes (Lossy)'],
    ['LosslessReencode', true, 'Yes (Lossless)'],
    ['PcmRewrite', false, 'No (Bitstream/PCM)'],
  ] as const)('a %s plan reads %s', (selectedPath: ProcessingPath, reEncodingRequired, label) => {
    render(<TrackInspector track={track('/m/a.m4a', { plan: plan({ selectedPath, reEncodingRequired }) })} onClose={vi.fn()} />);
    expect(fact('Re-encoding Required:')).toBe(label);
  });

  it.each([
    // source fields, format line
    [{ container: 'mp3', codec: 'mp3', bitDepth: null, bitrateBps: 320_000 }, 'MP3 (mp3 • 320 kbps)'],
    [{ container: 'wav', codec: 'pcm_s24le', bitDepth: 24, bitrateBps: 2_116_800 }, 'WAV (pcm_s24le • 24-bit)'],
    [{ container: 'm4a', codec: 'aac', bitDepth: null, bitrateBps: null }, 'M4A (aac)'],
  ])('formats %j', (fields, line) => {
    render(<TrackInspector track={track('/m/a', { source: { ...sourceFile('/m/a'), ...fields } })} onClose={vi.fn()} />);
    expect(fact('Format:')).toBe(line);
  });

  it('shows the verdicts and verification rows of a processed track', () => {
    const processed: TrackItem = track('\\\\?\\C:\\Music\\a.wav', {
      analysis: analysis({ representativeDjLufs: -15 }),
      plan: plan({ targetLufs: -12, appliedGainDb: 3, shortfallDb: 0.5 }),
      verification: verification({ targetDifferenceDb: 0.12, outputTruePeakDbtp: -0.9, frameCountMatch: 'NotChecked' }),
      stage: 'Completed',
    });
    render(<TrackInspector track={processed} onClose={vi.fn()} />);
    expect(screen.getByText('✓ Target Compliant (-12.0 LUFS · Δ +0.12 LU)')).toHaveClass('badge-green');
    expect(screen.getByText('✖ Ceiling Exceeded (+0.10 dB)')).toHaveClass('badge-red');
    expect(fact('Frame Count:')).toBe('100 frames (Not Checked)');
    expect(screen.getByText('Capped by true-peak ceiling: 0.5 dB shortfall')).toBeInTheDocument();
    expect(screen.getByText('C:\\Music\\a.wav')).toHaveAttribute('title', 'C:\\Music\\a.wav');
    expect(screen.getByRole('meter')).toHaveAttribute('aria-valuetext', '-15.0 LUFS; target -12.0 LUFS');
  });

  it.each([
    // frame count check, what the frame count reads
    ['PassedWithWarnings', '4000 frames (Source damaged)'],
    ['Passed', '4000 frames (Matched)'],
  ] as const)('tells a source cut short, and reads a %s frame count of its output as %s', (frameCountMatch, text) => {
    const cut: TrackItem = track('/m/cut.flac', {
      analysis: analysis({ warnings: ['DECODE_ENDED_EARLY'] }),
      plan: plan(),
      verification: verification({ sampleDurationOutput: 4000, frameCountMatch }),
      stage: 'CompletedWithWarnings',
    });
    render(<TrackInspector track={cut} onClose={vi.fn()} />);
    expect(screen.getByText('Damaged source: its audio ends before the length the file states (it may be cut short)')).toHaveClass(
      'inspector-damage',
    );
    expect(fact('Frame Count:')).toBe(text);
  });

  it('tells nothing of damage for a sound source, whose unequal output reads as a discrepancy', () => {
    const sound: TrackItem = track('/m/a.wav', {
      analysis: analysis(),
      plan: plan(),
      verification: verification({ sampleDurationOutput: 4000, frameCountMatch: 'PassedWithWarnings' }),
      stage: 'CompletedWithWarnings',
    });
    render(<TrackInspector track={sound} onClose={vi.fn()} />);
    expect(screen.queryByText(/Damaged source/)).toBeNull();
    expect(fact('Frame Count:')).toBe('4000 frames (Discrepancy)');
  });

  it('takes focus, closes on Escape unless a modal is open, and gives focus back', () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const onClose = vi.fn();
    const { unmount } = render(<TrackInspector track={track('/m/a.wav')} onClose={onClose} />);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close Inspector' }));

    const modal = document.createElement('div');
    modal.setAttribute('aria-modal', 'true');
    document.body.append(modal);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    modal.remove();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);

    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});

describe('AudioMeter', () => {
  it.each([
    // value, fill scale, hold tick
    [-30, 'scaleX(0)', '0%'],
    [1, 'scaleX(1)', '99%'],
    [-12, 'scaleX(0.5)', '50%'],
    [-6, 'scaleX(0.75)', '75%'],
  ])('%d LUFS fills %s with the hold tick at %s', (value, fill, hold) => {
    const { container } = render(<AudioMeter label="Level" value={value} />);
    expect((container.querySelector('.audio-meter-fill') as HTMLElement).style.transform).toBe(fill);
    expect((container.querySelector('.peak-hold-tick') as HTMLElement).style.left).toBe(hold);
    expect(screen.getByRole('meter')).toHaveAttribute('aria-valuenow', String(Math.min(0, Math.max(-24, value))));
  });

  it('puts the default target tick at -14 and renders nothing without a value', () => {
    render(<TrackInspector track={track('/m/a.wav', { analysis: analysis() })} onClose={vi.fn()} />);
    expect(screen.getByTitle('Target: -14.0 LUFS')).toHaveStyle({ left: '42%' });
    const { container } = render(<AudioMeter label="Level" value={Number.NaN} />);
    expect(container).toBeEmptyDOMElement();
  });
});

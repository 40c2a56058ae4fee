import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { OutputVerification, TrackItemDto, TrackStage } from '../../bridge/types';
import { sourceFile } from '../../test/records';
import { AuditView } from './AuditView';

function dto(name: string, stage: TrackStage, verification?: Partial<OutputVerification>): TrackItemDto {
  return {
    id: `/m/${name}`,
    source: sourceFile(`/m/${name}`),
    stage,
    selected: true,
    verification: verification ? ({ warnings: [], ...verification } as OutputVerification) : null,
  };
}

const card = (caption: string) => screen.getByText(caption).closest('.results-summary-card') as HTMLElement;
const figure = (caption: string) => card(caption).querySelector('.results-figure') as HTMLElement;

describe('AuditView', () => {
  it.each([
    {
      what: '2 failed and 1 cancelled',
      stages: ['Failed', 'Failed', 'Cancelled'] as TrackStage[],
      count: '3',
      tone: 'tone-red',
      note: '1 cancelled, 2 failed (source untouched)',
    },
    {
      what: '1 cancelled only',
      stages: ['Cancelled'] as TrackStage[],
      count: '1',
      tone: 'tone-muted',
      note: '1 cancelled, 0 failed (source untouched)',
    },
  ])('failures card with $what', ({ stages, count, tone, note }) => {
    render(<AuditView tracks={stages.map((stage, i) => dto(`t${i}.wav`, stage))} destinationDir="" />);
    const caption = 'Processing Failures / Cancelled';
    expect(figure(caption)).toHaveTextContent(count);
    expect(figure(caption)).toHaveClass(tone);
    expect(within(card(caption)).getByText(note)).toBeInTheDocument();
  });

  it('counts a track passed with warnings as verified and as a warning, and filters by outcome', () => {
    const tracks = [
      dto('warn.wav', 'Completed', { verificationStatus: 'PassedWithWarnings', warnings: ['capped'], actualProcessingMethod: 'PcmGain' }),
      dto('ok.wav', 'Completed', { verificationStatus: 'Passed', outputTruePeakDbtp: -1.234, truePeakCompliant: 'Passed' }),
      dto('bad.wav', 'Failed'),
    ];
    tracks[2].error = 'Decode failed';
    render(<AuditView tracks={tracks} destinationDir={'\\\\?\\D:\\Out'} />);
    expect(figure('Verified Compliant')).toHaveTextContent('2');
    expect(figure('Headroom Warnings')).toHaveTextContent('1');
    expect(figure('Destination Directory')).toHaveTextContent('D:\\Out');
    expect(screen.getByText('PcmGain • capped')).toBeInTheDocument();
    expect(screen.getByText('-1.23 dBTP')).toBeInTheDocument();
    const rows = () => screen.getAllByRole('row').slice(1).map((row) => row.getAttribute('data-track-id'));
    const pills = screen.getByRole('group', { name: 'Filter audit outcomes' });
    fireEvent.click(within(pills).getByRole('button', { name: 'Warnings (1)' }));
    expect(rows()).toEqual(['/m/warn.wav']);
    expect(within(pills).getByRole('button', { name: 'Warnings (1)' })).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(within(pills).getByRole('button', { name: 'Verified (2)' }));
    expect(rows()).toEqual(['/m/warn.wav', '/m/ok.wav']);
    fireEvent.click(within(pills).getByRole('button', { name: 'Failed (1)' }));
    expect(rows()).toEqual(['/m/bad.wav']);
    expect(screen.getByText('Decode failed')).toBeInTheDocument();
  });

  it('counts each track once, in the stage it is in now, whatever verification an earlier pass left on it', () => {
    const tracks = [
      dto('done.wav', 'Completed', { verificationStatus: 'Passed' }),
      dto('warned.wav', 'CompletedWithWarnings', { verificationStatus: 'PassedWithWarnings' }),
      dto('failed-after-pass.wav', 'Failed', { verificationStatus: 'Passed' }),
      dto('cancelled-after-warning.wav', 'Cancelled', { verificationStatus: 'PassedWithWarnings' }),
      dto('running-again.wav', 'Processing', { verificationStatus: 'Passed' }),
    ];
    render(<AuditView tracks={tracks} destinationDir="" onRetryFailed={() => undefined} />);
    const pills = screen.getByRole('group', { name: 'Filter audit outcomes' });
    const names = within(pills).getAllByRole('button').map((pill) => pill.textContent);
    expect(names).toEqual(['All (5)', 'Verified (2)', 'Warnings (1)', 'Failed (2)']);
    expect(figure('Verified Compliant')).toHaveTextContent('2');
    expect(figure('Headroom Warnings')).toHaveTextContent('1');
    expect(figure('Processing Failures / Cancelled')).toHaveTextContent('2');
  });

  it('retries every failed and cancelled track in list order without a retry-all handler', () => {
    const retry = vi.fn();
    const tracks = [dto('a.wav', 'Cancelled'), dto('b.wav', 'Completed'), dto('c.wav', 'Failed')];
    render(<AuditView tracks={tracks} destinationDir="/out" onRetryFailed={retry} />);
    fireEvent.click(screen.getByRole('button', { name: 'Retry All Failed (2)' }));
    expect(retry.mock.calls).toEqual([['/m/a.wav'], ['/m/c.wav']]);
    expect(screen.getAllByRole('button', { name: 'Retry' })).toHaveLength(2);
  });

  it('offers no retry without a handler and no export without tracks', () => {
    render(<AuditView tracks={[]} destinationDir="" />);
    expect(screen.queryByRole('button', { name: /Retry All/ })).toBeNull();
    expect(screen.queryByRole('columnheader', { name: 'Actions' })).toBeNull();
    for (const name of ['Export JSON Audit', 'Export CSV', 'Open Destination Folder']) {
      expect(screen.getByRole('button', { name })).toBeDisabled();
    }
    expect(figure('Destination Directory')).toHaveTextContent('—');
  });
});

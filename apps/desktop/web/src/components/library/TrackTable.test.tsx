import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import type { TrackItem } from '../../model/trackItem';
import { plan } from '../../test/libraryRecords';
import { analysis, track } from '../../test/records';
import { TrackTable } from './TrackTable';

/** The table under a root that applies its events the way the application root does. */
function Harness({ initial, onSelect }: { initial: TrackItem[]; onSelect?: (track: TrackItem) => void }) {
  const [tracks, setTracks] = useState(initial);
  const [inspected, setInspected] = useState<string | null>(null);
  return (
    <TrackTable
      tracks={tracks}
      onToggleSelect={(id) => setTracks((list) => list.map((t) => (t.id === id ? { ...t, selected: !t.selected } : t)))}
      onToggleSelectRange={(ids, selected) =>
        setTracks((list) => list.map((t) => (ids.includes(t.id) ? { ...t, selected } : t)))
      }
      onToggleSelectAll={() => undefined}
      allSelected={false}
      onSelectTrack={(t) => {
        setInspected(t.id);
        onSelect?.(t);
      }}
      selectedTrackId={inspected}
      onRemoveTrack={(id) => setTracks((list) => list.filter((t) => t.id !== id))}
      targetLufs={-12}
    />
  );
}

const checkbox = (name: string) => screen.getByRole('checkbox', { name: `Select ${name}` }) as HTMLInputElement;
const marks = (names: string[]) => names.map((name) => checkbox(name).checked);
const six = ['1', '2', '3', '4', '5', '6'].map((n) => track(`/m/t${n}.wav`));
const names = six.map((t) => t.source.fileName);

describe('TrackTable selection', () => {
  it('Shift-click on row 5 after a click on row 2 sets rows 2 to 5 to the opposite of row 5', () => {
    render(<Harness initial={six} />);
    fireEvent.click(checkbox('t2.wav'));
    expect(marks(names)).toEqual([false, true, false, false, false, false]);
    fireEvent.click(checkbox('t5.wav'), { shiftKey: true });
    expect(marks(names)).toEqual([false, true, true, true, true, false]);
  });

  it('a Shift-click without an anchor changes nothing and only sets the anchor', () => {
    render(<Harness initial={six} />);
    fireEvent.click(checkbox('t3.wav'), { shiftKey: true });
    expect(marks(names)).toEqual([false, false, false, false, false, false]);
    fireEvent.click(checkbox('t1.wav'), { shiftKey: true });
    expect(marks(names)).toEqual([true, true, true, false, false, false]);
  });

  it('ranges run over shown rows only: rows hidden by the search are not touched', () => {
    const list = six.map((t, i) => (i % 2 === 0 ? { ...t, source: { ...t.source, container: 'flac' } } : t));
    render(<Harness initial={list} />);
    fireEvent.change(screen.getByRole('searchbox', { name: 'Filter library tracks' }), { target: { value: 'flac' } });
    fireEvent.click(checkbox('t1.wav'));
    fireEvent.click(checkbox('t5.wav'), { shiftKey: true });
    fireEvent.change(screen.getByRole('searchbox', { name: 'Filter library tracks' }), { target: { value: '' } });
    expect(marks(names)).toEqual([true, false, true, false, true, false]);
  });

  it('a checkbox click does not inspect the row; a row click does', () => {
    const onSelect = vi.fn();
    render(<Harness initial={six} onSelect={onSelect} />);
    fireEvent.click(checkbox('t1.wav'));
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('t3.wav'));
    expect(onSelect).toHaveBeenCalledWith(expect.objectContaining({ id: '/m/t3.wav' }));
  });
});

describe('TrackTable keyboard', () => {
  it('arrow keys inspect and focus the next and previous shown rows; Space toggles the mark', () => {
    render(<Harness initial={six} />);
    const rows = screen.getAllByRole('row').slice(1);
    rows[0].focus();
    fireEvent.keyDown(rows[0], { key: 'ArrowDown' });
    expect(document.activeElement).toBe(rows[1]);
    expect(rows[1]).toHaveClass('track-row-inspected');
    fireEvent.keyDown(rows[1], { key: 'ArrowUp' });
    expect(document.activeElement).toBe(rows[0]);
    fireEvent.keyDown(rows[0], { key: 'ArrowUp' });
    expect(document.activeElement).toBe(rows[0]);
    fireEvent.keyDown(rows[0], { key: ' ' });
    expect(checkbox('t1.wav').checked).toBe(true);
  });
});

describe('TrackTable cells', () => {
  it('shows the measuring, planning and target-drift badges and the shortfall chip', () => {
    const completed = track('/m/done.wav', {
      stage: 'Completed',
      completedOutput: { passId: 'p', path: '/o', fingerprint: 'f', sourceFingerprint: 's', targetLufs: -14, ceilingDbtp: -1, mode: 'PreserveDynamics' },
    });
    const near = track('/m/near.wav', { stage: 'Completed', completedOutput: { ...completed.completedOutput!, targetLufs: -12.04 } });
    render(
      <Harness
        initial={[
          track('/m/measuring.wav', { stage: 'Analyzing', importStep: 'analysis' }),
          track('/m/planning.wav', { stage: 'Analyzing', importStep: 'planning' }),
          completed,
          near,
          track('/m/capped.wav', { analysis: analysis({ truePeakDbtp: 0.2 }), plan: plan({ appliedGainDb: -1.2, shortfallDb: 3.24 }) }),
          track('/m/edge.wav', { plan: plan({ appliedGainDb: 0, shortfallDb: 0.05 }) }),
        ]}
      />,
    );
    const row = (name: string) => within(screen.getByText(name).closest('tr')!);
    expect(row('measuring.wav').getByText('Measuring')).toBeInTheDocument();
    expect(row('planning.wav').getByText('Planning')).toBeInTheDocument();
    expect(row('done.wav').getByText('Output: -14.0 LUFS')).toHaveAttribute(
      'title',
      'Output converted at -14.0 LUFS (Current target: -12.0 LUFS)',
    );
    expect(row('near.wav').getByText('Verified')).toBeInTheDocument();
    expect(row('near.wav').queryByText(/Output:/)).toBeNull();
    expect(row('capped.wav').getByText('-3.2 dB')).toHaveAttribute('title', 'Capped by true-peak ceiling: 3.2 dB shortfall');
    expect(row('capped.wav').getByText('-1.20 dB')).toHaveClass('gain-down');
    expect(row('capped.wav').getByText('+0.20 dBTP')).toHaveClass('text-red');
    expect(row('edge.wav').getByText('+0.00 dB')).toHaveClass('gain-up');
    expect(row('edge.wav').queryByText(/^-0\.1 dB$|^-0\.0 dB$/)).toBeNull();
    expect(row('edge.wav').getByRole('img', { name: 'Ready' })).toHaveAttribute('title', 'Ready to process');
  });

  it('marks a damaged source, saying what its analysis found, and no sound one', () => {
    render(
      <Harness
        initial={[
          track('/m/cut.flac', { analysis: analysis({ warnings: ['INTER_SAMPLE_PEAKS_DETECTED', 'DECODE_ENDED_EARLY'] }) }),
          track('/m/both.mp3', { analysis: analysis({ warnings: ['DECODE_ERRORS_SKIPPED', 'DECODE_ENDED_EARLY'] }) }),
          track('/m/sound.wav', { analysis: analysis({ warnings: ['INTER_SAMPLE_PEAKS_DETECTED'] }) }),
        ]}
      />,
    );
    const row = (name: string) => within(screen.getByText(name).closest('tr')!);
    expect(row('cut.flac').getByText('Damaged')).toHaveAttribute(
      'title',
      'Damaged source: its audio ends before the length the file states (it may be cut short)',
    );
    expect(row('both.mp3').getByText('Damaged').getAttribute('title')?.split('\n')).toEqual([
      'Damaged source: parts of its audio could not be decoded and are left out',
      'Damaged source: its audio ends before the length the file states (it may be cut short)',
    ]);
    expect(row('sound.wav').queryByText('Damaged')).toBeNull();
  });

  it('offers a reset when no row passes', () => {
    render(<Harness initial={six} />);
    fireEvent.click(screen.getByRole('button', { name: 'Failed' }));
    expect(screen.getByText('No tracks match the active search or status filter.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Reset filters' }));
    expect(screen.getByText('6/6')).toBeInTheDocument();
  });
});

describe('TrackTable missing-file badge', () => {
  // stage and kind: what the track came back as; shown: the badges its status cell holds; word:
  // the badge's text. The kind decides: a text that reads like a gone file but is of another
  // kind is an ordinary error.
  it.each([
    { stage: 'Failed', kind: 'SourceMissing', error: 'File not found on disk', shown: ['Source missing: File not found on disk'], word: 'Missing' },
    // A stage that would otherwise read "Ready": the reason shows instead.
    { stage: 'Ready', kind: 'SourceMissing', error: 'File not found on disk', shown: ['Source missing: File not found on disk'], word: 'Missing' },
    { stage: 'Completed', kind: 'SourceMissing', error: 'File not found on disk', shown: ['Source missing: File not found on disk', 'Verified'], word: 'Missing' },
    { stage: 'Failed', kind: 'SourceUnreadable', error: 'Is a folder, not a file: /m/gone.wav', shown: ['Source unreadable: Is a folder, not a file: /m/gone.wav'], word: 'Unreadable' },
    { stage: 'Completed', kind: 'SourceUnreadable', error: 'Is a folder, not a file: /m/gone.wav', shown: ['Source unreadable: Is a folder, not a file: /m/gone.wav', 'Verified'], word: 'Unreadable' },
    { stage: 'Failed', kind: 'Other', error: 'File not found on disk', shown: ['Error: File not found on disk'], word: 'Error' },
  ] as const)('says why a $stage track with a reason of kind $kind is left out, never "Ready"', ({ stage, kind, error, shown, word }) => {
    const output = { passId: 'p', path: '/o/gone.wav', fingerprint: 'f', sourceFingerprint: 's', targetLufs: -12, ceilingDbtp: -1, mode: 'PreserveDynamics' as const };
    render(
      <Harness initial={[track('/m/gone.wav', { stage, error, errorKind: kind, completedOutput: stage === 'Completed' ? output : undefined })]} />,
    );
    const cell = within(screen.getByText('gone.wav').closest('tr')!.querySelector('.cell-status') as HTMLElement);
    expect(cell.queryByRole('img', { name: 'Ready' })).toBeNull();
    const badges = [...cell.queryAllByRole('button', { name: /^(Source|Error)/ }), ...cell.queryAllByRole('img', { name: /^Source/ })];
    expect([...badges.map((badge) => badge.getAttribute('aria-label')), ...cell.queryAllByText('Verified').map(() => 'Verified')]).toEqual(shown);
    expect(badges[0]).toHaveAttribute('title', error);
    expect(badges[0]).toHaveTextContent(word);
  });
});

describe('TrackTable error badge', () => {
  it('labels the error, opens its tooltip on focus and click, and closes it on Escape and scroll', () => {
    Object.defineProperty(window, 'innerHeight', { configurable: true, value: 700 });
    const failed = [
      track('/m/bad one.wav', { stage: 'Failed', error: '  Media I/O error: truncated  ' }),
      track('/m/silent.wav', { stage: 'Failed', error: '' }),
    ];
    const { container } = render(<Harness initial={failed} />);
    const badge = screen.getByRole('button', { name: 'Error: Media I/O error: truncated' });
    expect(badge).toHaveAttribute('title', 'Media I/O error: truncated');
    expect(screen.getByRole('button', { name: 'Error: Processing failed' })).toHaveAttribute(
      'title',
      'Processing failed — open Audit for details',
    );
    badge.getBoundingClientRect = () => ({ top: 690, left: 900, right: 960, bottom: 710, width: 60, height: 20, x: 900, y: 690, toJSON: () => ({}) });

    act(() => badge.focus());
    const tooltip = screen.getByRole('tooltip');
    expect(tooltip).toHaveAttribute('id', 'track-error-tooltip-/m/bad one.wav');
    expect(tooltip).toHaveTextContent('Media I/O error: truncated');
    expect(tooltip.style.top).toBe('636px');
    expect(badge).toHaveAttribute('aria-describedby', 'track-error-tooltip-/m/bad one.wav');

    fireEvent.keyDown(badge, { key: 'Escape' });
    expect(screen.queryByRole('tooltip')).toBeNull();
    fireEvent.click(badge);
    expect(screen.getByRole('tooltip')).toBeInTheDocument();
    fireEvent.scroll(container.querySelector('.track-table-container')!);
    expect(screen.queryByRole('tooltip')).toBeNull();

    // A pointer press focuses the badge without opening; the click then opens it.
    act(() => badge.blur());
    fireEvent.pointerDown(badge);
    act(() => badge.focus());
    expect(screen.queryByRole('tooltip')).toBeNull();
    fireEvent.click(badge);
    expect(screen.getByRole('tooltip')).toBeInTheDocument();
  });
});

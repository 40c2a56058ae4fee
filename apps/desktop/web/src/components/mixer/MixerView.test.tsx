import { act, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useMixerSession } from '../../app/mixerSession';
import { EMPTY_MIXER_SESSION, type MixerSession } from '../../model/mixerSession';
import type { TrackItemDto } from '../../bridge/types';
import { channelFromTrack } from '../../model/mixer/channel';
import { FakeAudioContext, FakeMediaElement, resetFakeWebAudio } from '../../test/fakeWebAudio';
import { analysis, track } from '../../test/records';
import { MixerAudioEngine } from '../../model/mixer/engine';
import { ChannelStrip } from './ChannelStrip';
import { MixerView, type MixerViewProps } from './MixerView';

beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  window.innerWidth = 1440;
});

function dropFiles(target: Element, names: string[]) {
  fireEvent.dragOver(target, { dataTransfer: { files: [] } });
  fireEvent.drop(target, { dataTransfer: { files: names.map((name) => ({ name })) } });
}

const toast = () => screen.getByTestId('mixer-toast').textContent;
const inspectorBadge = () => within(screen.getByTestId('channel-inspector')).getByText(/^CH 0\d$/).textContent;
const strips = () => Array.from(document.querySelectorAll('.mixer-channel-strip'));

/** The view as the root holds it: the reported session goes back in as the session. */
function Host(props: Partial<MixerViewProps> & { onReport?: (s: MixerSession) => void; start?: MixerSession }) {
  const [session, setSession] = useState<MixerSession>(props.start ?? EMPTY_MIXER_SESSION);
  return (
    <MixerView
      simpleMode={false}
      onOpenFolder={() => undefined}
      sessionState={session}
      {...props}
      onSessionChange={(next) => {
        props.onReport?.(next);
        setSession(next);
      }}
    />
  );
}

describe('MixerView without an audio context', () => {
  it.each([
    // tracks, title, buttons
    [[], 'Mixer requires imported audio tracks', ['Import Audio Files']],
    [[track('/m/a.wav')], 'No decks loaded', ['Load Track to Deck', 'Import Audio Files']],
  ])('shows the empty panel for a library of %j', (tracks, title, buttons) => {
    render(<Host tracks={tracks as TrackItemDto[]} onAddFiles={() => undefined} />);
    const panel = screen.getByTestId('empty-mixer');
    expect(within(panel).getByRole('heading').textContent).toBe(title);
    expect(within(panel).getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
  });

  it('loads dropped files onto new decks, then reports duplicates by their first file', () => {
    const onAddFiles = vi.fn();
    render(<Host onAddFiles={onAddFiles} />);
    dropFiles(screen.getByTestId('empty-mixer'), ['a.wav', 'b.mp3', 'notes.txt', 'c.flac']);
    expect(onAddFiles).toHaveBeenCalledWith(['a.wav', 'b.mp3', 'c.flac']);
    expect(strips().map((s) => s.getAttribute('data-deck-number'))).toEqual(['1', '2', '3']);
    expect(toast()).toBe('Loaded 3 tracks onto mixer decks.');
    expect(inspectorBadge()).toBe('CH 03');

    dropFiles(screen.getByTestId('add-deck-tile'), ['a.wav', 'b.mp3', 'c.flac']);
    expect(strips()).toHaveLength(3);
    expect(toast()).toBe('"a.wav" is already loaded on Deck 01.');
    expect(inspectorBadge()).toBe('CH 01');
  });

  it('loads only the first of two files dropped onto a deck, replacing it, and imports both', () => {
    const onAddFiles = vi.fn();
    render(<Host onAddFiles={onAddFiles} />);
    dropFiles(screen.getByTestId('empty-mixer'), ['a.wav', 'b.wav']);
    dropFiles(strips()[1], ['x.wav', 'y.wav']);
    expect(onAddFiles).toHaveBeenLastCalledWith(['x.wav', 'y.wav']);
    expect(screen.getAllByTestId('strip-title').map((title) => title.textContent)).toEqual(['a', 'x']);
    expect(toast()).toBe('Loaded "x.wav" into Deck 02.');
    dropFiles(strips()[0], ['folder', 'readme.txt']);
    expect(onAddFiles).toHaveBeenCalledTimes(2);
  });

  it('adds library tracks from the loader, refuses a second copy and a ninth deck', () => {
    const tracks = Array.from({ length: 9 }, (_, i) =>
      track(`/m/t${i + 1}.wav`, { analysis: analysis({ representativeDjLufs: -10 }) }),
    );
    render(<Host tracks={tracks} />);
    const row = (i: number) => document.querySelector(`[data-loader-track-id="/m/t${i}.wav"]`) as HTMLElement;
    expect(row(1).textContent).toContain('WAV • -10.0 LUFS • 128 BPM');
    fireEvent.click(row(1));
    expect(toast()).toBe('Added "t1" to Channel 01');
    expect(within(row(1)).getByText('D01')).toBeInTheDocument();
    fireEvent.keyDown(row(1), { key: 'Enter' });
    expect(toast()).toBe('"t1" is already loaded on Deck 01.');
    for (let i = 2; i <= 8; i++) fireEvent.click(row(i));
    expect(strips()).toHaveLength(8);
    expect(screen.queryByTestId('add-deck-tile')).toBeNull();
    expect(within(row(9)).getByText('+')).toBeInTheDocument();
    fireEvent.keyDown(row(9), { key: ' ' });
    expect(toast()).toBe('Maximum 8 channels allowed in DJ Mixer.');
    expect(screen.getByText('Decks: 8/8')).toBeInTheDocument();
  });

  it('adds from the dialog, which lists every track and closes on Escape', () => {
    const tracks = [track('/m/a.wav', { analysis: analysis({ truePeakDbtp: 0.5 }) })];
    render(<Host tracks={tracks} />);
    fireEvent.click(screen.getByText('Load Track to Deck'));
    const dialog = screen.getByRole('dialog', { name: 'Add Track Channel to DJ Mixer' });
    expect(dialog.textContent).toContain('Electronic Artist • WAV • -14.0 LUFS • TP: +0.50 dBTP');
    fireEvent.click(within(dialog).getByText('+ Add Deck'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(toast()).toBe('Added "a" to Channel 01');
    fireEvent.click(screen.getByTestId('add-deck-tile'));
    expect(within(screen.getByRole('dialog')).getByText('Deck 01')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('reports the session once per real change and keeps decks across a remount', () => {
    const reports: MixerSession[] = [];
    const tracks = [track('/m/a.wav'), track('/m/b.wav')];
    const { unmount } = render(<Host tracks={tracks} onReport={(s) => reports.push(s)} />);
    expect(reports).toHaveLength(0);
    fireEvent.click(document.querySelector('[data-loader-track-id="/m/a.wav"]') as HTMLElement);
    fireEvent.click(document.querySelector('[data-loader-track-id="/m/b.wav"]') as HTMLElement);
    const afterAdds = reports.length;
    expect(reports[afterAdds - 1].channels.map((c) => c.trackId)).toEqual(['/m/a.wav', '/m/b.wav']);
    expect(reports[afterAdds - 1].selectedChannelId).toBe('ch-deck-2-/m/b.wav');
    fireEvent.click(screen.getByText('Raw'));
    expect(reports).toHaveLength(afterAdds + 1);
    expect(reports[afterAdds]).toMatchObject({ auditionMode: 'raw' });
    expect(reports[afterAdds].channels.every((c) => !c.normalized)).toBe(true);
    fireEvent.click(screen.getByText('Raw'));
    fireEvent.click(screen.getByText('Clear Clips'));
    expect(reports).toHaveLength(afterAdds + 1);
    fireEvent.click(screen.getAllByText('MUTE')[0]);
    expect(reports).toHaveLength(afterAdds + 2);
    const held = reports[reports.length - 1];
    unmount();
    expect(reports).toHaveLength(afterAdds + 2);

    render(<Host tracks={tracks} start={held} onReport={(s) => reports.push(s)} />);
    expect(strips()).toHaveLength(2);
    expect(screen.getByText('○ Monitor OFF')).toBeInTheDocument();
    expect(screen.getByText('Raw').getAttribute('aria-pressed')).toBe('true');
    expect(screen.getAllByText('MUTE')[0].className).toContain('bg-red-600');
  });

  it('starts at 1200 px with the left rail open, the right rail closed and the phrase drop-down', async () => {
    window.innerWidth = 1200;
    render(<Host tracks={[track('/m/a.wav')]} />);
    expect(screen.getByText('DJ Crates')).toBeInTheDocument();
    expect(screen.getByTestId('master-bus-collapsed')).toBeInTheDocument();
    expect(screen.getByRole('combobox', { name: 'Jump to phrase' })).toBeInTheDocument();
    window.innerWidth = 1600;
    fireEvent(window, new Event('resize'));
    await waitFor(() => expect(screen.getByTestId('phrase-buttons')).toBeInTheDocument());
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(screen.getByTestId('master-bus-collapsed')).toBeInTheDocument();
    expect(screen.getByText('Audition:')).toBeInTheDocument();
  });

  it('shows strip, inspector and master readouts', () => {
    const loud = track('/m/loud.wav', { analysis: analysis({ representativeDjLufs: -16, truePeakDbtp: -2 }) });
    const start: MixerSession = { ...EMPTY_MIXER_SESSION, channels: [{ ...channelFromTrack(loud, 1), faderDb: -70 }] };
    render(<Host tracks={[loud]} start={start} targetLufs={-12} peakCeiling={-1} />);
    const id = start.channels[0].id;
    expect(screen.getByTestId(`peak-readout-${id}`).textContent).toBe('-∞ dB');
    expect(screen.getByTestId(`fader-readout-${id}`).textContent).toBe('-∞ dB');
    expect(screen.getByTestId('strip-card-line').textContent).toBe('128 BPM • WAV • 44.1k • -16.0 → -15.0 LUFS');
    expect(screen.getByTestId('inspector-perceived').textContent).toBe('-15.00 LUFS');
    expect(screen.getByTestId('inspector-applied-gain').textContent).toBe('+1.00 dB');
    expect(screen.getByTestId('master-lufs').textContent).toBe('-∞ LUFS');
    expect(screen.getByTestId('master-true-peak').textContent).toBe('-∞ dBTP');
    expect(screen.getByTestId('master-breathing').textContent).toBe('0.0 dB');
    expect(screen.getByText('80%')).toBeInTheDocument();
    fireEvent.doubleClick(screen.getByTestId('dj-fader'));
    expect(screen.getByTestId(`fader-readout-${id}`).textContent).toBe('+0.0dB');
    fireEvent.click(screen.getByText('Simple'));
    expect(screen.getByTestId('strip-card-line').textContent).toBe('128 BPM • Gain: +1.0 dB');
    fireEvent.click(screen.getByText('Normalized: ON'));
    expect(screen.getByText('Normalized: OFF')).toBeInTheDocument();
    expect(screen.getByTestId('inspector-perceived').textContent).toBe('-16.00 LUFS');
  });

  it('selects a deck by a click in its compare panel, except on the folder button', () => {
    const done = track('/m/done.wav', { completedOutput: { path: '/out/done.wav' } as TrackItemDto['completedOutput'] });
    const start: MixerSession = { ...EMPTY_MIXER_SESSION, channels: [channelFromTrack(track('/m/a.wav'), 1), channelFromTrack(done, 2)] };
    const onOpenFolder = vi.fn();
    render(<Host tracks={[track('/m/a.wav'), done]} start={start} onOpenFolder={onOpenFolder} />);
    expect(inspectorBadge()).toBe('CH 01');
    const second = within(strips()[1] as HTMLElement);
    fireEvent.click(second.getByRole('button', { name: /Compare/ }));
    expect(inspectorBadge()).toBe('CH 02');
    fireEvent.click(strips()[0]);
    fireEvent.click(second.getByLabelText('Open output folder'));
    expect(onOpenFolder).toHaveBeenCalledWith('/out/done.wav');
    expect(inspectorBadge()).toBe('CH 01');
    fireEvent.click(second.getByText('Original File Path:'));
    expect(inspectorBadge()).toBe('CH 02');
  });

  it('marks an AIFF deck unsupported with its reason', () => {
    render(<Host />);
    dropFiles(screen.getByTestId('empty-mixer'), ['set.aiff']);
    const badge = screen.getByText('AUDIO');
    expect(badge.getAttribute('title')).toBe(
      'Format preview is not supported natively in WebView; DSP analysis & batch processing are unaffected.',
    );
    expect(badge.className).toContain('amber');
  });

  it('in the browser, "Replace Track" takes the chosen file names onto the selected deck', () => {
    const onAddFiles = vi.fn();
    render(<Host onAddFiles={onAddFiles} />);
    dropFiles(screen.getByTestId('empty-mixer'), ['a.wav', 'b.wav']);
    fireEvent.click(strips()[0]);
    const input = screen.getByTestId('replace-track-input');
    fireEvent.change(input, { target: { files: [new File(['x'], 'new.mp3')] } });
    expect(onAddFiles).toHaveBeenLastCalledWith(['new.mp3']);
    expect(toast()).toBe('Loaded "new.mp3" into Deck 01.');
  });
});

describe('the fader of a strip', () => {
  it('shows the value under the hand during a drag, and the published value after it', () => {
    const channel = channelFromTrack(track('/m/a.wav'), 1);
    const onUpdateFader = vi.fn();
    const props = {
      algorithmMode: 'preserve' as const,
      peakCeiling: -1,
      onSelect: () => undefined,
      onTogglePlay: () => undefined,
      onRemove: () => undefined,
      onUpdateFader,
      onToggleSolo: () => undefined,
      onToggleMute: () => undefined,
      onSetPhrase: () => undefined,
      onFileDrop: () => undefined,
    };
    const { rerender } = render(<ChannelStrip {...props} channel={channel} />);
    const fader = screen.getByTestId('dj-fader');
    vi.spyOn(fader, 'getBoundingClientRect').mockReturnValue({ top: 0, height: 100 } as DOMRect);
    const readout = () => screen.getByTestId(`fader-readout-${channel.id}`).textContent;
    fireEvent.mouseDown(fader, { clientY: 22 });
    fireEvent.mouseMove(window, { clientY: 92 });
    expect(onUpdateFader).toHaveBeenLastCalledWith(channel.id, -60);
    expect(readout()).toBe('-∞ dB');
    // A publication during the drag that does not carry the move yet changes nothing shown.
    rerender(<ChannelStrip {...props} channel={{ ...channel }} />);
    expect(readout()).toBe('-∞ dB');
    fireEvent.mouseUp(window);
    rerender(<ChannelStrip {...props} channel={{ ...channel, faderDb: -60 }} />);
    expect(readout()).toBe('-∞ dB');
    rerender(<ChannelStrip {...props} channel={{ ...channel, faderDb: 0 }} />);
    expect(readout()).toBe('+0.0dB');
  });
});

describe('MixerView with playing decks', () => {
  beforeEach(() => {
    resetFakeWebAudio();
    vi.stubGlobal('AudioContext', FakeAudioContext);
    vi.stubGlobal('Audio', FakeMediaElement);
    return () => vi.unstubAllGlobals();
  });

  it('keeps the keyboard focus on a row of the add-track dialog while the engine publishes', async () => {
    const user = userEvent.setup();
    const tracks = [track('/m/a.wav'), track('/m/b.wav'), track('/m/c.wav')];
    const deck = channelFromTrack(track('http://media/playing.wav'), 1);
    render(<Host tracks={tracks} start={{ ...EMPTY_MIXER_SESSION, channels: [deck] }} />);
    await user.click(screen.getByText('▶ Play All'));
    const readout = screen.getByTestId(`peak-readout-${deck.id}`);
    await waitFor(() => expect(readout.textContent).not.toBe('-∞ dB'));

    await user.click(screen.getByText('+ Add Track'));
    const dialog = screen.getByRole('dialog');
    // From the dialog: the close button, the first row, the second row.
    for (let press = 0; press < 3; press++) await user.tab();
    const row = within(dialog).getByText('b.wav').closest('button');
    expect(row).toHaveFocus();
    // Each publication re-renders the screen (about ten a second): wait for several of them.
    const publications = vi.spyOn(MixerAudioEngine.prototype as unknown as { publish: () => void }, 'publish');
    await waitFor(() => expect(publications.mock.calls.length).toBeGreaterThan(5));
    expect(row).toHaveFocus();
  });
});

describe('the root keeps the mixer session', () => {
  it('removes the deck of a track that left the library, with the mixer not shown', () => {
    const a = track('/m/a.wav');
    const b = track('/m/b.wav');
    const { result, rerender } = renderHook(({ tracks }) => useMixerSession(tracks), {
      initialProps: { tracks: [a, b] as TrackItemDto[] },
    });
    const decks = [channelFromTrack(a, 1), channelFromTrack(b, 2)];
    act(() => result.current[1]({ ...EMPTY_MIXER_SESSION, channels: decks, selectedChannelId: decks[0].id }));
    const held = result.current[0];
    act(() => result.current[1]({ ...held }));
    expect(result.current[0]).toBe(held);
    rerender({ tracks: [b] });
    expect(result.current[0].channels.map((c) => [c.id, c.deckNumber])).toEqual([['ch-deck-2-/m/b.wav', 1]]);
    expect(result.current[0].selectedChannelId).toBe('ch-deck-2-/m/b.wav');
    rerender({ tracks: [] });
    expect(result.current[0]).toMatchObject({ channels: [], selectedChannelId: '' });
  });
});

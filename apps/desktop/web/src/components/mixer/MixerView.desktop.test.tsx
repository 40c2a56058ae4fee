import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../../test/fakeShell');
  return installFakeShell();
});

import { EMPTY_MIXER_SESSION, type MixerSession } from '../../model/mixerSession';
import { useNativeDrop } from '../../app/useShellEvents';
import { DRAG_DROP_EVENT } from '../../bridge/shell/protocol';
import { channelFromDroppedFile } from '../../model/mixer/channel';
import { MixerView } from './MixerView';

beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  window.innerWidth = 1440;
  fake.calls.length = 0;
  fake.handlers = { pick_files_dialog: () => ['/home/dj/Crates/new set.flac', '/home/dj/Crates/other.wav'] };
});

function renderWithDeck(onAddFiles: (paths: string[]) => void) {
  const deck = channelFromDroppedFile('/home/dj/old.wav', 1);
  render(
    <MixerView
      simpleMode={false}
      sessionState={{ ...EMPTY_MIXER_SESSION, channels: [deck], selectedChannelId: deck.id }}
      onSessionChange={() => undefined}
      onAddFiles={onAddFiles}
      onOpenFolder={() => undefined}
    />,
  );
}

describe('MixerView in the desktop shell', () => {
  it('"Replace Track" opens the native picker and loads the picked path onto the deck', async () => {
    const onAddFiles = vi.fn();
    renderWithDeck(onAddFiles);
    expect(screen.queryByTestId('replace-track-input')).toBeNull();
    fireEvent.click(screen.getByText('Replace Track'));
    await waitFor(() =>
      expect(onAddFiles).toHaveBeenCalledWith(['/home/dj/Crates/new set.flac', '/home/dj/Crates/other.wav']),
    );
    expect(fake.callsOf('pick_files_dialog')).toHaveLength(1);
    expect(screen.getByTestId('strip-title').textContent).toBe('new set');
    expect(screen.getByTestId('mixer-toast').textContent).toBe('Loaded "new set.flac" into Deck 01.');
  });

  it('"Replace Track" with a cancelled picker changes nothing', async () => {
    fake.handlers.pick_files_dialog = () => [];
    const onAddFiles = vi.fn();
    renderWithDeck(onAddFiles);
    fireEvent.click(screen.getByText('Replace Track'));
    await waitFor(() => expect(fake.callsOf('pick_files_dialog')).toHaveLength(1));
    await Promise.resolve();
    expect(onAddFiles).not.toHaveBeenCalled();
    expect(screen.getByTestId('strip-title').textContent).toBe('old');
  });

  it('imports through the native picker', async () => {
    const onAddFiles = vi.fn();
    render(
      <MixerView simpleMode={false} onSessionChange={() => undefined} onAddFiles={onAddFiles} onOpenFolder={() => undefined} />,
    );
    expect(screen.queryByTestId('mixer-import-input')).toBeNull();
    fireEvent.click(screen.getByText('Import Audio Files'));
    await waitFor(() => expect(onAddFiles).toHaveBeenCalledWith(['/home/dj/Crates/new set.flac', '/home/dj/Crates/other.wav']));
  });
});

/** The screen wired to the shell's drops as the application root wires them. */
function WindowWithMixer({ onWindowImport, onAddFiles }: { onWindowImport: (paths: string[]) => void; onAddFiles: (paths: string[]) => void }) {
  const decks = [channelFromDroppedFile('/home/dj/a.wav', 1), channelFromDroppedFile('/home/dj/b.wav', 2)];
  const [session, setSession] = useState<MixerSession>({ ...EMPTY_MIXER_SESSION, channels: decks, selectedChannelId: decks[0].id });
  useNativeDrop(onWindowImport);
  return (
    <MixerView simpleMode={false} sessionState={session} onSessionChange={setSession} onAddFiles={onAddFiles} onOpenFolder={() => undefined} />
  );
}

describe('desktop drops on the mixer', () => {
  afterEach(() => Reflect.deleteProperty(document, 'elementFromPoint'));

  // jsdom lays nothing out: the point (in CSS pixels) names the element the test puts there.
  const at = (selector: () => Element | null) => {
    document.elementFromPoint = (x: number) => (x === 40 ? selector() : null);
    return { x: 40, y: 300 };
  };

  it.each([
    // where, dropped paths, deck titles after, paths the mixer imports, paths the window imports
    ['the fader of deck 2', ['/in/new.mp3', '/in/next.wav'], ['a', 'new'], [['/in/new.mp3', '/in/next.wav']], []],
    ['the add tile', ['/in/new.mp3', '/in/notes.txt'], ['a', 'b', 'new'], [['/in/new.mp3']], []],
    ['the header', ['/in/new.mp3'], ['a', 'b'], [], [['/in/new.mp3']]],
    ['deck 2 with a folder', ['/in/crate'], ['a', 'b'], [], [['/in/crate']]],
  ])('onto %s', async (where, paths, titles, mixerImports, windowImports) => {
    const onWindowImport = vi.fn();
    const onAddFiles = vi.fn();
    render(<WindowWithMixer onWindowImport={onWindowImport} onAddFiles={onAddFiles} />);
    await waitFor(() => expect(fake.listeners.some((l) => l.event === DRAG_DROP_EVENT)).toBe(true));
    const strip2 = () => document.querySelectorAll('.mixer-channel-strip')[1];
    const targets: Record<string, () => Element | null> = {
      'the fader of deck 2': () => strip2().querySelector('[data-testid="dj-fader"]'),
      'the add tile': () => screen.getByTestId('add-deck-tile'),
      'the header': () => screen.getByText('Clear Clips'),
      'deck 2 with a folder': strip2,
    };
    const position = at(targets[where]);
    act(() => fake.emit(DRAG_DROP_EVENT, { paths, position }));
    expect(screen.getAllByTestId('strip-title').map((t) => t.textContent)).toEqual(titles);
    expect(onAddFiles.mock.calls.map(([p]) => p)).toEqual(mixerImports);
    expect(onWindowImport.mock.calls.map(([p]) => p)).toEqual(windowImports);
  });

  it('leaves a drop without a position to the window', async () => {
    const onWindowImport = vi.fn();
    render(<WindowWithMixer onWindowImport={onWindowImport} onAddFiles={() => undefined} />);
    await waitFor(() => expect(fake.listeners.some((l) => l.event === DRAG_DROP_EVENT)).toBe(true));
    act(() => fake.emit(DRAG_DROP_EVENT, { paths: ['/in/new.mp3'] }));
    expect(onWindowImport).toHaveBeenCalledWith(['/in/new.mp3']);
  });
});

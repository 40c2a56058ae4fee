import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../../test/fakeShell');
  return installFakeShell();
});

import { EMPTY_MIXER_SESSION } from '../../model/mixerSession';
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

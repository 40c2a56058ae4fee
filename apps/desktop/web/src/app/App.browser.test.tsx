import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';

vi.mock('./slots', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./slots')>()),
  ...(await import('../test/slotDoubles')),
}));

import { STORAGE_KEYS } from '../bridge/storage';
import { App } from './App';

const FOLDER_TOAST = 'Recursive folder import is enabled in the installed desktop application.';

async function openDestinationPrompt() {
  const user = userEvent.setup();
  render(<App />);
  await user.click(screen.getByRole('button', { name: 'Choose destination' }));
  const dialog = await screen.findByRole('dialog', { name: 'Set Destination Directory' });
  const input = within(dialog).getByLabelText('Directory path');
  await waitFor(() => expect(input).toHaveFocus());
  return { user, dialog, input };
}

describe('App in a browser', () => {
  it('shows the simulation banner and a disabled close button', () => {
    render(<App />);
    expect(screen.getByText('DEMO / SIMULATION MODE:')).toBeInTheDocument();
    const close = screen.getByRole('button', { name: 'Close Corvantis' });
    expect(close).toBeDisabled();
    expect(close).toHaveAttribute('title', 'Close is available in the desktop app');
  });

  it('sets the destination through the path prompt', async () => {
    const { user, input } = await openDestinationPrompt();
    expect(input).toHaveValue('~/Music/Corvantis_Normalized');
    await user.clear(input);
    await user.type(input, '  /crate/out  {Enter}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByLabelText('Destination')).toHaveTextContent('/crate/out');
    expect(window.localStorage.getItem(STORAGE_KEYS.destinationDir)).toBe('/crate/out');
  });

  it('ignores Ctrl+O and Ctrl+Shift+O while the path prompt has the focus', async () => {
    const click = vi.spyOn(HTMLInputElement.prototype, 'click');
    const { user, input } = await openDestinationPrompt();
    await user.keyboard('{Control>}o{/Control}{Control>}{Shift>}O{/Shift}{/Control}');
    expect(click).not.toHaveBeenCalled();
    expect(screen.queryByText(FOLDER_TOAST)).toBeNull();
    expect(input).toHaveValue('~/Music/Corvantis_Normalized');

    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    await user.keyboard('{Control>}{Shift>}O{/Shift}{/Control}');
    expect(screen.getByText(FOLDER_TOAST)).toBeInTheDocument();
    await user.keyboard('{Control>}o{/Control}');
    expect(click).toHaveBeenCalledTimes(1);
  });

  it('adds a saved music root through the root prompt', async () => {
    const user = userEvent.setup();
    render(<App />);
    await user.click(screen.getByRole('button', { name: 'Add root' }));
    const dialog = screen.getByRole('dialog', { name: 'Add Saved Music Root' });
    expect(within(dialog).getByText('Enter a music root folder path to add to Music Explorer.')).toBeInTheDocument();
    const input = within(dialog).getByLabelText('Directory path');
    expect(input).toHaveValue('~/Music');
    await user.clear(input);
    await user.type(input, '/crate');
    await user.click(within(dialog).getByRole('button', { name: 'Save Path' }));
    expect(screen.getByText('Roots: /crate')).toBeInTheDocument();
    expect(JSON.parse(window.localStorage.getItem(STORAGE_KEYS.rootMusicFolders)!)).toEqual(['/crate']);
  });

  it.each(['javascript:alert(1)', 'java\tscript:alert(1)'])('refuses to open the destination %j', async (text) => {
    window.localStorage.setItem(STORAGE_KEYS.destinationDir, text);
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    render(<App />);
    fireEvent.click(screen.getByRole('button', { name: 'Open destination' }));
    const toast = screen.getByRole('status');
    expect(toast).toHaveClass('app-toast');
    await waitFor(() => expect(toast.textContent).toBe(`Could not open folder: Not a folder path: ${text}`));
    expect(open).not.toHaveBeenCalled();
  });

  it.each(['~/Music/x', 'C:\\Music'])('opens the destination %j', async (text) => {
    window.localStorage.setItem(STORAGE_KEYS.destinationDir, text);
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    render(<App />);
    fireEvent.click(screen.getByRole('button', { name: 'Open destination' }));
    await waitFor(() => expect(open).toHaveBeenCalledWith(text, '_blank', 'noopener,noreferrer'));
  });

  it('shows a toast for 4 s, a newer one restarting the time', async () => {
    vi.useFakeTimers();
    render(<App />);
    fireEvent.keyDown(window, { key: 'O', ctrlKey: true, shiftKey: true });
    const toast = screen.getByRole('status');
    expect(toast).toHaveTextContent(FOLDER_TOAST);
    act(() => vi.advanceTimersByTime(3000));
    fireEvent.keyDown(window, { key: 'O', ctrlKey: true, shiftKey: true });
    act(() => vi.advanceTimersByTime(3999));
    expect(toast).toHaveTextContent(FOLDER_TOAST);
    act(() => vi.advanceTimersByTime(1));
    expect(toast).toBeEmptyDOMElement();
    vi.useRealTimers();
  });

  it('switches to simple mode with its summary line', async () => {
    render(<App />);
    fireEvent.click(screen.getByRole('button', { name: 'Simple' }));
    expect(
      screen.getByText(
        'Simple mode · Preserve Dynamics · Peak ceiling -1.0 dBTP. Advanced shows all controls; switching views keeps your settings.',
      ),
    ).toBeInTheDocument();
    expect(screen.queryByLabelText('Explorer')).toBeNull();
    expect(document.querySelector('.app-root')).toHaveClass('simple-mode');
  });
});

import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ConfirmDialog, type ConfirmDialogProps } from './ConfirmDialog';

function Harness(props: Partial<ConfirmDialogProps> & { onConfirm?: (value?: string) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      <ConfirmDialog
        title="Clear Active Library Session"
        description="Clear all tracks?"
        {...props}
        isOpen={open}
        onConfirm={(value) => {
          props.onConfirm?.(value);
          setOpen(false);
        }}
        onCancel={() => {
          props.onCancel?.();
          setOpen(false);
        }}
      />
    </>
  );
}

async function openDialog(props: Partial<ConfirmDialogProps> = {}) {
  const user = userEvent.setup();
  render(<Harness {...props} />);
  await user.click(screen.getByRole('button', { name: 'Open' }));
  await act(() => new Promise((resolve) => setTimeout(resolve, 25)));
  return user;
}

describe('ConfirmDialog', () => {
  it('labels itself by a heading whose id is made from the title', async () => {
    await openDialog({ title: 'Clear Active Library Session' });
    const dialog = screen.getByRole('dialog', { name: 'Clear Active Library Session' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(screen.getByRole('heading')).toHaveAttribute('id', 'confirm-dialog-title-clear-active-library-session');
  });

  it('renders nothing while closed', () => {
    render(<ConfirmDialog isOpen={false} title="T" description="D" onConfirm={vi.fn()} onCancel={vi.fn()} />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    { initialFocus: 'cancel', inputLabel: undefined, focused: 'Cancel' },
    { initialFocus: 'confirm', inputLabel: undefined, focused: 'Confirm' },
    { initialFocus: 'input', inputLabel: 'Directory path', focused: 'Directory path' },
    { initialFocus: 'input', inputLabel: undefined, focused: 'Cancel' },
  ] as const)('moves the focus to $focused 20 ms after opening ($initialFocus)', async ({ initialFocus, inputLabel, focused }) => {
    vi.useFakeTimers();
    render(<ConfirmDialog isOpen title="T" description="D" initialFocus={initialFocus} inputLabel={inputLabel} onConfirm={vi.fn()} onCancel={vi.fn()} />);
    act(() => vi.advanceTimersByTime(19));
    expect(document.body).toHaveFocus();
    act(() => vi.advanceTimersByTime(1));
    const target = inputLabel && initialFocus === 'input' ? screen.getByLabelText(focused) : screen.getByRole('button', { name: focused });
    expect(target).toHaveFocus();
    vi.useRealTimers();
  });

  it('keeps Tab inside the dialog in both directions', async () => {
    const user = await openDialog({ inputLabel: 'Directory path', initialFocus: 'input' });
    const close = screen.getByRole('button', { name: 'Close dialog' });
    const confirm = screen.getByRole('button', { name: 'Confirm' });
    expect(screen.getByLabelText('Directory path')).toHaveFocus();

    confirm.focus();
    await user.tab();
    expect(close).toHaveFocus();
    await user.tab({ shift: true });
    expect(confirm).toHaveFocus();

    screen.getByRole('button', { name: 'Open' }).focus();
    await user.tab();
    expect(close).toHaveFocus();
  });

  it('cancels on Escape and gives the focus back to the opener', async () => {
    const onCancel = vi.fn();
    const user = await openDialog({ onCancel });
    await user.keyboard('{Escape}');
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: 'Open' })).toHaveFocus();
  });

  it('confirms a prompt with the typed text on Enter, starting from the default value', async () => {
    const onConfirm = vi.fn();
    const user = await openDialog({ inputLabel: 'Directory path', initialFocus: 'input', inputDefaultValue: '/music', onConfirm });
    const input = screen.getByLabelText('Directory path');
    expect(input).toHaveValue('/music');
    await user.clear(input);
    await user.type(input, '/crate/out{Enter}');
    expect(onConfirm).toHaveBeenCalledWith('/crate/out');
    expect(screen.getByRole('button', { name: 'Open' })).toHaveFocus();
  });

  it('confirms a plain dialog with no value, and cancels from the backdrop but not from inside', async () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const user = await openDialog({ onConfirm, onCancel, confirmLabel: 'Clear Library', variant: 'danger' });
    fireEvent.click(screen.getByText('Clear all tracks?'));
    expect(onCancel).not.toHaveBeenCalled();
    const confirm = screen.getByRole('button', { name: 'Clear Library' });
    expect(confirm).toHaveClass('btn-danger');
    await user.click(confirm);
    expect(onConfirm).toHaveBeenCalledWith(undefined);

    await user.click(screen.getByRole('button', { name: 'Open' }));
    fireEvent.click(screen.getByRole('dialog').parentElement!);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

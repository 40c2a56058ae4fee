import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { SettingsDialog } from './SettingsDialog';

function Harness({ onClose = vi.fn() }: { onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  const [workers, setWorkers] = useState(4);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open settings
      </button>
      <SettingsDialog
        isOpen={open}
        onClose={() => {
          onClose();
          setOpen(false);
        }}
        workerCount={workers}
        onWorkerCountChange={setWorkers}
        neutralizeReplayGain
        onToggleReplayGain={vi.fn()}
        allowFrameGain
        onToggleFrameGain={vi.fn()}
        enableNotifications
        onToggleNotifications={vi.fn()}
      />
    </>
  );
}

describe('SettingsDialog', () => {
  it('shows the worker count as tasks', async () => {
    const user = userEvent.setup();
    render(<Harness />);
    await user.click(screen.getByRole('button', { name: 'Open settings' }));
    const slider = screen.getByRole('slider', { name: 'Worker concurrency slider' });
    expect(screen.getByText('4 tasks')).toBeInTheDocument();
    fireEvent.change(slider, { target: { value: '1' } });
    expect(screen.getByText('1 task')).toBeInTheDocument();
    fireEvent.change(slider, { target: { value: '2' } });
    expect(screen.getByText('2 tasks')).toBeInTheDocument();
  });

  it('keeps focus inside and gives it back on Escape', async () => {
    const user = userEvent.setup();
    render(<Harness />);
    const opener = screen.getByRole('button', { name: 'Open settings' });
    await user.click(opener);
    const close = screen.getByRole('button', { name: 'Close Settings Dialog' });
    const done = screen.getByRole('button', { name: 'Done' });
    expect(close).toHaveFocus();
    await user.tab({ shift: true });
    expect(done).toHaveFocus();
    await user.tab();
    expect(close).toHaveFocus();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(opener).toHaveFocus();
  });

  it('closes on the overlay but not on the dialog itself', async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    render(<Harness onClose={onClose} />);
    await user.click(screen.getByRole('button', { name: 'Open settings' }));
    const dialog = screen.getByRole('dialog', { name: 'Application Settings' });
    fireEvent.click(dialog);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(dialog.parentElement!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('toggles a setting from its label', async () => {
    const user = userEvent.setup();
    const toggle = vi.fn();
    render(
      <SettingsDialog
        isOpen
        onClose={vi.fn()}
        workerCount={9}
        onWorkerCountChange={vi.fn()}
        neutralizeReplayGain
        onToggleReplayGain={toggle}
        allowFrameGain
        onToggleFrameGain={vi.fn()}
        enableNotifications={false}
        onToggleNotifications={vi.fn()}
      />,
    );
    await user.click(screen.getByText('Neutralize Existing ReplayGain'));
    expect(toggle).toHaveBeenCalledWith(false);
    expect(screen.getByRole('slider')).toHaveValue('8');
  });
});

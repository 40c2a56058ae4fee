import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../../test/fakeShell');
  return installFakeShell();
});

import type { NotificationPermissionState } from '../../bridge/shell/protocol';
import { deferred, type Deferred } from '../../test/deferred';
import { SettingsDialog } from './SettingsDialog';

const WARNING = /OS desktop notifications are currently blocked/;

function dialog(isOpen: boolean, enableNotifications: boolean) {
  return (
    <SettingsDialog
      isOpen={isOpen}
      onClose={vi.fn()}
      workerCount={4}
      onWorkerCountChange={vi.fn()}
      neutralizeReplayGain
      onToggleReplayGain={vi.fn()}
      allowFrameGain
      onToggleFrameGain={vi.fn()}
      enableNotifications={enableNotifications}
      onToggleNotifications={vi.fn()}
    />
  );
}

/** Each permission question waits for the test's answer. */
function pendingAnswers(): Array<Deferred<NotificationPermissionState>> {
  const answers: Array<Deferred<NotificationPermissionState>> = [];
  fake.bridge.notificationPermission = () => {
    const answer = deferred<NotificationPermissionState>();
    answers.push(answer);
    return answer.promise;
  };
  return answers;
}

describe('SettingsDialog in the desktop shell', () => {
  it('warns while notifications are blocked, hides at once when they go off, asks again when on', async () => {
    const answers = pendingAnswers();
    const { rerender } = render(dialog(true, true));
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    await act(async () => answers[0].resolve('denied'));
    expect(screen.getByText(WARNING)).toBeInTheDocument();
    rerender(dialog(true, false));
    expect(screen.queryByText(WARNING)).toBeNull();
    rerender(dialog(true, true));
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    expect(screen.queryByText(WARNING)).toBeNull();
    await act(async () => answers[1].resolve('granted'));
    expect(screen.queryByText(WARNING)).toBeNull();
  });

  it('drops an answer that arrives after the setting changed or the dialog closed', async () => {
    const answers = pendingAnswers();
    const { rerender } = render(dialog(true, true));
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    rerender(dialog(true, false));
    rerender(dialog(true, true));
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    await act(async () => answers[0].resolve('denied')); // the first question's late answer
    expect(screen.queryByText(WARNING)).toBeNull();
    rerender(dialog(false, true));
    await act(async () => answers[1].resolve('denied'));
    rerender(dialog(true, true));
    await vi.waitFor(() => expect(answers).toHaveLength(3));
    expect(screen.queryByText(WARNING)).toBeNull();
  });

  it('leaves the warning hidden when the question fails', async () => {
    fake.bridge.notificationPermission = () => Promise.reject(new Error('no daemon'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(dialog(true, true));
    await vi.waitFor(() => expect(error).toHaveBeenCalled());
    expect(screen.queryByText(WARNING)).toBeNull();
    error.mockRestore();
  });
});

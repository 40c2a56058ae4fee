import { invokeCommand } from './commands';
import { isDesktopShell } from './env';

export type TaskbarStatus = 'None' | 'Normal' | 'Paused' | 'Error';

/** Sets the window's taskbar progress (0..100, or null to clear). Never fails. */
export async function setTaskbarProgress(progress: number | null, status: TaskbarStatus): Promise<void> {
  if (!isDesktopShell) return;
  try {
    await invokeCommand<null>('set_taskbar_progress', { progress, status });
  } catch (error) {
    console.error('Failed to set taskbar progress:', error);
  }
}

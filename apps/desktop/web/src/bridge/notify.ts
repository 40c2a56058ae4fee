import { isDesktopShell } from './env';

/** Shows a desktop notification when permitted (asking once if undecided). Never fails. */
export async function sendDesktopNotification(title: string, body: string): Promise<void> {
  if (!isDesktopShell) return;
  try {
    const notification = await import('./shell/notification');
    let granted = await notification.isPermissionGranted();
    if (!granted) granted = (await notification.requestPermission()) === 'granted';
    if (granted) notification.sendNotification({ title, body });
  } catch (error) {
    console.error('Failed to send desktop notification:', error);
  }
}

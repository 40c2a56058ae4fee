// Desktop notifications.
import { shellBridge } from './core';
import type { NotificationPermissionState } from './protocol';

/**
 * The web view's own permission when it is already decided, else the shell's answer.
 */
export async function isPermissionGranted(): Promise<boolean> {
  const decided = typeof Notification !== 'undefined' ? Notification.permission : 'default';
  if (decided === 'granted' || decided === 'denied') return decided === 'granted';
  return (await shellBridge().notificationPermission()) === 'granted';
}

export function requestPermission(): Promise<NotificationPermissionState> {
  return shellBridge().requestNotificationPermission();
}

export function sendNotification(options: { title: string; body: string }): void {
  shellBridge().notify(options.title, options.body);
}

import { useCallback, useState } from 'react';
import {
  readNotificationsEnabled,
  readWorkerCount,
  writeNotificationsEnabled,
  writeWorkerCount,
} from '../bridge/storage';

/**
 * The settings dialog's stored preferences (worker count, notifications). Its two plan
 * options belong to the plan settings.
 */
export function usePreferences() {
  const [workerCount, setWorkerCountState] = useState(readWorkerCount);
  const [notificationsEnabled, setNotificationsState] = useState(readNotificationsEnabled);

  const setWorkerCount = useCallback((value: number) => {
    setWorkerCountState(writeWorkerCount(value));
  }, []);

  const setNotificationsEnabled = useCallback((enabled: boolean) => {
    setNotificationsState(enabled);
    writeNotificationsEnabled(enabled);
  }, []);

  return {
    workerCount,
    setWorkerCount,
    notificationsEnabled,
    setNotificationsEnabled,
  };
}

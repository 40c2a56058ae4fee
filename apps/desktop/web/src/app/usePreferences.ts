import { useCallback, useState } from 'react';
import {
  readNotificationsEnabled,
  readWorkerCount,
  writeNotificationsEnabled,
  writeWorkerCount,
} from '../bridge/storage';

/** The settings dialog's preferences; worker count and notifications are stored. */
export function usePreferences() {
  const [workerCount, setWorkerCountState] = useState(readWorkerCount);
  const [notificationsEnabled, setNotificationsState] = useState(readNotificationsEnabled);
  const [neutralizeReplayGain, setNeutralizeReplayGain] = useState(true);
  const [allowFrameGain, setAllowFrameGain] = useState(true);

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
    neutralizeReplayGain,
    setNeutralizeReplayGain,
    allowFrameGain,
    setAllowFrameGain,
  };
}

import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { getDefaultOutputDir, openFolderInExplorer, pickFolderDialog } from '../bridge/commands';
import { isDesktopShell } from '../bridge/env';
import { errorText } from '../bridge/errors';
import { guessDefaultOutputDir } from '../bridge/paths';
import { readDestinationDir, writeDestinationDir } from '../bridge/storage';

export type PathPromptKind = 'destination' | 'root';

export interface PathPrompt {
  kind: PathPromptKind;
  defaultValue: string;
}

export interface DestinationOptions {
  mountedRef: MutableRefObject<boolean>;
  /** True from the click that starts a batch until it has ended: the destination stays then. */
  isBatchActive: () => boolean;
  setRecentActivity: (line: string) => void;
  showToast: (message: string) => void;
  /**
   * Called with every new destination (the plan settings follow it); `chosen` is true when
   * the user set it, false for the back end's default at start-up.
   */
  onDestinationChange?: (folder: string, chosen: boolean) => void;
}

/** The output folder: stored choice, else the back end's default, else the browser's guess. */
export function useDestination({
  mountedRef,
  isBatchActive,
  setRecentActivity,
  showToast,
  onDestinationChange,
}: DestinationOptions) {
  const [stored] = useState(readDestinationDir);
  const [destination, setDestinationState] = useState(() => stored ?? guessDefaultOutputDir());
  const chosenRef = useRef(stored !== null);
  const [pathPrompt, setPathPrompt] = useState<PathPrompt | null>(null);
  const onChangeRef = useRef(onDestinationChange);
  onChangeRef.current = onDestinationChange;

  const applyDestination = useCallback((folder: string, chosen: boolean) => {
    setDestinationState(folder);
    onChangeRef.current?.(folder, chosen);
  }, []);

  useEffect(() => {
    getDefaultOutputDir()
      .then((folder) => {
        if (!mountedRef.current || chosenRef.current) return;
        if (typeof folder === 'string' && folder !== '') applyDestination(folder, false);
      })
      .catch((error: unknown) => console.error('Failed to resolve OS default output directory:', error));
  }, [applyDestination, mountedRef]);

  const setDestination = useCallback(
    (value: string) => {
      if (isBatchActive()) return;
      const folder = value.trim();
      if (folder === '') return;
      chosenRef.current = true;
      writeDestinationDir(folder);
      applyDestination(folder, true);
    },
    [applyDestination, isBatchActive],
  );

  const chooseDestination = useCallback(async () => {
    if (isBatchActive()) return;
    if (!isDesktopShell) {
      setPathPrompt({ kind: 'destination', defaultValue: destination });
      return;
    }
    try {
      const folder = await pickFolderDialog(destination);
      if (folder && mountedRef.current) setDestination(folder);
    } catch (error) {
      setRecentActivity(`Could not change destination: ${errorText(error)}`);
    }
  }, [destination, isBatchActive, mountedRef, setDestination, setRecentActivity]);

  const openDestination = useCallback(async () => {
    if (!destination) return;
    try {
      await openFolderInExplorer(destination, true);
    } catch (error) {
      showToast(`Could not open folder: ${errorText(error)}`);
    }
  }, [destination, showToast]);

  return {
    destination,
    setDestination,
    chooseDestination,
    openDestination,
    pathPrompt,
    setPathPrompt,
  };
}

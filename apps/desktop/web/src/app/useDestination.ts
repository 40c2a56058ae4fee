import { useCallback, useState } from 'react';
import { openFolderInExplorer, pickFolderDialog } from '../bridge/commands';
import { isDesktopShell } from '../bridge/env';
import { errorText } from '../bridge/errors';
import type { LibrarySession } from '../model/session/librarySession';

export type PathPromptKind = 'destination' | 'root';

export interface PathPrompt {
  kind: PathPromptKind;
  defaultValue: string;
}

/**
 * Choosing and opening the output folder: the folder dialog in the shell, the path prompt in
 * the browser. The folder itself is a plan setting the library session keeps.
 */
export function useDestination(session: LibrarySession, destination: string, showToast: (message: string) => void) {
  const [pathPrompt, setPathPrompt] = useState<PathPrompt | null>(null);

  const chooseDestination = useCallback(async () => {
    if (session.isBatchActive()) return;
    if (!isDesktopShell) {
      setPathPrompt({ kind: 'destination', defaultValue: destination });
      return;
    }
    try {
      const folder = await pickFolderDialog(destination);
      if (folder) session.setDestination(folder);
    } catch (error) {
      session.setActivity(`Could not change destination: ${errorText(error)}`);
    }
  }, [destination, session]);

  const openDestination = useCallback(async () => {
    if (!destination) return;
    try {
      await openFolderInExplorer(destination, true);
    } catch (error) {
      showToast(`Could not open folder: ${errorText(error)}`);
    }
  }, [destination, showToast]);

  return { chooseDestination, openDestination, pathPrompt, setPathPrompt };
}

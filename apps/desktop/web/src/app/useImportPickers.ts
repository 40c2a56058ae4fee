import { useCallback } from 'react';
import { pickFilesDialog, pickFolderDialog } from '../bridge/commands';
import { isDesktopShell } from '../bridge/env';
import { errorText } from '../bridge/errors';
import type { LibrarySession } from '../model/session/librarySession';

const AUDIO_ACCEPT = '.wav,.aif,.aiff,.flac,.mp3,.m4a,.aac';

/** Add files and add folder: the shell's dialogs, or in the browser a file input and a notice. */
export function useImportPickers(session: LibrarySession, showToast: (message: string) => void) {
  const addFiles = useCallback(async () => {
    if (session.isBatchActive()) return;
    try {
      if (isDesktopShell) {
        const paths = await pickFilesDialog();
        if (paths.length > 0) session.importPaths(paths);
        return;
      }
      const input = document.createElement('input');
      input.type = 'file';
      input.multiple = true;
      input.accept = AUDIO_ACCEPT;
      input.addEventListener('change', () => {
        session.importPaths(Array.from(input.files ?? [], (file) => file.name));
      });
      input.click();
    } catch (error) {
      session.setActivity(`Could not select files: ${errorText(error)}`);
    }
  }, [session]);

  const addFolder = useCallback(async () => {
    if (session.isBatchActive()) return;
    if (!isDesktopShell) {
      showToast('Recursive folder import is enabled in the installed desktop application.');
      return;
    }
    try {
      const folder = await pickFolderDialog();
      if (folder) session.importPaths([folder]);
    } catch (error) {
      session.setActivity(`Could not select folder: ${errorText(error)}`);
    }
  }, [session, showToast]);

  return { addFiles, addFolder };
}

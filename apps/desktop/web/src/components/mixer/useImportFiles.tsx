// "Import Audio Files" on the mixer screen: the shell's file picker in the desktop shell, a hidden
// file input in the browser; the chosen paths go to the root's import.
import { useCallback, useRef, type ReactNode } from 'react';
import { pickFilesDialog } from '../../bridge/commands';
import { isDesktopShell } from '../../bridge/env';
import { chosenFilePaths } from './ChannelInspector';

/** `importFiles` opens the picker; `importInput` is the browser's hidden input, to be placed in the screen. */
export function useImportFiles(onAddFiles: ((paths: string[]) => void) | undefined): {
  importFiles: () => void;
  importInput: ReactNode;
} {
  const fileInputRef = useRef<HTMLInputElement>(null);
  const importFiles = useCallback(() => {
    if (!onAddFiles) return;
    if (isDesktopShell) {
      pickFilesDialog()
        .then((paths) => {
          if (paths.length > 0) onAddFiles(paths);
        })
        .catch((error: unknown) => console.error('Could not open the file picker:', error));
    } else {
      fileInputRef.current?.click();
    }
  }, [onAddFiles]);
  const importInput =
    onAddFiles && !isDesktopShell ? (
      <input
        ref={fileInputRef}
        type="file"
        multiple
        hidden
        accept=".wav,.aif,.aiff,.flac,.mp3,.m4a,.aac"
        data-testid="mixer-import-input"
        onChange={(event) => {
          const paths = chosenFilePaths(event.target.files);
          event.target.value = '';
          if (paths.length > 0) onAddFiles(paths);
        }}
      />
    ) : null;
  return { importFiles, importInput };
}

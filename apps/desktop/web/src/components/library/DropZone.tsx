import { CloudUpload, FlaskConical, Folder } from 'lucide-react';
import { useState, type DragEvent } from 'react';
import { pickFilesDialog, pickFolderDialog } from '../../bridge/commands';
import { isDesktopShell } from '../../bridge/env';
import { droppedPaths, type DroppedFileLike } from '../../model/droppedPaths';

export interface DropZoneProps {
  onAddFiles: (paths: string[]) => void;
  onLoadDemoFixtures: () => void;
  onImportError: (message: string) => void;
}

const AUDIO_ACCEPT = '.wav,.aif,.aiff,.flac,.mp3,.m4a,.aac';
const FORMATS = ['WAV', 'AIFF', 'FLAC', 'MP3', 'M4A'];

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** One line of the decorative wave: its x and half height. */
export function waveLine(j: number): { x: number; halfHeight: number; opacity: number } {
  const y = Math.sin((Math.PI * j) / 95);
  const halfHeight = 2 + y * (8 + 18 * Math.sin(0.31 * j) ** 2);
  return { x: 8 + 6.55 * j, halfHeight, opacity: 0.25 + 0.75 * y };
}

const WAVE_LINES = Array.from({ length: 96 }, (_, j) => waveLine(j));

function DropZoneWave() {
  return (
    <svg className="drop-zone-wave" viewBox="0 0 640 64" preserveAspectRatio="none" aria-hidden="true">
      {WAVE_LINES.map(({ x, halfHeight, opacity }, j) => (
        <line
          key={j}
          x1={x}
          y1={32 - halfHeight}
          x2={x}
          y2={32 + halfHeight}
          stroke="currentColor"
          strokeWidth="2"
          strokeLinecap="round"
          opacity={opacity}
        />
      ))}
    </svg>
  );
}

export function DropZone({ onAddFiles, onLoadDemoFixtures, onImportError }: DropZoneProps) {
  const [dragActive, setDragActive] = useState(false);

  const selectFiles = async () => {
    try {
      if (isDesktopShell) {
        const paths = await pickFilesDialog();
        if (paths.length > 0) onAddFiles(paths);
        return;
      }
      const input = document.createElement('input');
      input.type = 'file';
      input.multiple = true;
      input.accept = AUDIO_ACCEPT;
      input.addEventListener('change', () => {
        const names = Array.from(input.files ?? [], (file) => file.name);
        if (names.length > 0) onAddFiles(names);
      });
      input.click();
    } catch (error) {
      onImportError(`Could not select audio files: ${messageOf(error)}`);
    }
  };

  const addFolder = async () => {
    if (!isDesktopShell) {
      onImportError('Recursive folder import is available in the installed desktop application.');
      return;
    }
    try {
      const folder = await pickFolderDialog();
      if (folder) onAddFiles([folder]);
    } catch (error) {
      onImportError(`Could not open folder picker: ${messageOf(error)}`);
    }
  };

  const onDragOver = (event: DragEvent) => {
    event.preventDefault();
    setDragActive(true);
  };
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragActive(false);
    const paths = droppedPaths(event.dataTransfer?.files as unknown as ArrayLike<DroppedFileLike>, !isDesktopShell);
    if (paths.length > 0) onAddFiles(paths);
  };

  return (
    <div
      className={`drop-zone ai-loading-container${dragActive ? ' drop-zone-active is-active' : ''}`}
      onDragOver={onDragOver}
      onDragLeave={() => setDragActive(false)}
      onDrop={onDrop}
    >
      <CloudUpload className="drop-zone-emblem" strokeWidth={1.5} aria-hidden="true" />
      <DropZoneWave />
      <h2>Drag &amp; Drop DJ Tracks or Folders Here</h2>
      <p>Offline, local &amp; immutable processing • BS.1770-4 compliant.</p>
      <div className="drop-zone-formats">
        {FORMATS.map((format) => (
          <span key={format} className="format-pill">
            {format}
          </span>
        ))}
      </div>
      <div className="drop-zone-actions">
        <button type="button" className="primary-action" aria-label="Select audio files" onClick={() => void selectFiles()}>
          <Folder size={16} aria-hidden="true" />
          Select Audio Files
        </button>
        <button type="button" aria-label="Add folder recursively" onClick={() => void addFolder()}>
          <Folder size={16} aria-hidden="true" />
          Add Folder (Recursive)
        </button>
        <button type="button" aria-label="Load test fixtures" onClick={onLoadDemoFixtures}>
          <FlaskConical size={16} aria-hidden="true" />
          Load Test Fixtures
        </button>
      </div>
    </div>
  );
}

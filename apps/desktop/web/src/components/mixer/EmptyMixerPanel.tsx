// The deck bay without decks: what to do next (load a library track or import files), and a drop
// target that lights up while files are dragged over it.
import { Disc3, SlidersHorizontal } from 'lucide-react';
import { useState, type DragEvent } from 'react';
import { audioPathsOfDrop } from './ChannelStrip';

export interface EmptyMixerPanelProps {
  hasTracks: boolean;
  onLoadTrack: () => void;
  onImport: () => void;
  /** The accepted audio paths of a drop on the panel. */
  onDropPaths: (paths: string[]) => void;
}

export function EmptyMixerPanel({ hasTracks, onLoadTrack, onImport, onDropPaths }: EmptyMixerPanelProps) {
  const [dragging, setDragging] = useState(false);
  const onDragOver = (event: DragEvent) => {
    event.preventDefault();
    setDragging(true);
  };
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    event.stopPropagation();
    setDragging(false);
    onDropPaths(audioPathsOfDrop(event));
  };
  return (
    <div
      data-testid="empty-mixer"
      data-bay-dropzone="true"
      className={`flex min-h-[480px] flex-1 flex-col items-center justify-center gap-3 rounded-2xl border border-dashed text-center transition ${
        dragging ? 'scale-[0.99] border-cv-teal ring-2 ring-cv-teal/40 bg-cv-tealBg/40' : 'border-cv-border'
      }`}
      onDragOver={onDragOver}
      onDragLeave={() => setDragging(false)}
      onDrop={onDrop}
    >
      <div className="relative flex h-14 w-14 items-center justify-center rounded-2xl bg-cv-tealBg text-cv-teal">
        <SlidersHorizontal size={26} />
        <Disc3 size={16} className="absolute -right-1 -bottom-1 animate-[spin_6s_linear_infinite]" />
      </div>
      {hasTracks ? (
        <>
          <h2 className="text-lg font-semibold">No decks loaded</h2>
          <p className="max-w-md text-sm text-slate-400">
            Pick tracks from the Deck Loader on the left, click + Add Track, or drag and drop audio files directly into
            the deck bay.
          </p>
          <div className="flex gap-2">
            <button type="button" className="rounded bg-cyan-500 px-3 py-1.5 text-black" onClick={onLoadTrack}>
              Load Track to Deck
            </button>
            <button type="button" className="rounded bg-slate-800 px-3 py-1.5" onClick={onImport}>
              Import Audio Files
            </button>
          </div>
          <p className="text-[11px] text-slate-400">
            Drag and drop audio files here to load onto Deck 01 (WAV, FLAC, MP3, AIFF, AAC)
          </p>
        </>
      ) : (
        <>
          <h2 className="text-lg font-semibold">Mixer requires imported audio tracks</h2>
          <p className="max-w-md text-sm text-slate-400">
            The multi-deck mixer performs real Web Audio time-domain analysis and bit-exact A/B auditioning against ITU-R
            BS.1770-4 loudness targets on your music files.
          </p>
          <button type="button" className="rounded bg-cyan-500 px-3 py-1.5 text-black" onClick={onImport}>
            Import Audio Files
          </button>
          <p className="text-[11px] text-slate-400">
            Drag and drop audio files here to populate the mixer (WAV, FLAC, MP3, AIFF, AAC)
          </p>
        </>
      )}
    </div>
  );
}

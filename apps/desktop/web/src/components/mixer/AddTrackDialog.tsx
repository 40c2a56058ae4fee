// The "Add Track Channel to DJ Mixer" dialog: every library track with the deck that holds it; it
// closes on Escape or a click beside it and keeps the focus inside.
import { useEffect, useRef } from 'react';
import type { TrackItemDto } from '../../bridge/types';
import { trackLoudness, type MixerChannel } from '../../model/mixer/channel';
import { cycleDialogFocus } from '../shell/focusCycle';
import { signed, trackTitle } from './readouts';

interface AddTrackDialogProps {
  tracks: readonly TrackItemDto[];
  deckOf: (track: TrackItemDto) => MixerChannel | undefined;
  onAdd: (track: TrackItemDto) => void;
  onClose: () => void;
  onImport: () => void;
}

export function AddTrackDialog({ tracks, deckOf, onAdd, onClose, onImport }: AddTrackDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  // Focus moves in once when the dialog opens and back when it closes; the screen re-renders
  // about ten times a second while decks play, which must not pull the focus back.
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    dialogRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onCloseRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      previous?.focus?.();
    };
  }, []);
  return (
    <div
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/60"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby="mixer-add-track-title"
        tabIndex={-1}
        className="flex max-h-[80vh] w-[520px] flex-col gap-2 rounded-xl border border-slate-700 bg-[#121820] p-4"
        onKeyDown={(event) => {
          const dialog = dialogRef.current;
          if (dialog) cycleDialogFocus(event, dialog, Array.from(dialog.querySelectorAll<HTMLElement>('button')));
        }}
      >
        <div className="flex items-center justify-between">
          <h2 id="mixer-add-track-title" className="text-sm font-semibold">
            Add Track Channel to DJ Mixer
          </h2>
          <button type="button" aria-label="Close Add Track modal" onClick={onClose}>
            ✕
          </button>
        </div>
        {tracks.length === 0 ? (
          <div className="flex flex-col items-center gap-2 py-6 text-sm text-slate-400">
            <p>No audio tracks imported in current session.</p>
            <button type="button" className="rounded bg-cyan-500 px-3 py-1.5 text-black" onClick={onImport}>
              Import Audio Files
            </button>
          </div>
        ) : (
          <div className="flex flex-col gap-1 overflow-y-auto">
            {tracks.map((track) => {
              const deck = deckOf(track);
              return (
                <button
                  key={track.id}
                  type="button"
                  className="flex items-center gap-2 rounded px-2 py-1.5 text-left hover:bg-slate-800/60"
                  onClick={() => onAdd(track)}
                >
                  <div className="min-w-0 flex-1">
                    <div className="truncate text-xs">{trackTitle(track)}</div>
                    <div className="truncate text-[10px] text-slate-400">
                      {`${track.source.metadataSummary?.artist || 'Electronic Artist'} • ${track.source.container.toUpperCase()} • ${trackLoudness(
                        track,
                      ).toFixed(1)} LUFS • TP: ${signed(track.analysis?.truePeakDbtp ?? 0, 2)} dBTP`}
                    </div>
                  </div>
                  <span className="text-[10px] text-cyan-300">{deck ? `Deck 0${deck.deckNumber}` : '+ Add Deck'}</span>
                </button>
              );
            })}
          </div>
        )}
      </div>
    </div>
  );
}

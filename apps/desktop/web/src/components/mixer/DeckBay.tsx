// The deck bay: one strip per deck in deck order and, while fewer than 8 exist, the add tile;
// without decks, the empty-mixer panel.
import type { DragEvent } from 'react';
import { MAX_DECKS, type MixerChannel } from '../../model/mixer/channel';
import { ChannelStrip, audioPathsOfDrop, type ChannelStripProps } from './ChannelStrip';
import { EmptyMixerPanel } from './EmptyMixerPanel';

export interface DeckBayProps {
  channels: MixerChannel[];
  selectedId: string;
  /** What every strip gets besides its deck. */
  strip: Omit<ChannelStripProps, 'channel' | 'isSelected'>;
  hasTracks: boolean;
  onOpenDialog: () => void;
  onImport: () => void;
  /** The accepted audio paths of a drop on the bay (the add tile or the empty panel). */
  onDropPaths: (paths: string[]) => void;
}

export function DeckBay({ channels, selectedId, strip, hasTracks, onOpenDialog, onImport, onDropPaths }: DeckBayProps) {
  const onTileDrop = (event: DragEvent) => {
    event.preventDefault();
    event.stopPropagation();
    onDropPaths(audioPathsOfDrop(event));
  };
  return (
    <div className="flex min-h-0 flex-1 gap-3 overflow-x-auto p-3" data-testid="deck-bay">
      {channels.length === 0 ? (
        <EmptyMixerPanel hasTracks={hasTracks} onLoadTrack={onOpenDialog} onImport={onImport} onDropPaths={onDropPaths} />
      ) : (
        <>
          {channels.map((channel) => (
            <ChannelStrip key={channel.id} {...strip} channel={channel} isSelected={channel.id === selectedId} />
          ))}
          {channels.length < MAX_DECKS && (
            <button
              type="button"
              title="Click or drop audio files to add another deck"
              data-testid="add-deck-tile"
              data-bay-dropzone="true"
              className="flex w-20 shrink-0 flex-col items-center justify-center gap-1 rounded-xl border border-dashed border-slate-700 text-slate-400"
              onClick={onOpenDialog}
              onDragOver={(event) => {
                event.preventDefault();
                event.stopPropagation();
              }}
              onDrop={onTileDrop}
            >
              <span className="text-xl">+</span>
              <span className="font-mono text-[10px]">{`CH 0${channels.length + 1}`}</span>
            </button>
          )}
        </>
      )}
    </div>
  );
}

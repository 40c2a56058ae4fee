// Loading onto the decks from the screen: dropped or chosen files onto one deck or the bay, and
// library tracks, each with its message in the toast.
import { useCallback } from 'react';
import type { TrackItemDto } from '../../bridge/types';
import { lastSegment } from '../../model/common';
import { deckHoldingTrack } from '../../model/mixer/deckList';
import type { MixerAudioEngine } from '../../model/mixer/engine';

export const FULL_MESSAGE = 'Maximum 8 channels allowed in DJ Mixer.';

export const mixerMessages = {
  alreadyLoaded: (name: string, deck: number) => `"${name}" is already loaded on Deck 0${deck}.`,
  loaded: (name: string, deck: number) => `Loaded "${name}" into Deck 0${deck}.`,
  count: (count: number) => `Loaded ${count} tracks onto mixer decks.`,
  added: (title: string, deck: number) => `Added "${title}" to Channel 0${deck}`,
};

export interface DeckLoadingOptions {
  engine: MixerAudioEngine;
  /** The root's import: every dropped or chosen file also enters the library. */
  onAddFiles: ((paths: string[]) => void) | undefined;
  showToast: (message: string) => void;
  select: (deckId: string) => void;
  closeDialog: () => void;
}

export interface DeckLoading {
  /** Paths dropped onto deck `deckNumber` (or chosen with its "Replace Track"): the first replaces the deck. */
  dropOnDeck: (deckNumber: number, paths: string[]) => void;
  /** Paths dropped onto the bay: each onto a new deck, until the mixer is full. */
  dropOnBay: (paths: string[]) => void;
  addTrack: (track: TrackItemDto) => void;
}

interface Outcome {
  name: string;
  deck: number;
  id?: string;
}

export function useDeckLoading({ engine, onAddFiles, showToast, select, closeDialog }: DeckLoadingOptions): DeckLoading {
  const dropOnDeck = useCallback(
    (deckNumber: number, paths: string[]) => {
      if (paths.length === 0) return;
      onAddFiles?.(paths);
      const name = lastSegment(paths[0]);
      const result = engine.loadDroppedFileOnDeck(deckNumber, paths[0]);
      if (result.status === 'duplicate') {
        if (result.channelId) select(result.channelId);
        showToast(mixerMessages.alreadyLoaded(name, result.deckNumber));
      } else if (result.status === 'full') {
        showToast(FULL_MESSAGE);
      } else {
        if (result.channelId) select(result.channelId);
        showToast(mixerMessages.loaded(name, result.deckNumber));
      }
    },
    [engine, onAddFiles, showToast, select],
  );

  const dropOnBay = useCallback(
    (paths: string[]) => {
      if (paths.length === 0) return;
      onAddFiles?.(paths);
      let loaded = 0;
      let last: Outcome | undefined;
      let duplicate: Outcome | undefined;
      let full = false;
      for (const path of paths) {
        const result = engine.loadDroppedFileOnDeck(undefined, path);
        const entry = { name: lastSegment(path), deck: result.deckNumber, id: result.channelId };
        if (result.status === 'loaded') {
          loaded += 1;
          last = entry;
        } else if (result.status === 'duplicate') {
          duplicate = duplicate ?? entry;
        } else {
          full = true;
          break;
        }
      }
      const chosen = last ?? duplicate;
      if (chosen?.id) select(chosen.id);
      if (loaded === 1 && last) showToast(mixerMessages.loaded(last.name, last.deck));
      else if (loaded > 1) showToast(mixerMessages.count(loaded));
      else if (duplicate) showToast(mixerMessages.alreadyLoaded(duplicate.name, duplicate.deck));
      else if (full) showToast(FULL_MESSAGE);
    },
    [engine, onAddFiles, showToast, select],
  );

  const addTrack = useCallback(
    (track: TrackItemDto) => {
      const holder = deckHoldingTrack(engine.getSnapshotChannels(), track);
      if (holder) {
        select(holder.id);
        closeDialog();
        showToast(mixerMessages.alreadyLoaded(holder.title, holder.deckNumber));
        return;
      }
      const added = engine.addLibraryChannel(track);
      if (!added) {
        showToast(FULL_MESSAGE);
        return;
      }
      select(added.id);
      closeDialog();
      showToast(mixerMessages.added(added.title, added.deckNumber));
    },
    [engine, showToast, select, closeDialog],
  );

  return { dropOnDeck, dropOnBay, addTrack };
}

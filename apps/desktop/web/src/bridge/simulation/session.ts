import { getStorage, STORAGE_KEYS } from '../storage';
import type { TrackItemDto } from '../types';
import { noteGoneSource } from './source';

export function loadSimulatedSession(): TrackItemDto[] {
  const text = getStorage().getItem(STORAGE_KEYS.savedSessionTracks);
  if (text == null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    const tracks = parsed as TrackItemDto[];
    for (const track of tracks) {
      const kind = track?.error ? track.errorKind : null;
      if ((kind === 'SourceMissing' || kind === 'SourceUnreadable') && track.source?.path) noteGoneSource(track.source.path, track.error!, kind);
    }
    return tracks;
  } catch (error) {
    console.error('Failed to parse saved library session from storage:', error);
    return [];
  }
}

export function saveSimulatedSession(tracks: readonly TrackItemDto[]): void {
  saveSimulatedSessionText(JSON.stringify(tracks));
}

/** Stores a list already written as JSON text. */
export function saveSimulatedSessionText(tracksJson: string): void {
  getStorage().setItem(STORAGE_KEYS.savedSessionTracks, tracksJson);
}

export function clearSimulatedSession(): void {
  getStorage().removeItem(STORAGE_KEYS.savedSessionTracks);
}

export function removeSimulatedTrack(trackId: string): void {
  saveSimulatedSession(loadSimulatedSession().filter((track) => track?.id !== trackId));
}

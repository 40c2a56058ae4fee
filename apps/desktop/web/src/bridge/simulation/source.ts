import { CommandFailure } from '../errors';
import { lastPathSegment } from '../paths';
import type { SourceFile } from '../types';
import { nowSeconds } from './fixtures';

const DEMO_TAGS: Readonly<Record<string, { title: string; artist: string }>> = {
  'dynamic_dance_model.wav': { title: 'Neon Pressure (Extended Club Mix)', artist: 'Astra Circuit' },
  'sine_1khz_minus18dbfs.wav': { title: 'Sub Zero Pulse (140 BPM Dub)', artist: 'Sub Zero' },
  'sine_100hz_0dbfs.wav': { title: 'Resonance Vector (Original Mix)', artist: 'Aurora Flow' },
  'sine_1khz_minus18dbfs.mp3': { title: 'Apex Velocity (Peak-Time Acid Edit)', artist: 'System Override' },
  'sine_1khz_minus18dbfs.m4a': { title: 'Vapour State (Deep Dusk Mix)', artist: 'Horizon Line' },
};

function randomBase36(length: number): string {
  let text = '';
  while (text.length < length) text += Math.floor(Math.random() * 36).toString(36);
  return text;
}

// The sources the saved session says are gone or cannot be read, with that word: the simulation
// has no disk, so they stay so (a look at them says so again) until the page is loaded afresh.
const goneSources = new Map<string, CommandFailure>();

/** Notes a source the saved session says is gone or unreadable, and why. */
export function noteGoneSource(path: string, text: string, kind: 'SourceMissing' | 'SourceUnreadable'): void {
  goneSources.set(path, new CommandFailure(text, kind));
}

export const isSimulatedSourceGone = (path: string) => goneSources.has(path);

/** The probe of a path: a made-up record, or the failure of a source that is gone or unreadable. */
export function simulatedProbe(path: string): SourceFile {
  const gone = goneSources.get(path);
  if (gone) throw gone;
  return simulatedSource(path);
}

/** A made-up probe result for a path. */
export function simulatedSource(path: string): SourceFile {
  const fileName = lastPathSegment(path) || 'Track.wav';
  const dot = fileName.lastIndexOf('.');
  const extension = (dot >= 0 ? fileName.slice(dot + 1) : fileName).toLowerCase() || 'wav';
  const bareTitle = dot >= 0 ? fileName.slice(0, dot) : fileName;
  const tags = Object.prototype.hasOwnProperty.call(DEMO_TAGS, fileName)
    ? DEMO_TAGS[fileName]
    : { title: bareTitle, artist: 'Electronic Artist' };
  const codec = extension === 'flac' ? 'flac' : extension === 'mp3' ? 'mp3' : 'pcm_s16le';
  return {
    id: `file_${randomBase36(7)}`,
    path,
    fileName,
    fileSizeBytes: 44040192,
    modifiedTimestampUtc: nowSeconds(),
    fingerprint: 'demo_fingerprint_sha256',
    container: extension,
    codec,
    durationSeconds: 342.5,
    sampleRate: 44100,
    channels: 2,
    bitDepth: 16,
    metadataSummary: {
      title: tags.title,
      artist: tags.artist,
      hasCoverArt: true,
      hasExistingReplayGain: false,
    },
  };
}

// One mixer deck: how it is made from a library track or a dropped file, what it plays,
// how loud the mixer assumes it to be, and how the deck list follows the library.
import type { SourceFile, TrackItemDto } from '../../bridge/types';
import { lastSegment } from '../common';

export type PhraseMode = 'auto' | 'intro' | 'break' | 'drop';
export type AlgorithmMode = 'preserve' | 'match';
export type AudioStatus = 'ready' | 'playing' | 'blocked' | 'unsupported' | 'error';

/** The metering fields of one deck or of the master bus. */
export interface MeterState {
  lPeak: number;
  rPeak: number;
  lRms: number;
  rRms: number;
  lHold: number;
  rHold: number;
  holdTimerL: number;
  holdTimerR: number;
  clipped: boolean;
}

export interface MixerChannel extends MeterState {
  id: string;
  deckNumber: number;
  trackId?: string;
  sourceFile?: SourceFile;
  filePath: string;
  outputPath?: string;
  title: string;
  artist: string;
  format: string;
  bpm: number;
  sourceLufs: number;
  sourceTruePeak: number;
  crestFactor: number;
  coverGradient: string;
  isPlaying: boolean;
  normalized: boolean;
  phraseMode: PhraseMode;
  faderDb: number;
  trimDb: number;
  muted: boolean;
  solo: boolean;
  durationSeconds?: number;
  currentTime: number;
  audioStatus?: AudioStatus;
  audioError?: string;
}

export interface GainPreview {
  desiredGainDb: number;
  appliedGainDb: number;
  headroomDeltaDb: number;
  resultingLufs: number;
  resultingTruePeak: number;
  headroomLimited: boolean;
}

export interface PlaybackTarget {
  resolvedPath: string;
  playbackUrl: string;
  isProcessedOutput: boolean;
  isFormatSupported: boolean;
}

export const MAX_DECKS = 8;

export const REST_METER: MeterState = {
  lPeak: -60,
  rPeak: -60,
  lRms: -60,
  rRms: -60,
  lHold: -60,
  rHold: -60,
  holdTimerL: 0,
  holdTimerR: 0,
  clipped: false,
};

const COVER_GRADIENTS = [
  'from-cyan-500/40 via-purple-900/60 to-slate-900',
  'from-amber-600/40 via-emerald-900/60 to-slate-900',
  'from-teal-500/40 via-slate-800 to-black',
  'from-rose-500/40 via-indigo-900/60 to-slate-900',
  'from-blue-600/40 via-slate-900 to-black',
  'from-violet-500/40 via-fuchsia-900/60 to-slate-900',
  'from-emerald-500/40 via-teal-900/60 to-black',
  'from-orange-500/40 via-red-900/60 to-slate-900',
];

export function coverGradient(deckNumber: number): string {
  const index = (((deckNumber - 1) % 8) + 8) % 8;
  return COVER_GRADIENTS[index];
}

/** The key under which two paths name the same deck (exactly the same path); an empty path has none. */
export function pathKey(path: string | undefined): string | undefined {
  return path ? path : undefined;
}

function round2(value: number): number {
  return Math.round(value * 100) / 100;
}

function withoutExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

function trimmedOr(text: string | null | undefined, fallback: string): string {
  const trimmed = (text ?? '').trim();
  return trimmed === '' ? fallback : trimmed;
}

/** The gain the mixer assumes for a deck, from its own loudness and the screen's plan settings. */
export function previewGainPlan(
  sourceLufs: number,
  sourceTruePeak: number,
  targetLufs: number,
  ceilingDbtp: number,
  mode: AlgorithmMode,
): GainPreview {
  const desired = round2(targetLufs - sourceLufs);
  const headroom = round2(ceilingDbtp - sourceTruePeak);
  const limited = mode === 'preserve' && desired > headroom;
  const applied = limited ? headroom : desired;
  let resultingTruePeak = round2(sourceTruePeak + applied);
  if (mode === 'match') resultingTruePeak = Math.min(resultingTruePeak, ceilingDbtp);
  return {
    desiredGainDb: desired,
    appliedGainDb: applied,
    headroomDeltaDb: round2(applied - desired),
    resultingLufs: round2(sourceLufs + applied),
    resultingTruePeak,
    headroomLimited: limited,
  };
}

export interface PlanSettingsView {
  targetLufs: number;
  ceilingDbtp: number;
  mode: AlgorithmMode;
}

/** The deck's planned gain before trim and fader: only a normalized deck without an output gets one. */
export function deckBaseGainDb(channel: MixerChannel, plan: PlanSettingsView): number {
  if (!channel.normalized || channel.outputPath) return 0;
  return previewGainPlan(channel.sourceLufs, channel.sourceTruePeak, plan.targetLufs, plan.ceilingDbtp, plan.mode)
    .appliedGainDb;
}

/** The deck's gain in dB: base + trim + fader. */
export function deckGainDb(channel: MixerChannel, plan: PlanSettingsView): number {
  return deckBaseGainDb(channel, plan) + channel.trimDb + channel.faderDb;
}

const PREVIEW_EXTENSIONS = new Set(['mp3', 'wav', 'flac', 'm4a', 'aac', 'ogg', 'oga', 'webm']);

/** What a deck plays: the output for a normalized deck that has one, else the source. */
export function resolvePlayback(
  sourcePath: string,
  outputPath: string | undefined,
  mode: 'after' | 'before',
  desktop: boolean,
  toUrl: (path: string) => string = (path) => path,
): PlaybackTarget {
  const isProcessedOutput = mode === 'after' && !!outputPath;
  const resolvedPath = isProcessedOutput ? (outputPath as string) : sourcePath;
  const dot = resolvedPath.lastIndexOf('.');
  const extension = dot >= 0 ? resolvedPath.slice(dot + 1).toLowerCase() : '';
  return {
    resolvedPath,
    playbackUrl: desktop ? toUrl(resolvedPath) : resolvedPath,
    isProcessedOutput,
    isFormatSupported: PREVIEW_EXTENSIONS.has(extension),
  };
}

function freshChannel(deckNumber: number): Omit<
  MixerChannel,
  'id' | 'filePath' | 'title' | 'artist' | 'format' | 'bpm' | 'sourceLufs' | 'sourceTruePeak' | 'crestFactor'
> {
  return {
    ...REST_METER,
    deckNumber,
    coverGradient: coverGradient(deckNumber),
    isPlaying: false,
    normalized: true,
    phraseMode: 'auto',
    faderDb: 0,
    trimDb: 0,
    muted: false,
    solo: false,
    currentTime: 0,
  };
}

/** The loudness the mixer reads for a library track. */
export function trackLoudness(track: TrackItemDto): number {
  return track.analysis?.representativeDjLufs ?? track.analysis?.integratedLufs ?? -14;
}

export function channelFromTrack(track: TrackItemDto, deckNumber: number): MixerChannel {
  const source = track.source;
  const tags = source.metadataSummary;
  const sourceLufs = trackLoudness(track);
  const sourceTruePeak = track.analysis?.truePeakDbtp ?? 0;
  const channel: MixerChannel = {
    ...freshChannel(deckNumber),
    id: `ch-deck-${deckNumber}-${track.id}`,
    trackId: track.id,
    sourceFile: source,
    filePath: source.path,
    title: trimmedOr(tags?.title, withoutExtension(source.fileName)),
    artist: trimmedOr(tags?.artist, 'Electronic Artist'),
    format: `${source.container.toUpperCase()} • ${(source.sampleRate / 1000).toFixed(1)}k`,
    bpm: tags?.bpm ? tags.bpm : 128,
    sourceLufs,
    sourceTruePeak,
    crestFactor: round2(Math.max(2, sourceTruePeak - sourceLufs)),
    durationSeconds: source.durationSeconds,
  };
  if (track.completedOutput?.path) channel.outputPath = track.completedOutput.path;
  return channel;
}

let droppedCounter = 0;

export function channelFromDroppedFile(path: string, deckNumber: number): MixerChannel {
  droppedCounter += 1;
  const name = lastSegment(path);
  const dot = name.lastIndexOf('.');
  const extension = (dot >= 0 ? name.slice(dot + 1) : name).toUpperCase();
  return {
    ...freshChannel(deckNumber),
    id: `channel-${Date.now()}-${droppedCounter}`,
    filePath: path,
    title: dot >= 0 ? name.slice(0, dot) : name,
    artist: 'Dropped Audio',
    format: extension === '' ? 'WAV' : extension,
    bpm: 126,
    sourceLufs: -14,
    sourceTruePeak: 0,
    crestFactor: 11,
  };
}

const LINKED_FIELDS = [
  'trackId',
  'sourceFile',
  'filePath',
  'outputPath',
  'title',
  'artist',
  'format',
  'bpm',
  'sourceLufs',
  'sourceTruePeak',
  'crestFactor',
  'durationSeconds',
] as const;

/** The fields a deck takes from its library track, and the ones compared for a change. */
const IDENTITY_FIELDS = ['id', 'deckNumber', ...LINKED_FIELDS] as const;

export function sameIdentity(a: MixerChannel, b: MixerChannel): boolean {
  return IDENTITY_FIELDS.every((field) => a[field] === b[field]);
}

function renumbered(channel: MixerChannel, deckNumber: number): MixerChannel {
  return channel.deckNumber === deckNumber ? channel : { ...channel, deckNumber };
}

/** The decks brought in line with the library; the same list when nothing differs. */
export function reconcileChannels(channels: MixerChannel[], tracks: readonly TrackItemDto[]): MixerChannel[] {
  if (channels.length === 0) return channels;
  let next: MixerChannel[];
  if (tracks.length === 0) {
    next = channels.filter((channel) => !channel.trackId).map((channel, i) => renumbered(channel, i + 1));
  } else {
    const byId = new Map<string, TrackItemDto>();
    const byKey = new Map<string, TrackItemDto>();
    for (const track of tracks) {
      byId.set(track.id, track);
      const key = pathKey(track.source.path);
      if (key && !byKey.has(key)) byKey.set(key, track);
    }
    next = [];
    for (const channel of channels) {
      const key = pathKey(channel.filePath);
      const track = (channel.trackId ? byId.get(channel.trackId) : undefined) ?? (key ? byKey.get(key) : undefined);
      const deckNumber = next.length + 1;
      if (track) {
        const linked = channelFromTrack(track, deckNumber);
        const refreshed: MixerChannel = { ...channel, deckNumber };
        for (const field of LINKED_FIELDS) {
          (refreshed as unknown as Record<string, unknown>)[field] = linked[field];
        }
        next.push(sameIdentity(refreshed, channel) ? channel : refreshed);
      } else if (!channel.trackId) {
        next.push(renumbered(channel, deckNumber));
      }
    }
  }
  const unchanged = next.length === channels.length && next.every((channel, i) => channel === channels[i]);
  return unchanged ? channels : next;
}

/** The decks as the session keeps them: stopped, meters at rest, positions kept. */
export function sessionChannels(channels: readonly MixerChannel[]): MixerChannel[] {
  return channels.map((channel, i) => {
    const keepsStatus = channel.audioStatus === 'unsupported' || channel.audioStatus === 'error';
    const next: MixerChannel = {
      ...channel,
      ...REST_METER,
      deckNumber: i + 1,
      isPlaying: false,
      audioStatus: keepsStatus ? channel.audioStatus : 'ready',
    };
    if (!keepsStatus) delete next.audioError;
    return next;
  });
}

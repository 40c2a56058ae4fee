// The mixer's audio engine: the deck list with its synchronous mirror, one media element
// and gain/analyser graph per deck, the master bus, and the meter loop on animation frames
// (or on a timer while the web view draws none).
// It uses the standard Web Audio and media-element interfaces only; with no audio context on
// the platform the decks keep their state and statuses but get no audio and no metering.
import type { TrackItemDto } from '../../bridge/types';
import { cancelFrameOrTimeout, requestFrameOrTimeout } from '../../model/frames';
import {
  REST_METER,
  deckGainDb,
  pathKey,
  reconcileChannels,
  resolvePlayback,
  type AlgorithmMode,
  type AudioStatus,
  type MeterState,
  type MixerChannel,
  type PhraseMode,
  type PlaybackTarget,
} from '../../model/mixer/channel';
import {
  addLibraryTrack,
  anySolo,
  isAudible,
  loadDroppedFile,
  phraseSeek,
  playingAllState,
  removeDeck,
  type LoadResult,
} from '../../model/mixer/deckList';
import { dbToLinear } from '../../model/mixer/levels';
import {
  atRest,
  clearClip,
  clearMasterSum,
  decayMeter,
  emptyMasterSum,
  frameSeconds,
  measureDeck,
  updateMaster,
} from '../../model/mixer/meter';

export const DECK_TIME_CONSTANT_S = 0.02;
export const MASTER_TIME_CONSTANT_S = 0.03;
export const MONITOR_SCALE = 0.25;
export const SCOPE_LENGTH = 140;
const PUBLISH_INTERVAL_MS = 100;
// What a deck's frame step reports, as bits.
const MEASURED = 1;
const AUDIO_RUNS = 2;
const STATUS_CHANGED = 4;
/**
 * How long a deck that should play may stand still before it starts again on a new element;
 * each restart that stands still again waits twice as long, up to `STALL_MS` × 4.
 */
export const STALL_MS = 3000;
/** Restarts of a deck that keeps standing still before it shows its error instead. */
export const MAX_STALL_RESTARTS = 3;
/** How often the position of a deck that should play is read, to see that it moves. */
const PROGRESS_CHECK_MS = 500;
const HAVE_METADATA = 1;
const HAVE_FUTURE_DATA = 3;

export const UNSUPPORTED_TEXT =
  'Format preview is not supported natively in WebView; DSP analysis & batch processing are unaffected.';
export const DECODER_TEXT = 'Audio container not supported by system WebView decoder';
export const LOAD_FAILED_TEXT = 'Failed to load local audio stream';
export const NO_DECODER_TEXT = 'Audio decoder unavailable in WebView';
export const BLOCKED_TEXT = 'Click Play All or anywhere in mixer to start audio preview.';

export interface ScopePoint {
  peak: number;
  rms: number;
}

/** What the view sees; a new object on every publication. */
export interface MixerEngineState {
  channels: MixerChannel[];
  isPlayingAll: boolean;
  audioMonitorEnabled: boolean;
  monitorVolume: number;
  masterMeter: MeterState;
  scopeHistory: ScopePoint[];
}

export interface MixerEngineInputs {
  targetLufs: number;
  peakCeiling: number;
  algorithmMode: AlgorithmMode;
  tracks?: readonly TrackItemDto[];
}

/** The platform services the engine uses; the defaults are the page's own. */
export interface MixerPlatform {
  createContext: (() => AudioContext) | null;
  createElement: () => HTMLAudioElement;
  requestFrame: (callback: (nowMs: number) => void) => number;
  cancelFrame: (handle: number) => void;
  nowMs: () => number;
  desktop: boolean;
  loadUrlConverter: (() => Promise<(path: string) => string>) | null;
}

interface DeckAudio {
  audio: HTMLAudioElement;
  gain: GainNode;
  splitter: ChannelSplitterNode;
  analyserL: AnalyserNode;
  analyserR: AnalyserNode;
  bufL: Float32Array<ArrayBuffer>;
  bufR: Float32Array<ArrayBuffer>;
  srcNode: MediaElementAudioSourceNode;
  activeUrl: string;
  baseFilePath: string | undefined;
  ready: boolean;
  failed: boolean;
  blocked: boolean;
  pendingSeekTime?: number;
  /** While the deck should play: when it was last seen moving, and its position then. */
  movedAtMs?: number;
  /** How long it has moved at every look, counting only time it was meant to play; 0 once it stands. */
  steadyMs: number;
  /** Restarts after standing still since the deck last played steadily for `STALL_MS`. */
  stallRestarts: number;
  checkedAtMs?: number;
  checkedPosition?: number;
  errorMessage?: string;
  gainTarget: number;
  gainChannel: MixerChannel | null;
  gainPlanVersion: number;
  removeListeners: () => void;
}

/** What a deck record plays, worked out once per record. */
interface DeckTarget {
  supported: boolean;
  /** The URL to load; absent while it cannot be made (yet). */
  url?: string;
  /** The URL cannot be made: the converter failed, or gave no URL for the path. */
  urlFailed: boolean;
}

const DIRECT_URL = /^(https?|blob|data):/i;
const ANY_SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const NO_AUDIO_TARGET: DeckTarget = { supported: true, urlFailed: false };

/** Moves a live parameter toward a value as a first-order approach; never a jump. */
export function approach(param: AudioParam, value: number, nowS: number, timeConstantS: number): void {
  param.setTargetAtTime(value, nowS, timeConstantS);
}

/** The master gain for the monitor switch and volume. */
export function monitorGain(enabled: boolean, volume: number): number {
  return enabled ? volume * MONITOR_SCALE : 0;
}

/** Where a deck is: its element's position, or the seek still waiting for its metadata. */
function positionOf(deck: DeckAudio): number {
  const time = deck.audio.currentTime;
  if (Number.isFinite(time) && time > 0) return time;
  return deck.pendingSeekTime && deck.pendingSeekTime > 0 ? deck.pendingSeekTime : 0;
}

function ignoreErrors(action: () => void): void {
  try {
    action();
  } catch {
    // Nodes already disconnected or a context already closed: nothing left to release.
  }
}

export class MixerAudioEngine {
  private mirror: MixerChannel[] = [];
  private readonly owned = new WeakSet<MixerChannel>();
  private isPlayingAll = false;
  private audioMonitorEnabled = false;
  private monitorVolume: number;
  private readonly master: MeterState = { ...REST_METER };
  private scope: ScopePoint[] = [];
  private inputs: MixerEngineInputs;
  private context: AudioContext | null = null;
  private masterGain: GainNode | null = null;
  private removeContextListener: (() => void) | null = null;
  private readonly decks = new Map<string, DeckAudio>();
  private toUrl: ((path: string) => string) | null = null;
  private converterFailed = false;
  private contextRunning = false;
  private frameHandle = 0;
  private lastFrameMs = 0;
  private lastPublishMs = 0;
  /** Audibility and phrase of every deck when the loop last looked; a change replaces the loop. */
  private loopInputs = '';
  /** A change waits for the loop's next publication. */
  private viewPending = false;
  private readonly sum = emptyMasterSum();
  private readonly measureSettings = { normalized: false, peakCeiling: 0, trimDb: 0, faderDb: 0 };
  private targets = new WeakMap<MixerChannel, DeckTarget>();
  private readonly reportedUrlFailures = new Set<string>();
  /** Decks whose graph could not be built, with the URL it was built for: not retried until it changes. */
  private readonly failedBuilds = new Map<string, string>();
  /** Each mirror record's latest published copy, reused while the record is unchanged. */
  private shown = new WeakMap<MixerChannel, MixerChannel>();
  private plan = { targetLufs: 0, ceilingDbtp: 0, mode: 'preserve' as AlgorithmMode };
  private planVersion = 0;
  private statusMessage: string | undefined = undefined;
  private active = false;
  private state: MixerEngineState;
  private readonly listeners = new Set<() => void>();

  constructor(
    initialChannels: readonly MixerChannel[],
    inputs: MixerEngineInputs,
    initialMonitorVolume: number | undefined,
    private readonly platform: MixerPlatform,
  ) {
    this.inputs = inputs;
    this.plan = { targetLufs: inputs.targetLufs, ceilingDbtp: inputs.peakCeiling, mode: inputs.algorithmMode };
    this.monitorVolume = initialMonitorVolume ?? 0.8;
    this.mirror = this.own([...initialChannels]);
    this.state = this.snapshotState();
  }

  // ---- subscription -------------------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): MixerEngineState => this.state;

  /** The synchronous mirror of the deck list, with the elements' positions while audio exists. */
  getSnapshotChannels = (): MixerChannel[] => {
    this.capturePositions();
    return this.mirror;
  };

  // ---- lifetime -----------------------------------------------------------------------

  start(): void {
    if (this.active) return;
    this.active = true;
    if (this.platform.desktop && this.platform.loadUrlConverter && !this.toUrl) {
      this.platform
        .loadUrlConverter()
        .then((convert) => {
          this.toUrl = convert;
          this.targets = new WeakMap();
          if (this.active) this.syncAudio();
        })
        .catch((error: unknown) => {
          console.error('[Corvantis Audio] Could not load the file URL converter:', error);
          this.converterFailed = true;
          this.targets = new WeakMap();
          if (this.deriveStatuses()) this.publish();
        });
    }
    this.syncAudio();
    this.restartLoopIfNeeded();
  }

  /** Releases all audio; positions go into the mirror first. Safe to call twice. */
  stop(): void {
    if (!this.active) return;
    this.active = false;
    this.capturePositions();
    if (this.frameHandle) this.platform.cancelFrame(this.frameHandle);
    this.frameHandle = 0;
    for (const id of [...this.decks.keys()]) this.disposeDeck(id);
    this.failedBuilds.clear();
    this.removeContextListener?.();
    this.removeContextListener = null;
    const context = this.context;
    const masterGain = this.masterGain;
    this.context = null;
    this.masterGain = null;
    this.contextRunning = false;
    if (masterGain) ignoreErrors(() => masterGain.disconnect());
    if (context) ignoreErrors(() => void context.close().catch(() => undefined));
  }

  setInputs(inputs: MixerEngineInputs): void {
    const previous = this.inputs;
    this.inputs = inputs;
    if (inputs.tracks !== previous.tracks && inputs.tracks) {
      const next = reconcileChannels(this.mirror, inputs.tracks);
      if (next !== this.mirror) this.commit(next, false);
    }
    if (
      inputs.targetLufs !== previous.targetLufs ||
      inputs.peakCeiling !== previous.peakCeiling ||
      inputs.algorithmMode !== previous.algorithmMode
    ) {
      this.plan = { targetLufs: inputs.targetLufs, ceilingDbtp: inputs.peakCeiling, mode: inputs.algorithmMode };
      this.planVersion += 1;
      this.applyGains();
      this.restartLoopIfNeeded(true);
    }
  }

  // ---- operations ---------------------------------------------------------------------

  togglePlayAll = (): void => {
    const next = !this.isPlayingAll;
    this.isPlayingAll = next;
    this.commit(
      this.mirror.map((c) => ({ ...c, isPlaying: next })),
      true,
    );
  };

  toggleChannelPlay = (id: string): void => this.patch(id, (c) => ({ isPlaying: !c.isPlaying }), true);
  toggleChannelMute = (id: string): void => this.patch(id, (c) => ({ muted: !c.muted }), true);
  toggleChannelSolo = (id: string): void => this.patch(id, (c) => ({ solo: !c.solo }), true);
  setChannelPhrase = (id: string, phrase: PhraseMode): void => this.patch(id, () => ({ phraseMode: phrase }), true);
  setGlobalPhrase = (phrase: PhraseMode): void =>
    this.commit(
      this.mirror.map((c) => ({ ...c, phraseMode: phrase })),
      true,
    );
  removeChannel = (id: string): void => this.commit(removeDeck(this.mirror, id), true);
  /** While the meter loop runs, the view gets the value with the loop's next publication (a drag moves every frame). */
  updateChannelFader = (id: string, db: number): void => this.patch(id, () => ({ faderDb: db }), false, true);
  updateChannelTrim = (id: string, db: number): void => this.patch(id, () => ({ trimDb: db }), false);
  setChannelNormalized = (id: string, flag: boolean): void => this.patch(id, () => ({ normalized: flag }), true);
  toggleChannelNormalized = (id: string): void => this.patch(id, (c) => ({ normalized: !c.normalized }), true);
  resetChannelParams = (id: string): void => this.patch(id, () => ({ faderDb: 0, trimDb: 0 }), false);
  resetAllFaders = (): void =>
    this.commit(
      this.mirror.map((c) => ({ ...c, faderDb: 0, trimDb: 0 })),
      false,
    );

  resetAllClips = (): void => {
    this.commit(
      this.mirror.map((c) => this.cleared({ ...c })),
      false,
    );
    clearClip(this.master);
    this.publish();
  };

  /** Clears one deck's clip latch and holds (the strip's clip badge). */
  clearChannelClip = (id: string): void => this.patch(id, (c) => this.cleared({ ...c }), false);

  setGlobalNorm = (flag: boolean): void => {
    this.commit(
      this.mirror.map((c) => this.cleared({ ...c, normalized: flag })),
      true,
    );
    clearClip(this.master);
    this.publish();
  };

  loadDroppedFileOnDeck = (deckNumber: number | undefined, path: string): LoadResult => {
    const { channels, result } = loadDroppedFile(this.mirror, deckNumber, path, this.inputs.tracks ?? []);
    if (channels !== this.mirror) this.commit(channels, true);
    return result;
  };

  addLibraryChannel = (track: TrackItemDto): MixerChannel | undefined => {
    const { channels, added } = addLibraryTrack(this.mirror, track);
    if (!added) return undefined;
    this.commit(channels, true);
    return added;
  };

  replaceChannels = (channels: MixerChannel[]): void => this.commit(channels, true);
  setChannels = (channels: MixerChannel[]): void => this.commit(channels, false);

  toggleAudioMonitor = (): void => {
    this.unlockAudio();
    this.audioMonitorEnabled = !this.audioMonitorEnabled;
    this.applyMasterGain();
    this.publishChange();
  };

  setMonitorVolume = (volume: number): void => {
    this.monitorVolume = Math.min(1, Math.max(0, volume));
    this.applyMasterGain();
    this.publishChange();
  };

  ensureAudioContext = (resume = true): void => {
    if (!this.active) return;
    if (!this.context && this.platform.createContext) {
      try {
        const context = this.platform.createContext();
        const masterGain = context.createGain();
        masterGain.gain.value = monitorGain(this.audioMonitorEnabled, this.monitorVolume);
        masterGain.connect(context.destination);
        const onState = () => {
          this.contextRunning = context.state === 'running';
          this.onAudioEvent();
        };
        context.addEventListener('statechange', onState);
        this.context = context;
        this.masterGain = masterGain;
        this.contextRunning = context.state === 'running';
        this.removeContextListener = () => context.removeEventListener('statechange', onState);
        this.syncAudio();
      } catch (error) {
        console.error('[Corvantis Audio] Could not create an audio context:', error);
        return;
      }
    }
    if (resume && this.context && this.context.state === 'suspended') {
      this.context.resume().catch(() => undefined);
    }
  };

  unlockAudio = (): void => {
    this.ensureAudioContext(true);
    this.syncAudio();
    this.applyPlayback(true);
  };

  // ---- list changes -------------------------------------------------------------------

  private own(channels: MixerChannel[]): MixerChannel[] {
    return channels.map((c) => {
      if (this.owned.has(c)) return c;
      const copy = { ...c };
      this.owned.add(copy);
      return copy;
    });
  }

  private cleared(channel: MixerChannel): MixerChannel {
    clearClip(channel);
    return channel;
  }

  private patch(
    id: string,
    change: (c: MixerChannel) => Partial<MixerChannel>,
    restarts: boolean,
    viewWithLoop = false,
  ): void {
    if (!this.mirror.some((c) => c.id === id)) return;
    this.commit(
      this.mirror.map((c) => (c.id === id ? { ...c, ...change(c) } : c)),
      restarts,
      viewWithLoop,
    );
  }

  /**
   * Writes the mirror first, then the view; a change that restarts playback resumes audio.
   * `viewWithLoop`: while the meter loop runs, the view gets the change with the loop's next
   * publication (at most about 100 ms later) instead of at once.
   */
  private commit(channels: MixerChannel[], restartsPlayback: boolean, viewWithLoop = false): void {
    this.mirror = this.own(channels);
    this.isPlayingAll = playingAllState(this.mirror, this.isPlayingAll);
    if (restartsPlayback) {
      const solo = anySolo(this.mirror);
      if (this.mirror.some((c) => isAudible(c, solo))) this.ensureAudioContext(true);
    }
    this.syncAudio();
    if (restartsPlayback) this.applyPlayback(true);
    this.applyGains();
    if (viewWithLoop && this.frameHandle) this.viewPending = true;
    else this.publishChange();
    this.restartLoopIfNeeded(this.loopInputsChanged());
  }

  // ---- audio graph --------------------------------------------------------------------

  /** What the deck record plays; worked out once per record (and again when the converter arrives). */
  private targetOf(channel: MixerChannel): DeckTarget {
    if (!channel.filePath) return NO_AUDIO_TARGET;
    let target = this.targets.get(channel);
    if (!target) {
      target = this.resolveTarget(channel);
      this.targets.set(channel, target);
    }
    return target;
  }

  private resolveTarget(channel: MixerChannel): DeckTarget {
    const mode = channel.normalized ? 'after' : 'before';
    const plain: PlaybackTarget = resolvePlayback(channel.filePath, channel.outputPath, mode, false);
    if (!plain.isFormatSupported) return { supported: false, urlFailed: false };
    if (!this.platform.desktop) {
      return { supported: true, url: DIRECT_URL.test(plain.playbackUrl) ? plain.playbackUrl : undefined, urlFailed: false };
    }
    if (!this.toUrl) return { supported: true, urlFailed: this.converterFailed };
    let url: string | undefined;
    try {
      url = resolvePlayback(channel.filePath, channel.outputPath, mode, true, this.toUrl).playbackUrl;
    } catch (error) {
      this.reportUrlFailure(plain.resolvedPath, error);
      return { supported: true, urlFailed: true };
    }
    if (typeof url === 'string' && ANY_SCHEME.test(url)) return { supported: true, url, urlFailed: false };
    this.reportUrlFailure(plain.resolvedPath, `no URL (${String(url)})`);
    return { supported: true, urlFailed: true };
  }

  private reportUrlFailure(path: string, reason: unknown): void {
    if (this.reportedUrlFailures.has(path)) return;
    this.reportedUrlFailures.add(path);
    console.error(`[Corvantis Audio] Could not make a playback URL for ${path}:`, reason);
  }

  private syncAudio(): void {
    if (!this.active) {
      this.deriveStatuses();
      return;
    }
    const wanted = new Map<string, string>();
    for (const channel of this.mirror) {
      const url = this.targetOf(channel).url;
      if (url) wanted.set(channel.id, url);
    }
    for (const id of [...this.decks.keys()]) if (!wanted.has(id)) this.disposeDeck(id);
    for (const [id, url] of [...this.failedBuilds]) if (wanted.get(id) !== url) this.failedBuilds.delete(id);
    if (this.context && this.masterGain) {
      const solo = anySolo(this.mirror);
      for (const channel of this.mirror) {
        const url = wanted.get(channel.id);
        if (!url || this.failedBuilds.has(channel.id)) continue;
        const deck = this.decks.get(channel.id);
        if (deck && deck.activeUrl !== url) this.switchUrl(deck, channel, url, isAudible(channel, solo));
        else if (!deck) this.buildDeck(channel, url);
      }
    }
    if (this.deriveStatuses()) this.publish();
  }

  /**
   * A deck whose URL changed gets a new element and graph in place of the old ones: in the
   * desktop web view, an element whose source changes while it feeds the graph can stall (its
   * position stops, or its audio stops reaching the analysers). The same file at a new URL (a
   * deck switched between its source and its output) keeps its position and goes on playing.
   */
  private switchUrl(deck: DeckAudio, channel: MixerChannel, url: string, audible: boolean): void {
    const key = pathKey(channel.filePath);
    const sameFile = key !== undefined && key === deck.baseFilePath;
    const playOn = sameFile && !deck.audio.paused && audible;
    this.rebuildDeck(channel, url, sameFile ? positionOf(deck) : 0, playOn);
  }

  /**
   * Whether a deck that should play has stood still for `STALL_MS`: the web view's media
   * element can stay stuck after a seek, waiting for data or with its position standing. The
   * position is read every `PROGRESS_CHECK_MS` only (a read asks the media pipeline).
   */
  private stuck(deck: DeckAudio, shouldPlay: boolean, nowMs: number): boolean {
    if (!shouldPlay) {
      deck.movedAtMs = undefined;
      return false;
    }
    if (deck.movedAtMs === undefined || deck.checkedAtMs === undefined) {
      deck.movedAtMs = deck.checkedAtMs = nowMs;
      deck.checkedPosition = deck.audio.currentTime;
      return false;
    }
    if (nowMs - deck.checkedAtMs >= PROGRESS_CHECK_MS) {
      const position = deck.audio.currentTime;
      if (position !== deck.checkedPosition && deck.audio.readyState >= HAVE_FUTURE_DATA) {
        deck.movedAtMs = nowMs;
        deck.steadyMs += nowMs - deck.checkedAtMs;
        if (deck.steadyMs >= STALL_MS) deck.stallRestarts = 0;
      } else {
        deck.steadyMs = 0;
      }
      deck.checkedAtMs = nowMs;
      deck.checkedPosition = position;
    }
    return nowMs - deck.movedAtMs >= STALL_MS * 2 ** Math.min(deck.stallRestarts, 2);
  }

  /**
   * A deck that stood still once more: it starts again on a new element, or, after
   * `MAX_STALL_RESTARTS` restarts that did not help, stops and shows its error.
   */
  private recoverStall(deck: DeckAudio, channel: MixerChannel): void {
    if (deck.stallRestarts < MAX_STALL_RESTARTS) {
      this.rebuildDeck(channel, deck.activeUrl, positionOf(deck), true, deck.stallRestarts + 1);
      return;
    }
    deck.removeListeners();
    ignoreErrors(() => deck.audio.pause());
    deck.failed = true;
    deck.ready = false;
    deck.errorMessage = LOAD_FAILED_TEXT;
  }

  /** Replaces a deck's element and graph with new ones that start at `position`. */
  private rebuildDeck(channel: MixerChannel, url: string, position: number, play: boolean, stallRestarts = 0): void {
    this.disposeDeck(channel.id);
    const rebuilt = this.buildDeck(channel, url, position);
    if (rebuilt) rebuilt.stallRestarts = stallRestarts;
    if (rebuilt && play) this.playElement(rebuilt);
  }

  /**
   * Builds a deck's graph, to start at `startAt` seconds (by default where the deck record
   * was); a failure is kept for this URL, so the deck is not rebuilt on every sync.
   */
  private buildDeck(channel: MixerChannel, url: string, startAt = channel.currentTime): DeckAudio | undefined {
    const context = this.context as AudioContext;
    const masterGain = this.masterGain as GainNode;
    let audio: HTMLAudioElement | undefined;
    const made: AudioNode[] = [];
    const node = <T extends AudioNode>(created: T): T => {
      made.push(created);
      return created;
    };
    try {
      audio = this.platform.createElement();
      audio.crossOrigin = 'anonymous';
      audio.loop = true;
      audio.preload = 'auto';
      const gain = node(context.createGain());
      const target = dbToLinear(deckGainDb(channel, this.plan));
      gain.gain.value = target;
      const splitter = node(context.createChannelSplitter(2));
      const analyserL = node(context.createAnalyser());
      const analyserR = node(context.createAnalyser());
      analyserL.fftSize = 1024;
      analyserR.fftSize = 1024;
      const srcNode = node(context.createMediaElementSource(audio));
      srcNode.connect(gain);
      gain.connect(splitter);
      splitter.connect(analyserL, 0);
      splitter.connect(analyserR, 1);
      gain.connect(masterGain);
      const deck: DeckAudio = {
        audio,
        gain,
        splitter,
        analyserL,
        analyserR,
        bufL: new Float32Array(analyserL.frequencyBinCount),
        bufR: new Float32Array(analyserR.frequencyBinCount),
        srcNode,
        activeUrl: url,
        baseFilePath: pathKey(channel.filePath),
        ready: false,
        failed: false,
        blocked: false,
        pendingSeekTime: startAt > 0 ? startAt : undefined,
        steadyMs: 0,
        stallRestarts: 0,
        gainTarget: target,
        gainChannel: channel,
        gainPlanVersion: this.planVersion,
        removeListeners: () => undefined,
      };
      deck.removeListeners = this.listen(deck);
      this.decks.set(channel.id, deck);
      audio.src = url;
      return deck;
    } catch (error) {
      console.error(`[Corvantis Audio] Could not attach real audio for ${channel.title}:`, error);
      const element = audio;
      if (element) ignoreErrors(() => element.removeAttribute('src'));
      for (const created of made) ignoreErrors(() => created.disconnect());
      const deck = this.decks.get(channel.id);
      if (deck) this.disposeDeck(channel.id);
      this.failedBuilds.set(channel.id, url);
      return undefined;
    }
  }

  private listen(deck: DeckAudio): () => void {
    const element = deck.audio;
    const onMetadata = () => {
      deck.ready = true;
      deck.failed = false;
      const seek = deck.pendingSeekTime;
      const duration = element.duration;
      if (seek !== undefined && seek > 0 && Number.isFinite(duration) && duration > 0) {
        ignoreErrors(() => {
          element.currentTime = Math.min(seek, Math.max(0, duration - 0.1));
        });
        deck.pendingSeekTime = undefined;
      }
      this.onAudioEvent();
    };
    const onCanPlay = () => {
      deck.ready = true;
      deck.failed = false;
      this.onAudioEvent();
    };
    const onPlaying = () => {
      deck.ready = true;
      deck.blocked = false;
      this.onAudioEvent();
    };
    const onError = () => {
      deck.failed = true;
      deck.ready = false;
      deck.errorMessage = element.error?.code === 4 ? DECODER_TEXT : LOAD_FAILED_TEXT;
      this.onAudioEvent();
    };
    element.addEventListener('loadedmetadata', onMetadata);
    element.addEventListener('canplay', onCanPlay);
    element.addEventListener('playing', onPlaying);
    element.addEventListener('error', onError);
    return () => {
      element.removeEventListener('loadedmetadata', onMetadata);
      element.removeEventListener('canplay', onCanPlay);
      element.removeEventListener('playing', onPlaying);
      element.removeEventListener('error', onError);
    };
  }

  private disposeDeck(id: string): void {
    const deck = this.decks.get(id);
    if (!deck) return;
    this.decks.delete(id);
    deck.removeListeners();
    // Out of the graph first, so that nothing reads the element while it lets go of its file.
    for (const node of [deck.srcNode, deck.gain, deck.splitter, deck.analyserL, deck.analyserR]) {
      ignoreErrors(() => node.disconnect());
    }
    ignoreErrors(() => deck.audio.pause());
    ignoreErrors(() => {
      deck.audio.removeAttribute('src');
      deck.audio.load();
    });
  }

  private onAudioEvent(): void {
    if (!this.active) return;
    this.syncAudio();
    this.applyPlayback(false);
    if (this.deriveStatuses()) this.publish();
    this.restartLoopIfNeeded(true);
  }

  private playElement(deck: DeckAudio): void {
    deck.blocked = false;
    let request: Promise<void> | undefined;
    try {
      request = deck.audio.play();
    } catch (error) {
      request = Promise.reject(error);
    }
    request?.catch((error: unknown) => {
      if (error instanceof DOMException && error.name === 'AbortError') return;
      if (this.decks.get(this.deckIdOf(deck) ?? '') !== deck) return;
      deck.blocked = true;
      if (this.deriveStatuses()) this.publish();
    });
  }

  private deckIdOf(deck: DeckAudio): string | undefined {
    for (const [id, candidate] of this.decks) if (candidate === deck) return id;
    return undefined;
  }

  /** Plays audible decks and pauses the rest; `retryBlocked` is set for user actions. */
  private applyPlayback(retryBlocked: boolean): void {
    const solo = anySolo(this.mirror);
    for (const channel of this.mirror) {
      const deck = this.decks.get(channel.id);
      if (!deck || deck.failed) continue;
      this.jumpToPhrase(deck, channel);
      const audible = isAudible(channel, solo);
      if (audible && deck.audio.paused && (retryBlocked || !deck.blocked)) this.playElement(deck);
      else if (!audible && !deck.audio.paused) deck.audio.pause();
    }
  }

  private jumpToPhrase(deck: DeckAudio, channel: MixerChannel): void {
    if (channel.phraseMode === 'auto') return;
    const seek = phraseSeek(channel.phraseMode, deck.audio.duration, deck.audio.currentTime);
    if (seek !== undefined) {
      ignoreErrors(() => {
        deck.audio.currentTime = seek;
      });
    }
  }

  /** Schedules each deck's gain toward the gain law, only when its target changed. */
  private applyGains(): void {
    for (const channel of this.mirror) {
      const deck = this.decks.get(channel.id);
      if (deck && !deck.failed) this.applyGain(deck, channel);
    }
  }

  /** One deck's gain; recomputed only when the deck record or the plan settings changed. */
  private applyGain(deck: DeckAudio, channel: MixerChannel): void {
    const context = this.context;
    if (!context || (deck.gainChannel === channel && deck.gainPlanVersion === this.planVersion)) return;
    deck.gainChannel = channel;
    deck.gainPlanVersion = this.planVersion;
    const target = dbToLinear(deckGainDb(channel, this.plan));
    if (target === deck.gainTarget) return;
    deck.gainTarget = target;
    approach(deck.gain.gain, target, context.currentTime, DECK_TIME_CONSTANT_S);
  }

  private applyMasterGain(): void {
    if (!this.context || !this.masterGain) return;
    approach(
      this.masterGain.gain,
      monitorGain(this.audioMonitorEnabled, this.monitorVolume),
      this.context.currentTime,
      MASTER_TIME_CONSTANT_S,
    );
  }

  // ---- statuses and positions ---------------------------------------------------------

  /** The deck's status by the status rules; its message is left in `statusMessage`. */
  private statusOf(channel: MixerChannel, audible: boolean): AudioStatus {
    this.statusMessage = undefined;
    const target = this.targetOf(channel);
    if (!target.supported) {
      this.statusMessage = UNSUPPORTED_TEXT;
      return 'unsupported';
    }
    if (target.urlFailed) {
      this.statusMessage = LOAD_FAILED_TEXT;
      return 'error';
    }
    const deck = this.decks.get(channel.id);
    if (deck?.failed) {
      this.statusMessage = deck.errorMessage ?? NO_DECODER_TEXT;
      return 'error';
    }
    if (!deck && this.failedBuilds.has(channel.id)) {
      this.statusMessage = NO_DECODER_TEXT;
      return 'error';
    }
    if (deck) {
      if (deck.blocked && audible) {
        this.statusMessage = BLOCKED_TEXT;
        return 'blocked';
      }
      if (!deck.audio.paused && deck.ready) return 'playing';
    }
    return 'ready';
  }

  /** Writes the deck's derived status into the mirror; true when it changed. */
  private updateStatus(channel: MixerChannel, audible: boolean): boolean {
    const status = this.statusOf(channel, audible);
    return this.setStatus(channel, status, this.statusMessage);
  }

  private setStatus(channel: MixerChannel, status: AudioStatus, message: string | undefined): boolean {
    if ((channel.audioStatus ?? 'ready') === status && channel.audioError === message) return false;
    channel.audioStatus = status;
    channel.audioError = message;
    return true;
  }

  /** Re-derives every deck's status in the mirror; true when one changed. */
  private deriveStatuses(): boolean {
    const solo = anySolo(this.mirror);
    let changed = false;
    for (const channel of this.mirror) {
      if (this.updateStatus(channel, isAudible(channel, solo))) changed = true;
    }
    return changed;
  }

  private capturePositions(): void {
    for (const channel of this.mirror) {
      const deck = this.decks.get(channel.id);
      if (!deck) continue;
      const position = positionOf(deck);
      if (position > 0 && position !== channel.currentTime) channel.currentTime = position;
    }
  }

  // ---- meter loop ---------------------------------------------------------------------

  /** Whether the loop is needed, judged on the published state. */
  private loopNeeded(): boolean {
    const { channels, masterMeter } = this.state;
    const solo = anySolo(channels);
    if (channels.some((c) => isAudible(c, solo))) return true;
    if (channels.some((c) => !atRest(c)) || !atRest(masterMeter)) return true;
    return !channels.some((c) => c.isPlaying) && (channels.some((c) => c.clipped) || masterMeter.clipped);
  }

  /**
   * Starts the loop when it is needed and not running; with `replace`, a running loop is
   * replaced by a fresh one that keeps the previous frame's time, so its next step still
   * covers the time that passed (a control change never freezes the meters).
   */
  private restartLoopIfNeeded(replace = false): void {
    if (!this.active || !this.loopNeeded()) return;
    if (this.frameHandle) {
      if (!replace) return;
      this.platform.cancelFrame(this.frameHandle);
    } else {
      this.lastFrameMs = this.platform.nowMs();
    }
    this.frameHandle = this.platform.requestFrame(this.frame);
  }

  /** Whether a deck's audibility or phrase changed since the last look (fader and trim do not count). */
  private loopInputsChanged(): boolean {
    const solo = anySolo(this.mirror);
    let key = '';
    for (const c of this.mirror) key += `${c.id}\u0000${isAudible(c, solo) ? 1 : 0}${c.phraseMode}\u0000`;
    if (key === this.loopInputs) return false;
    this.loopInputs = key;
    return true;
  }

  /** Runs one frame now; the loop calls it on every animation frame. */
  frame = (nowMs: number): void => {
    this.frameHandle = 0;
    if (!this.active) return;
    const dt = frameSeconds(nowMs, this.lastFrameMs);
    this.lastFrameMs = nowMs;
    const running = this.contextRunning;
    const solo = anySolo(this.mirror);
    clearMasterSum(this.sum);
    let flags = 0;
    let anyPlaying = false;
    let notRest = false;
    let notRestClear = false;
    let clipSet = false;
    for (const channel of this.mirror) {
      if (channel.isPlaying) anyPlaying = true;
      flags |= this.stepDeck(channel, isAudible(channel, solo), running, dt, nowMs);
      if (!atRest(channel)) notRest = notRestClear = true;
      if (channel.clipped) clipSet = notRestClear = true;
    }
    const anyMeasured = (flags & MEASURED) !== 0;
    const master = this.master;
    const masterChanged = updateMaster(master, this.sum, anyPlaying, dt);
    if (!atRest(master)) notRest = notRestClear = true;
    if (master.clipped) clipSet = notRestClear = true;
    const again = anyMeasured || (flags & AUDIO_RUNS) !== 0 || notRest || (!anyPlaying && clipSet);
    const due = (anyMeasured || notRestClear || this.viewPending) && nowMs - this.lastPublishMs >= PUBLISH_INTERVAL_MS;
    if ((flags & STATUS_CHANGED) !== 0 || due || !again) {
      if (anyMeasured || notRestClear || masterChanged) this.appendScope();
      this.lastPublishMs = nowMs;
      this.publish();
    }
    if (again) this.frameHandle = this.platform.requestFrame(this.frame);
  };

  /** One deck's frame: playback in line, a stuck deck started again, status, gain, then measure or decay. Returns flags. */
  private stepDeck(channel: MixerChannel, audible: boolean, running: boolean, dt: number, nowMs: number): number {
    const deck = this.decks.get(channel.id);
    if (deck === undefined || deck.failed) {
      const flags = this.updateStatus(channel, audible) ? STATUS_CHANGED : 0;
      decayMeter(channel, channel.isPlaying, dt);
      return flags;
    }
    const element = deck.audio;
    let paused = element.paused;
    if (audible && paused && !deck.blocked) {
      this.playElement(deck);
      paused = element.paused;
    } else if (!audible && !paused) {
      element.pause();
      paused = true;
    }
    if (channel.phraseMode !== 'auto') this.jumpToPhrase(deck, channel);
    // Counted from its metadata on: a first load from a slow disk is not a stall.
    const loaded = element.readyState >= HAVE_METADATA;
    if (this.stuck(deck, audible && running && !paused && !deck.blocked && loaded, nowMs)) {
      this.recoverStall(deck, channel);
      decayMeter(channel, channel.isPlaying, dt);
      return AUDIO_RUNS | (this.updateStatus(channel, audible) ? STATUS_CHANGED : 0);
    }
    // Looping elements never end (reading 'ended' would cost a position query every frame).
    const measurable = audible && deck.ready && running && !paused && element.readyState >= 2;
    // A deck with working audio is blocked, playing or ready (its file and URL were fine when
    // the audio was built; every change of them goes through syncAudio first). A measured deck plays.
    const blocked = !measurable && deck.blocked && audible;
    const status: AudioStatus = measurable ? 'playing' : blocked ? 'blocked' : !paused && deck.ready ? 'playing' : 'ready';
    let flags = this.setStatus(channel, status, blocked ? BLOCKED_TEXT : undefined) ? STATUS_CHANGED : 0;
    if (running && audible && !deck.blocked) flags |= AUDIO_RUNS;
    this.applyGain(deck, channel);
    if (!measurable) {
      decayMeter(channel, channel.isPlaying, dt);
      return flags;
    }
    deck.analyserL.getFloatTimeDomainData(deck.bufL);
    deck.analyserR.getFloatTimeDomainData(deck.bufR);
    const settings = this.measureSettings;
    settings.normalized = channel.normalized;
    settings.peakCeiling = this.inputs.peakCeiling;
    settings.trimDb = channel.trimDb;
    settings.faderDb = channel.faderDb;
    measureDeck(channel, deck.bufL, deck.bufR, settings, dt, this.sum);
    // The position and duration are read when the deck is next published.
    return flags | MEASURED;
  }

  private appendScope(): void {
    const point = {
      peak: Math.max(this.master.lPeak, this.master.rPeak),
      rms: (this.master.lRms + this.master.rRms) / 2,
    };
    // A new array (the view redraws on a new history), made at its final size.
    const kept = Math.min(this.scope.length, SCOPE_LENGTH - 1);
    const from = this.scope.length - kept;
    const next = new Array<ScopePoint>(kept + 1);
    for (let i = 0; i < kept; i++) next[i] = this.scope[from + i];
    next[kept] = point;
    this.scope = next;
  }

  // ---- publication --------------------------------------------------------------------

  /**
   * Copies a deck record for the view, with its element's duration and, with `position`, its
   * position. The meter loop's publications leave the position out (reading it asks the media
   * pipeline); it is read with every change of the decks, so the change that stops a deck
   * carries where it stopped, and when the engine ends.
   */
  private publishedCopy(channel: MixerChannel, position: boolean): MixerChannel {
    const deck = this.decks.get(channel.id);
    if (deck && !deck.failed) {
      const time = position ? deck.audio.currentTime : 0;
      if (Number.isFinite(time) && time > 0) channel.currentTime = time;
      const duration = deck.audio.duration;
      if (Number.isFinite(duration) && duration > 0) channel.durationSeconds = duration;
    }
    const copy = { ...channel };
    this.shown.set(channel, copy);
    return copy;
  }

  /**
   * The view's state. `change`: a deck record unchanged since its last publication keeps its
   * published copy (and the master its meter), so a control change re-renders only what it
   * changed; the levels follow with the loop's next publication.
   */
  private snapshotState(change = false): MixerEngineState {
    return {
      channels: this.mirror.map((c) => (change ? this.shown.get(c) : undefined) ?? this.publishedCopy(c, change)),
      isPlayingAll: this.isPlayingAll,
      audioMonitorEnabled: this.audioMonitorEnabled,
      monitorVolume: this.monitorVolume,
      masterMeter: change && this.state ? this.state.masterMeter : { ...this.master },
      scopeHistory: this.scope,
    };
  }

  private publish(): void {
    this.viewPending = false;
    this.state = this.snapshotState();
    for (const listener of this.listeners) listener();
  }

  /** Publishes a change of the deck list or a control. */
  private publishChange(): void {
    this.viewPending = false;
    this.state = this.snapshotState(true);
    for (const listener of this.listeners) listener();
  }
}

function defaultContext(): (() => AudioContext) | null {
  if (typeof window === 'undefined') return null;
  const constructor =
    window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  return constructor ? () => new constructor() : null;
}

/** The page's own audio, media and frame services. */
export function pagePlatform(desktop: boolean, loadUrlConverter: MixerPlatform['loadUrlConverter']): MixerPlatform {
  return {
    createContext: defaultContext(),
    createElement: () => new Audio(),
    requestFrame: requestFrameOrTimeout,
    cancelFrame: cancelFrameOrTimeout,
    nowMs: () => performance.now(),
    desktop,
    loadUrlConverter,
  };
}

// One deck's audio: its media element and gain/analyser graph, the element's listeners, playing and
// pausing it, and its stall watchdog.
import { deckGainDb, pathKey, type MixerChannel, type PhraseMode, type PlanSettingsView } from './channel';
import { phraseSeek } from './deckList';
import { DECODER_TEXT, LOAD_FAILED_TEXT, type DeckDoes } from './deckStatus';
import { DECK_TIME_CONSTANT_S, approach } from './gainRamp';
import { dbToLinear } from './levels';
import { quietly } from './quietly';
import { StallWatchdog, type StallVerdict } from './stallWatchdog';

/** Analyser window: 1024 samples, of which each frame reads the latest 512. */
const FFT_SIZE = 1024;
/** The element's ready state with its metadata, and with data at the current position. */
const HAVE_METADATA = 1;
const HAVE_CURRENT_DATA = 2;

/** What a deck's graph plugs into, and who hears what its element does. */
export interface DeckHost {
  context: AudioContext;
  /** The master gain every deck feeds. */
  output: GainNode;
  createElement: () => HTMLAudioElement;
  /** Every event the deck listens to on its element. */
  onAudioEvent: () => void;
  /** The platform refused a play request (not an abort). */
  onRefused: () => void;
}

/** The settings every deck's gain law reads; `version` counts their changes. */
export interface GainPlan {
  settings: PlanSettingsView;
  version: number;
}

export class Deck {
  readonly audio: HTMLAudioElement;
  private readonly gain: GainNode;
  private readonly splitter: ChannelSplitterNode;
  private readonly analyserL: AnalyserNode;
  private readonly analyserR: AnalyserNode;
  private readonly srcNode: MediaElementAudioSourceNode;
  /** The latest 512 samples of each side, copied in by `readLevels`. */
  readonly bufL: Float32Array<ArrayBuffer>;
  readonly bufR: Float32Array<ArrayBuffer>;
  readonly activeUrl: string;
  /** The path key of the file it was built for: a new URL of the same file keeps the position. */
  readonly baseFilePath: string | undefined;
  ready = false;
  failed = false;
  blocked = false;
  pendingSeekTime: number | undefined;
  errorMessage: string | undefined;
  private disposed = false;
  private gainTarget: number;
  /** The deck record and plan version its gain was last worked out for. */
  private gainChannel: MixerChannel;
  private gainPlanVersion: number;
  private readonly removeListeners: () => void;

  /**
   * Builds the element and graph for `url`, to start at `startAt` seconds. Throws when the
   * platform refuses, after letting go of whatever it made. `watchdog` carries a stalled deck's
   * restarts over to its new element.
   */
  constructor(
    private readonly host: DeckHost,
    channel: MixerChannel,
    url: string,
    startAt: number,
    plan: GainPlan,
    readonly watchdog = new StallWatchdog(),
  ) {
    const { context } = host;
    const made: AudioNode[] = [];
    const node = <T extends AudioNode>(created: T): T => {
      made.push(created);
      return created;
    };
    let audio: HTMLAudioElement | undefined;
    try {
      audio = host.createElement();
      audio.crossOrigin = 'anonymous';
      audio.loop = true;
      audio.preload = 'auto';
      this.audio = audio;
      this.gainTarget = dbToLinear(deckGainDb(channel, plan.settings));
      this.gain = node(context.createGain());
      this.gain.gain.value = this.gainTarget;
      this.splitter = node(context.createChannelSplitter(2));
      this.analyserL = node(context.createAnalyser());
      this.analyserR = node(context.createAnalyser());
      this.analyserL.fftSize = FFT_SIZE;
      this.analyserR.fftSize = FFT_SIZE;
      this.srcNode = node(context.createMediaElementSource(audio));
      this.srcNode.connect(this.gain);
      this.gain.connect(this.splitter);
      this.splitter.connect(this.analyserL, 0);
      this.splitter.connect(this.analyserR, 1);
      this.gain.connect(host.output);
    } catch (error) {
      const element = audio;
      if (element) quietly(() => element.removeAttribute('src'));
      for (const created of made) quietly(() => created.disconnect());
      throw error;
    }
    this.bufL = new Float32Array(this.analyserL.frequencyBinCount);
    this.bufR = new Float32Array(this.analyserR.frequencyBinCount);
    this.activeUrl = url;
    this.baseFilePath = pathKey(channel.filePath);
    this.pendingSeekTime = startAt > 0 ? startAt : undefined;
    this.gainChannel = channel;
    this.gainPlanVersion = plan.version;
    this.removeListeners = this.listen();
    try {
      audio.src = url;
    } catch (error) {
      this.dispose();
      throw error;
    }
  }

  private listen(): () => void {
    const element = this.audio;
    const onMetadata = () => {
      this.ready = true;
      this.failed = false;
      const seek = this.pendingSeekTime;
      const duration = element.duration;
      if (seek !== undefined && seek > 0 && Number.isFinite(duration) && duration > 0) {
        quietly(() => {
          element.currentTime = Math.min(seek, Math.max(0, duration - 0.1));
        });
        this.pendingSeekTime = undefined;
      }
      this.host.onAudioEvent();
    };
    const onCanPlay = () => {
      this.ready = true;
      this.failed = false;
      this.host.onAudioEvent();
    };
    const onPlaying = () => {
      this.ready = true;
      this.blocked = false;
      this.host.onAudioEvent();
    };
    const onError = () => {
      this.failed = true;
      this.ready = false;
      this.errorMessage = element.error?.code === 4 ? DECODER_TEXT : LOAD_FAILED_TEXT;
      this.host.onAudioEvent();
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

  /** Asks the element to play; a refusal (an abort is none: the source changed) leaves it blocked. */
  play(): void {
    this.blocked = false;
    let request: Promise<void> | undefined;
    try {
      request = this.audio.play();
    } catch (error) {
      request = Promise.reject(error);
    }
    request?.catch((error: unknown) => {
      if (error instanceof DOMException && error.name === 'AbortError') return;
      if (this.disposed) return;
      this.blocked = true;
      this.host.onRefused();
    });
  }

  /** Pauses the element; the deck is no longer meant to play, so the watchdog rests. */
  pause(): void {
    this.audio.pause();
    this.watchdog.rest();
  }

  /**
   * Plays the element when the deck is audible and pauses it when not; a blocked deck is asked
   * again only with `retryBlocked` (a user action).
   */
  followAudibility(audible: boolean, retryBlocked: boolean): void {
    const paused = this.audio.paused;
    if (audible && paused && (retryBlocked || !this.blocked)) this.play();
    else if (!audible && !paused) this.pause();
  }

  /** Seeks to the phrase's point when the position strayed more than 4 s from it. */
  jumpToPhrase(phrase: PhraseMode): void {
    if (phrase === 'auto') return;
    const seek = phraseSeek(phrase, this.audio.duration, this.audio.currentTime);
    if (seek === undefined) return;
    quietly(() => {
      this.audio.currentTime = seek;
    });
  }

  /**
   * Looks whether the deck stands still while it is meant to play, counted from its metadata
   * on (a first load from a slow disk is not a stall): whether it must start again on a new
   * element, or give up.
   */
  watch(meantToPlay: boolean, nowMs: number): StallVerdict {
    if (!meantToPlay || this.audio.readyState < HAVE_METADATA) {
      this.watchdog.rest();
      return 'moving';
    }
    return this.watchdog.look(this.audio, nowMs);
  }

  /** Stops for good after restarts that did not help, and shows its error. */
  giveUp(): void {
    this.removeListeners();
    quietly(() => this.audio.pause());
    this.failed = true;
    this.ready = false;
    this.errorMessage = LOAD_FAILED_TEXT;
  }

  /** Whether its levels can be read now: audible, ready, the context running, the element playing with data. */
  measurable(audible: boolean, running: boolean): boolean {
    // Looping elements never end (reading 'ended' would cost a position query every frame).
    return audible && this.ready && running && !this.audio.paused && this.audio.readyState >= HAVE_CURRENT_DATA;
  }

  /** Copies the latest samples of both sides into `bufL` and `bufR`. */
  readLevels(): void {
    this.analyserL.getFloatTimeDomainData(this.bufL);
    this.analyserR.getFloatTimeDomainData(this.bufR);
  }

  /** Moves the gain toward the deck's gain law; worked out again only when the record or the plan changed. */
  applyGain(channel: MixerChannel, plan: GainPlan): void {
    if (this.gainChannel === channel && this.gainPlanVersion === plan.version) return;
    this.gainChannel = channel;
    this.gainPlanVersion = plan.version;
    const target = dbToLinear(deckGainDb(channel, plan.settings));
    if (target === this.gainTarget) return;
    this.gainTarget = target;
    approach(this.gain.gain, target, this.host.context.currentTime, DECK_TIME_CONSTANT_S);
  }

  /** Where it is: the element's position, or the seek still waiting for its metadata. */
  position(): number {
    const time = this.audio.currentTime;
    if (Number.isFinite(time) && time > 0) return time;
    return this.pendingSeekTime && this.pendingSeekTime > 0 ? this.pendingSeekTime : 0;
  }

  /** What its audio does, for the status rules, written into `into`. */
  describe(measured: boolean, into: DeckDoes): DeckDoes {
    into.failed = this.failed;
    into.errorMessage = this.errorMessage;
    into.blocked = this.blocked;
    into.sounding = !this.audio.paused && this.ready;
    into.measured = measured;
    return into;
  }

  /** Out of the graph first, so that nothing reads the element while it lets go of its file. */
  dispose(): void {
    this.disposed = true;
    this.removeListeners();
    for (const node of [this.srcNode, this.gain, this.splitter, this.analyserL, this.analyserR]) {
      quietly(() => node.disconnect());
    }
    quietly(() => this.audio.pause());
    quietly(() => {
      this.audio.removeAttribute('src');
      this.audio.load();
    });
  }
}

// The mixer's audio engine: it takes the screen's operations and coordinates the deck list, the
// audio context, each deck's audio and the meter loop.
//
// It uses the standard Web Audio and media-element interfaces only; with no audio context on
// the platform the decks keep their state and statuses but get no audio and no metering.
import type { TrackItemDto } from '../../bridge/types';
import { AudioOutput, monitorGain } from './audioOutput';
import { clearClip } from './meter';
import { reconcileChannels, type AlgorithmMode, type MixerChannel, type PhraseMode } from './channel';
import { ChannelStore, type MixerEngineState } from './channelStore';
import type { DeckHost, GainPlan } from './deck';
import { addLibraryTrack, anySolo, isAudible, loadDroppedFile, removeDeck, type LoadResult } from './deckList';
import { Decks } from './decks';
import { emptyDeckDoes, writeDeckStatus, type DeckAsked, type DeckDoes } from './deckStatus';
import { MeterLoop, type MeterLoopHost } from './meterLoop';
import { PlaybackUrls } from './playbackUrls';
import type { MixerPlatform } from './platform';

export interface MixerEngineInputs {
  targetLufs: number;
  peakCeiling: number;
  algorithmMode: AlgorithmMode;
  tracks?: readonly TrackItemDto[];
}

function planSettings(inputs: MixerEngineInputs): GainPlan['settings'] {
  return { targetLufs: inputs.targetLufs, ceilingDbtp: inputs.peakCeiling, mode: inputs.algorithmMode };
}

export class MixerAudioEngine {
  private inputs: MixerEngineInputs;
  private readonly plan: GainPlan;
  private readonly urls: PlaybackUrls;
  private readonly output: AudioOutput;
  private readonly decks: Decks;
  private readonly store: ChannelStore;
  private readonly loop: MeterLoop;
  private host: DeckHost | null = null;
  private active = false;
  /** Scratch records of the status rules (a failed deck's status is derived in every frame). */
  private readonly asked: DeckAsked = { supported: true, urlFailed: false, audible: false };
  private readonly does: DeckDoes = emptyDeckDoes();

  constructor(
    initialChannels: readonly MixerChannel[],
    inputs: MixerEngineInputs,
    initialMonitorVolume: number | undefined,
    private readonly platform: MixerPlatform,
  ) {
    this.inputs = inputs;
    this.plan = { settings: planSettings(inputs), version: 0 };
    this.urls = new PlaybackUrls(platform.desktop);
    this.output = new AudioOutput(platform.createContext, () => this.onAudioEvent());
    this.decks = new Decks(this.plan);
    const readDeck = (c: MixerChannel, position: boolean) => this.decks.readInto(c, position);
    this.store = new ChannelStore(initialChannels, initialMonitorVolume, readDeck);
    const loopHost: MeterLoopHost = {
      deckHost: () => this.host,
      audioRuns: () => this.output.running,
      peakCeiling: () => this.inputs.peakCeiling,
      updateStatus: (channel, audible) => this.updateStatus(channel, audible),
      publish: () => this.publish(),
    };
    this.loop = new MeterLoop(platform, this.store, this.decks, loopHost);
  }

  // ---- subscription -------------------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  getState = (): MixerEngineState => this.store.getState();

  /** The synchronous mirror of the deck list, with the elements' positions while audio exists. */
  getSnapshotChannels = (): MixerChannel[] => {
    this.decks.capturePositions(this.store.mirror);
    return this.store.mirror;
  };

  // ---- lifetime -----------------------------------------------------------------------

  start(): void {
    if (this.active) return;
    this.active = true;
    this.loop.start();
    if (this.urls.awaitingConverter && this.platform.loadUrlConverter) {
      this.platform
        .loadUrlConverter()
        .then((convert) => {
          this.urls.converterLoaded(convert);
          if (this.active) this.syncAudio();
        })
        .catch((error: unknown) => {
          this.urls.converterUnavailable(error);
          if (this.deriveStatuses()) this.publish();
        });
    }
    this.syncAudio();
    this.loop.restartIfNeeded();
  }

  /** Releases all audio; positions go into the mirror first. Safe to call twice. */
  stop(): void {
    if (!this.active) return;
    this.active = false;
    this.decks.capturePositions(this.store.mirror);
    this.loop.stop();
    this.decks.disposeAll();
    this.host = null;
    this.output.close();
  }

  setInputs(inputs: MixerEngineInputs): void {
    const previous = this.inputs;
    this.inputs = inputs;
    if (inputs.tracks !== previous.tracks && inputs.tracks) {
      const next = reconcileChannels(this.store.mirror, inputs.tracks);
      if (next !== this.store.mirror) this.commit(next, false);
    }
    if (
      inputs.targetLufs !== previous.targetLufs ||
      inputs.peakCeiling !== previous.peakCeiling ||
      inputs.algorithmMode !== previous.algorithmMode
    ) {
      this.plan.settings = planSettings(inputs);
      this.plan.version += 1;
      this.decks.applyGains(this.store.mirror);
      this.loop.restartIfNeeded(true);
    }
  }

  // ---- operations ---------------------------------------------------------------------

  togglePlayAll = (): void => {
    const next = !this.store.isPlayingAll;
    this.store.isPlayingAll = next;
    this.commit(
      this.store.mirror.map((c) => ({ ...c, isPlaying: next })),
      true,
    );
  };

  toggleChannelPlay = (id: string): void => this.patch(id, (c) => ({ isPlaying: !c.isPlaying }), true);
  toggleChannelMute = (id: string): void => this.patch(id, (c) => ({ muted: !c.muted }), true);
  toggleChannelSolo = (id: string): void => this.patch(id, (c) => ({ solo: !c.solo }), true);
  setChannelPhrase = (id: string, phrase: PhraseMode): void => this.patch(id, () => ({ phraseMode: phrase }), true);
  setGlobalPhrase = (phrase: PhraseMode): void =>
    this.commit(
      this.store.mirror.map((c) => ({ ...c, phraseMode: phrase })),
      true,
    );
  removeChannel = (id: string): void => this.commit(removeDeck(this.store.mirror, id), true);
  /** While the meter loop runs, the view gets the value with the loop's next publication (a drag moves every frame). */
  updateChannelFader = (id: string, db: number): void => this.patch(id, () => ({ faderDb: db }), false, true);
  updateChannelTrim = (id: string, db: number): void => this.patch(id, () => ({ trimDb: db }), false);
  setChannelNormalized = (id: string, flag: boolean): void => this.patch(id, () => ({ normalized: flag }), true);
  toggleChannelNormalized = (id: string): void => this.patch(id, (c) => ({ normalized: !c.normalized }), true);
  resetChannelParams = (id: string): void => this.patch(id, () => ({ faderDb: 0, trimDb: 0 }), false);
  resetAllFaders = (): void =>
    this.commit(
      this.store.mirror.map((c) => ({ ...c, faderDb: 0, trimDb: 0 })),
      false,
    );

  resetAllClips = (): void => {
    this.commit(
      this.store.mirror.map((c) => cleared({ ...c })),
      false,
    );
    clearClip(this.loop.master);
    this.publish();
  };

  /** Clears one deck's clip latch and holds (the strip's clip badge). */
  clearChannelClip = (id: string): void => this.patch(id, (c) => cleared({ ...c }), false);

  setGlobalNorm = (flag: boolean): void => {
    this.commit(
      this.store.mirror.map((c) => cleared({ ...c, normalized: flag })),
      true,
    );
    clearClip(this.loop.master);
    this.publish();
  };

  loadDroppedFileOnDeck = (deckNumber: number | undefined, path: string): LoadResult => {
    const { channels, result } = loadDroppedFile(this.store.mirror, deckNumber, path, this.inputs.tracks ?? []);
    if (channels !== this.store.mirror) this.commit(channels, true);
    return result;
  };

  addLibraryChannel = (track: TrackItemDto): MixerChannel | undefined => {
    const { channels, added } = addLibraryTrack(this.store.mirror, track);
    if (!added) return undefined;
    this.commit(channels, true);
    return added;
  };

  replaceChannels = (channels: MixerChannel[]): void => this.commit(channels, true);
  setChannels = (channels: MixerChannel[]): void => this.commit(channels, false);

  toggleAudioMonitor = (): void => {
    this.unlockAudio();
    this.store.audioMonitorEnabled = !this.store.audioMonitorEnabled;
    this.output.setMaster(this.monitorLinear());
    this.publishChange();
  };

  setMonitorVolume = (volume: number): void => {
    this.store.monitorVolume = Math.min(1, Math.max(0, volume));
    this.output.setMaster(this.monitorLinear());
    this.publishChange();
  };

  /** Makes the audio context when there is none and, with `resume`, asks a suspended one to run. */
  ensureAudioContext = (resume = true): void => {
    if (!this.active) return;
    if (this.output.open(this.monitorLinear())) {
      this.host = this.deckHost();
      this.syncAudio();
    }
    if (resume) this.output.resume();
  };

  unlockAudio = (): void => {
    this.ensureAudioContext(true);
    this.syncAudio();
    this.decks.applyPlayback(this.store.mirror, true);
  };

  // ---- coordination -------------------------------------------------------------------

  private monitorLinear(): number {
    return monitorGain(this.store.audioMonitorEnabled, this.store.monitorVolume);
  }

  private deckHost(): DeckHost | null {
    const { context, masterGain } = this.output;
    if (!context || !masterGain) return null;
    return {
      context,
      output: masterGain,
      createElement: this.platform.createElement,
      onAudioEvent: () => this.onAudioEvent(),
      onRefused: () => {
        if (this.deriveStatuses()) this.publish();
      },
    };
  }

  private patch(
    id: string,
    change: (c: MixerChannel) => Partial<MixerChannel>,
    restarts: boolean,
    viewWithLoop = false,
  ): void {
    const next = this.store.patched(id, change);
    if (next) this.commit(next, restarts, viewWithLoop);
  }

  /**
   * Writes the mirror first, then the view; a change that restarts playback resumes audio.
   * `viewWithLoop`: while the meter loop runs, the view gets the change with the loop's next
   * publication (at most about 100 ms later) instead of at once.
   */
  private commit(channels: MixerChannel[], restartsPlayback: boolean, viewWithLoop = false): void {
    this.store.write(channels);
    const mirror = this.store.mirror;
    if (restartsPlayback) {
      const solo = anySolo(mirror);
      if (mirror.some((c) => isAudible(c, solo))) this.ensureAudioContext(true);
    }
    this.syncAudio();
    if (restartsPlayback) this.decks.applyPlayback(this.store.mirror, true);
    this.decks.applyGains(this.store.mirror);
    if (viewWithLoop && this.loop.running) this.loop.viewPending = true;
    else this.publishChange();
    this.loop.restartIfNeeded(this.loop.inputsChanged());
  }

  /** Brings every deck's audio in line with the deck list, then re-derives the statuses. */
  private syncAudio(): void {
    if (!this.active) {
      this.deriveStatuses();
      return;
    }
    const wanted = new Map<string, string>();
    for (const channel of this.store.mirror) {
      const url = this.urls.targetOf(channel).url;
      if (url) wanted.set(channel.id, url);
    }
    this.decks.sync(this.store.mirror, wanted, this.host);
    if (this.deriveStatuses()) this.publish();
  }

  private onAudioEvent(): void {
    if (!this.active) return;
    this.syncAudio();
    this.decks.applyPlayback(this.store.mirror, false);
    if (this.deriveStatuses()) this.publish();
    this.loop.restartIfNeeded(true);
  }

  /** One deck's status by the status rules, written into its mirror record; true when it changed. */
  private updateStatus(channel: MixerChannel, audible: boolean): boolean {
    const target = this.urls.targetOf(channel);
    const asked = this.asked;
    asked.supported = target.supported;
    asked.urlFailed = target.urlFailed;
    asked.audible = audible;
    return writeDeckStatus(channel, asked, this.decks.doing(channel.id, false, this.does));
  }

  /** Re-derives every deck's status in the mirror; true when one changed. */
  private deriveStatuses(): boolean {
    const solo = anySolo(this.store.mirror);
    let changed = false;
    for (const channel of this.store.mirror) {
      if (this.updateStatus(channel, isAudible(channel, solo))) changed = true;
    }
    return changed;
  }

  // ---- publication --------------------------------------------------------------------

  /** Publishes the whole state: every deck's levels and the master's. */
  private publish(): void {
    this.loop.viewPending = false;
    this.store.publish(false, this.loop.master, this.loop.scope);
  }

  /** Publishes a change of the deck list or a control. */
  private publishChange(): void {
    this.loop.viewPending = false;
    this.store.publish(true, this.loop.master, this.loop.scope);
  }
}

function cleared(channel: MixerChannel): MixerChannel {
  clearClip(channel);
  return channel;
}

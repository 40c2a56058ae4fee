// The meter loop: on animation frames while anything plays, falls or stays latched, it keeps each
// deck's playback in line, measures or decays its meters, sums the master, keeps the scope history
// and publishes about ten times a second.
import { REST_METER, type MeterState, type MixerChannel } from './channel';
import type { ChannelStore, ScopePoint } from './channelStore';
import type { DeckHost } from './deck';
import { anySolo, isAudible } from './deckList';
import type { Decks } from './decks';
import { emptyDeckDoes, writeDeckStatus, type DeckAsked, type DeckDoes } from './deckStatus';
import {
  atRest,
  clearMasterSum,
  decayMeter,
  emptyMasterSum,
  frameSeconds,
  measureDeck,
  updateMaster,
  type DeckMeasureSettings,
} from './meter';
import type { MixerPlatform } from './platform';

export const SCOPE_LENGTH = 140;
const PUBLISH_INTERVAL_MS = 100;
// What a deck's frame step reports, as bits.
const MEASURED = 1;
const AUDIO_RUNS = 2;
const STATUS_CHANGED = 4;

/** What the loop needs of the engine that runs it. */
export interface MeterLoopHost {
  /** The deck host while an audio context exists (a stalled deck is built anew on it). */
  deckHost(): DeckHost | null;
  /** The context's state is "running". */
  audioRuns(): boolean;
  /** The dB ceiling of normalized decks' shown peaks. */
  peakCeiling(): number;
  /** Re-derives one deck's status by the full status rules; true when it changed. */
  updateStatus(channel: MixerChannel, audible: boolean): boolean;
  publish(): void;
}

export class MeterLoop {
  readonly master: MeterState = { ...REST_METER };
  /** The master's history, oldest first; a new array with every entry (the view redraws on a new one). */
  scope: ScopePoint[] = [];
  /** A change waits for the loop's next publication. */
  viewPending = false;
  private active = false;
  private frameHandle = 0;
  private lastFrameMs = 0;
  private lastPublishMs = 0;
  /** Audibility and phrase of every deck when the loop last looked; a change replaces the loop. */
  private loopInputs = '';
  private readonly sum = emptyMasterSum();
  private readonly measureSettings: DeckMeasureSettings = { normalized: false, peakCeiling: 0, trimDb: 0, faderDb: 0 };
  /**
   * Scratch records of the status rules. A deck with working audio is asked for a supported file
   * it has a URL for (every change of them goes through a sync first).
   */
  private readonly asked: DeckAsked = { supported: true, urlFailed: false, audible: false };
  private readonly does: DeckDoes = emptyDeckDoes();

  constructor(
    private readonly platform: Pick<MixerPlatform, 'requestFrame' | 'cancelFrame' | 'nowMs'>,
    private readonly store: ChannelStore,
    private readonly decks: Decks,
    private readonly host: MeterLoopHost,
  ) {}

  /** A frame is asked for. */
  get running(): boolean {
    return this.frameHandle !== 0;
  }

  start(): void {
    this.active = true;
  }

  stop(): void {
    this.active = false;
    if (this.frameHandle) this.platform.cancelFrame(this.frameHandle);
    this.frameHandle = 0;
  }

  /** Whether the loop is needed, judged on the published state. */
  private needed(): boolean {
    const { channels, masterMeter } = this.store.getState();
    const solo = anySolo(channels);
    if (channels.some((c) => isAudible(c, solo))) return true;
    if (channels.some((c) => !atRest(c)) || !atRest(masterMeter)) return true;
    return !channels.some((c) => c.isPlaying) && (channels.some((c) => c.clipped) || masterMeter.clipped);
  }

  /**
   * Starts the loop when it is needed and not running; with `replace`, a running loop is
   * replaced by a fresh one that keeps the previous frame's time, so its next step still covers
   * the time that passed (a control change never freezes the meters).
   */
  restartIfNeeded(replace = false): void {
    if (!this.active || !this.needed()) return;
    if (this.frameHandle) {
      if (!replace) return;
      this.platform.cancelFrame(this.frameHandle);
    } else {
      this.lastFrameMs = this.platform.nowMs();
    }
    this.frameHandle = this.platform.requestFrame(this.frame);
  }

  /** Whether a deck's audibility or phrase changed since the last look (fader and trim do not count). */
  inputsChanged(): boolean {
    const channels = this.store.mirror;
    const solo = anySolo(channels);
    let key = '';
    for (const c of channels) key += `${c.id}\u0000${isAudible(c, solo) ? 1 : 0}${c.phraseMode}\u0000`;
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
    const running = this.host.audioRuns();
    const channels = this.store.mirror;
    const solo = anySolo(channels);
    clearMasterSum(this.sum);
    let flags = 0;
    let anyPlaying = false;
    let notRest = false;
    let notRestClear = false;
    let clipSet = false;
    for (const channel of channels) {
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
      this.host.publish();
    }
    if (again) this.frameHandle = this.platform.requestFrame(this.frame);
  };

  /**
   * One deck's frame: playback in line, a stuck deck started again, status, gain, then measure
   * or decay. Returns flags.
   */
  private stepDeck(channel: MixerChannel, audible: boolean, running: boolean, dt: number, nowMs: number): number {
    const deck = this.decks.get(channel.id);
    if (deck === undefined || deck.failed) {
      const flags = this.host.updateStatus(channel, audible) ? STATUS_CHANGED : 0;
      decayMeter(channel, channel.isPlaying, dt);
      return flags;
    }
    const element = deck.audio;
    let paused = element.paused;
    if (audible && paused && !deck.blocked) {
      deck.play();
      paused = element.paused;
    } else if (!audible && !paused) {
      deck.pause();
      paused = true;
    }
    deck.jumpToPhrase(channel.phraseMode);
    const verdict = deck.watch(audible && running && !paused && !deck.blocked, nowMs);
    if (verdict !== 'moving') {
      const host = this.host.deckHost();
      if (verdict === 'give up') deck.giveUp();
      else if (host) this.decks.restart(host, deck, channel);
      decayMeter(channel, channel.isPlaying, dt);
      return AUDIO_RUNS | (this.host.updateStatus(channel, audible) ? STATUS_CHANGED : 0);
    }
    const measurable = deck.measurable(audible, running);
    this.asked.audible = audible;
    let flags = writeDeckStatus(channel, this.asked, deck.describe(measurable, this.does)) ? STATUS_CHANGED : 0;
    if (running && audible && !deck.blocked) flags |= AUDIO_RUNS;
    deck.applyGain(channel, this.decks.plan);
    if (!measurable) {
      decayMeter(channel, channel.isPlaying, dt);
      return flags;
    }
    deck.readLevels();
    const settings = this.measureSettings;
    settings.normalized = channel.normalized;
    settings.peakCeiling = this.host.peakCeiling();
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
    // Made at its final size.
    const kept = Math.min(this.scope.length, SCOPE_LENGTH - 1);
    const from = this.scope.length - kept;
    const next = new Array<ScopePoint>(kept + 1);
    for (let i = 0; i < kept; i++) next[i] = this.scope[from + i];
    next[kept] = point;
    this.scope = next;
  }
}

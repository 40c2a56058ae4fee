// The mixer's deck list and settings: a synchronous mirror that every operation writes first, and
// the state the view sees, published from it.
import { REST_METER, type MeterState, type MixerChannel } from './channel';
import { playingAllState } from './deckList';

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

/** Writes what a deck's audio knows (its duration, and with `position` its position) into its mirror record. */
export type DeckReader = (channel: MixerChannel, position: boolean) => void;

export class ChannelStore {
  /**
   * The deck list as the latest operation left it, ahead of the view: several operations in one
   * user action see each other's result. The meter loop writes its levels into these records.
   */
  mirror: MixerChannel[];
  isPlayingAll = false;
  audioMonitorEnabled = false;
  monitorVolume: number;
  /** Records the store made (and may write into); others are copied on the way in. */
  private readonly owned = new WeakSet<MixerChannel>();
  /** Each mirror record's latest published copy, reused while the record is unchanged. */
  private readonly shown = new WeakMap<MixerChannel, MixerChannel>();
  private state: MixerEngineState;
  private readonly listeners = new Set<() => void>();

  constructor(
    initialChannels: readonly MixerChannel[],
    initialMonitorVolume: number | undefined,
    private readonly readDeck: DeckReader,
  ) {
    this.monitorVolume = initialMonitorVolume ?? 0.8;
    this.mirror = this.own([...initialChannels]);
    this.state = this.snapshot(false, REST_METER, []);
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): MixerEngineState => this.state;

  /** Takes `channels` as the new mirror, and the play-all state that follows from it. */
  write(channels: MixerChannel[]): void {
    this.mirror = this.own(channels);
    this.isPlayingAll = playingAllState(this.mirror, this.isPlayingAll);
  }

  /** The mirror with one deck changed; undefined when no deck has that id. */
  patched(id: string, change: (c: MixerChannel) => Partial<MixerChannel>): MixerChannel[] | undefined {
    if (!this.mirror.some((c) => c.id === id)) return undefined;
    return this.mirror.map((c) => (c.id === id ? { ...c, ...change(c) } : c));
  }

  /**
   * Publishes the view's state. `change` (a change of the deck list or a control): a deck record
   * unchanged since its last publication keeps its published copy, and the master its meter,
   * so the change re-renders only what it changed; the levels follow with the loop's next
   * publication.
   */
  publish(change: boolean, master: MeterState, scope: ScopePoint[]): void {
    this.state = this.snapshot(change, master, scope);
    for (const listener of this.listeners) listener();
  }

  private own(channels: MixerChannel[]): MixerChannel[] {
    return channels.map((c) => {
      if (this.owned.has(c)) return c;
      const copy = { ...c };
      this.owned.add(copy);
      return copy;
    });
  }

  /**
   * A deck record copied for the view, with its element's duration and, with `position`, its
   * position. Publications of the meter loop leave the position out (reading it asks the media
   * pipeline); it is read with every change of the decks, so the change that stops a deck
   * carries where it stopped.
   */
  private publishedCopy(channel: MixerChannel, position: boolean): MixerChannel {
    this.readDeck(channel, position);
    const copy = { ...channel };
    this.shown.set(channel, copy);
    return copy;
  }

  private snapshot(change: boolean, master: MeterState, scope: ScopePoint[]): MixerEngineState {
    return {
      channels: this.mirror.map((c) => (change ? this.shown.get(c) : undefined) ?? this.publishedCopy(c, change)),
      isPlayingAll: this.isPlayingAll,
      audioMonitorEnabled: this.audioMonitorEnabled,
      monitorVolume: this.monitorVolume,
      masterMeter: change && this.state ? this.state.masterMeter : { ...master },
      scopeHistory: scope,
    };
  }
}

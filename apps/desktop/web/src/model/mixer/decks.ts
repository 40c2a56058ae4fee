// Every deck's audio by deck id: built when the deck list wants it, built anew when its URL changes
// or it stalls, and disposed when the deck leaves.
import { pathKey, type MixerChannel } from './channel';
import { Deck, type DeckHost, type GainPlan } from './deck';
import { anySolo, isAudible } from './deckList';
import { emptyDeckDoes, type DeckDoes } from './deckStatus';

/** The status rules' view of a deck whose graph could not be built. */
const BUILD_FAILED: DeckDoes = { ...emptyDeckDoes(), failed: true };

export class Decks {
  private readonly byId = new Map<string, Deck>();
  /** Decks whose graph could not be built, with the URL it was built for: not tried again until it changes. */
  private readonly failedBuilds = new Map<string, string>();

  constructor(readonly plan: GainPlan) {}

  get(id: string): Deck | undefined {
    return this.byId.get(id);
  }

  /** What the deck's audio does, for the status rules; undefined while it has none. */
  doing(id: string, measured: boolean, into: DeckDoes): DeckDoes | undefined {
    const deck = this.byId.get(id);
    if (deck) return deck.describe(measured, into);
    return this.failedBuilds.has(id) ? BUILD_FAILED : undefined;
  }

  /**
   * Brings the audio in line with `wanted` (deck id to URL, in list order): disposes the audio of
   * decks not in it, and, with a `host` (an audio context exists), builds what is missing and
   * gives a deck whose URL changed a new element.
   */
  sync(channels: readonly MixerChannel[], wanted: ReadonlyMap<string, string>, host: DeckHost | null): void {
    for (const id of [...this.byId.keys()]) if (!wanted.has(id)) this.dispose(id);
    for (const [id, url] of [...this.failedBuilds]) if (wanted.get(id) !== url) this.failedBuilds.delete(id);
    if (!host) return;
    const solo = anySolo(channels);
    for (const channel of channels) {
      const url = wanted.get(channel.id);
      if (!url || this.failedBuilds.has(channel.id)) continue;
      const deck = this.byId.get(channel.id);
      if (deck && deck.activeUrl !== url) this.switchUrl(host, deck, channel, url, isAudible(channel, solo));
      else if (!deck) this.build(host, channel, url);
    }
  }

  /**
   * A deck whose URL changed gets a new element and graph in place of the old ones: in the
   * desktop web view, an element whose source changes while it feeds the graph can stall (its
   * position stops, or its audio stops reaching the analysers). The same file at a new URL (a
   * deck switched between its source and its output) keeps its position and goes on playing.
   */
  private switchUrl(host: DeckHost, deck: Deck, channel: MixerChannel, url: string, audible: boolean): void {
    const key = pathKey(channel.filePath);
    const sameFile = key !== undefined && key === deck.baseFilePath;
    const playOn = sameFile && !deck.audio.paused && audible;
    this.rebuild(host, channel, url, sameFile ? deck.position() : 0, playOn);
  }

  /** A deck that stood still once more starts again where it was, on a new element. */
  restart(host: DeckHost, deck: Deck, channel: MixerChannel): void {
    deck.watchdog.restarted();
    this.rebuild(host, channel, deck.activeUrl, deck.position(), true, deck);
  }

  private rebuild(
    host: DeckHost,
    channel: MixerChannel,
    url: string,
    position: number,
    play: boolean,
    stalled?: Deck,
  ): void {
    this.dispose(channel.id);
    const rebuilt = this.build(host, channel, url, position, stalled);
    if (rebuilt && play) rebuilt.play();
  }

  /**
   * Builds a deck's audio, to start at `startAt` seconds (by default where the deck record was);
   * a failure is kept for this URL, so the deck is not built again on every sync.
   */
  private build(
    host: DeckHost,
    channel: MixerChannel,
    url: string,
    startAt = channel.currentTime,
    stalled?: Deck,
  ): Deck | undefined {
    try {
      const deck = new Deck(host, channel, url, startAt, this.plan, stalled?.watchdog);
      this.byId.set(channel.id, deck);
      return deck;
    } catch (error) {
      console.error(`[Corvantis Audio] Could not attach real audio for ${channel.title}:`, error);
      this.failedBuilds.set(channel.id, url);
      return undefined;
    }
  }

  private dispose(id: string): void {
    const deck = this.byId.get(id);
    if (!deck) return;
    this.byId.delete(id);
    deck.dispose();
  }

  /** Plays audible decks and pauses the rest (after each one's phrase jump); `retryBlocked` is set for user actions. */
  applyPlayback(channels: readonly MixerChannel[], retryBlocked: boolean): void {
    const solo = anySolo(channels);
    for (const channel of channels) {
      const deck = this.byId.get(channel.id);
      if (!deck || deck.failed) continue;
      deck.jumpToPhrase(channel.phraseMode);
      deck.followAudibility(isAudible(channel, solo), retryBlocked);
    }
  }

  /** Moves each working deck's gain toward its gain law (only where its record or the plan changed). */
  applyGains(channels: readonly MixerChannel[]): void {
    for (const channel of channels) {
      const deck = this.byId.get(channel.id);
      if (deck && !deck.failed) deck.applyGain(channel, this.plan);
    }
  }

  /**
   * Writes the element's duration into the record and, with `position`, its position (reading
   * it asks the media pipeline, so the meter loop's publications leave it out).
   */
  readInto(channel: MixerChannel, position: boolean): void {
    const deck = this.byId.get(channel.id);
    if (!deck || deck.failed) return;
    const time = position ? deck.audio.currentTime : 0;
    if (Number.isFinite(time) && time > 0) channel.currentTime = time;
    const duration = deck.audio.duration;
    if (Number.isFinite(duration) && duration > 0) channel.durationSeconds = duration;
  }

  /** Writes where each deck with audio is into its record. */
  capturePositions(channels: readonly MixerChannel[]): void {
    for (const channel of channels) {
      const deck = this.byId.get(channel.id);
      if (!deck) continue;
      const position = deck.position();
      if (position > 0 && position !== channel.currentTime) channel.currentTime = position;
    }
  }

  disposeAll(): void {
    for (const id of [...this.byId.keys()]) this.dispose(id);
    this.failedBuilds.clear();
  }
}

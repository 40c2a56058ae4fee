import { beforeEach, describe, expect, it } from 'vitest';
import { FakeAudioContext, FakeMediaElement, mediaBehaviour, resetFakeWebAudio } from '../../test/fakeWebAudio';
import { channelFromDroppedFile, type MixerChannel } from './channel';
import { Deck, type DeckHost, type GainPlan } from './deck';
import { DECODER_TEXT, LOAD_FAILED_TEXT } from './deckStatus';

const URL_A = 'http://media/a.wav';

let context: FakeAudioContext;
let master: ReturnType<FakeAudioContext['createGain']>;
let heard: string[];
let host: DeckHost;
let plan: GainPlan;

beforeEach(() => {
  resetFakeWebAudio();
  context = new FakeAudioContext();
  master = context.createGain();
  master.connect(context.destination);
  heard = [];
  host = {
    context: context as unknown as AudioContext,
    output: master as unknown as GainNode,
    createElement: () => new FakeMediaElement() as unknown as HTMLAudioElement,
    onAudioEvent: () => heard.push('event'),
    onRefused: () => heard.push('refused'),
  };
  plan = { settings: { targetLufs: -14, ceilingDbtp: -1, mode: 'preserve' }, version: 0 };
});

function record(patch: Partial<MixerChannel> = {}): MixerChannel {
  return { ...channelFromDroppedFile(URL_A, 1), normalized: false, ...patch };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

/** A deck built for `URL_A` whose element has its metadata. */
async function loadedDeck(channel = record(), startAt = 0): Promise<{ deck: Deck; element: FakeMediaElement }> {
  const deck = new Deck(host, channel, URL_A, startAt, plan);
  await settle();
  return { deck, element: deck.audio as unknown as FakeMediaElement };
}

function peakOf(buffer: Float32Array): number {
  return buffer.reduce((peak, v) => Math.max(peak, Math.abs(v)), 0);
}

describe('a deck', () => {
  it('feeds its element through its gain to both analysers and the master, until it is disposed', async () => {
    const channel = record({ faderDb: -6 });
    const { deck, element } = await loadedDeck(channel);
    deck.play();
    deck.readLevels();
    expect([peakOf(deck.bufL), peakOf(deck.bufR), master.level()].map((v) => v.toFixed(3))).toEqual(['0.251', '0.251', '0.251']);

    // A normalized deck without output takes the planned gain (+4 dB), and a new target's (+6 dB).
    const normalized = { ...channel, normalized: true, sourceLufs: -18, sourceTruePeak: -10 };
    deck.applyGain(normalized, plan);
    expect(master.level()).toBeCloseTo(0.5 * 10 ** (-2 / 20), 3);
    plan.settings = { ...plan.settings, targetLufs: -12 };
    plan.version += 1;
    deck.applyGain(normalized, plan);
    expect(master.level()).toBeCloseTo(0.5, 3);

    deck.dispose();
    deck.readLevels();
    expect([peakOf(deck.bufL), master.level()]).toEqual([0, 0]);
    expect([element.src, element.paused]).toEqual(['', true]);
    heard.length = 0;
    element.dispatchEvent(new Event('playing'));
    expect(heard).toEqual([]);
  });

  it.each([
    // where it was asked to start, where it is once its 30 s file has its metadata
    [12, 12],
    [45, 29.9],
    [0, 0],
  ])('asked to start at %d s, seeks to %d s once its metadata arrives', async (startAt, position) => {
    const { deck, element } = await loadedDeck(record(), startAt);
    expect(element.currentTime).toBeCloseTo(position, 5);
    expect([deck.ready, deck.pendingSeekTime, heard.length > 0]).toEqual([true, undefined, true]);
  });

  it.each([
    // media error code, message
    [4, DECODER_TEXT],
    [2, LOAD_FAILED_TEXT],
  ])('tells a media error of code %d as "%s"', async (code, message) => {
    const { deck, element } = await loadedDeck();
    element.error = { code };
    element.dispatchEvent(new Event('error'));
    expect([deck.failed, deck.ready, deck.errorMessage]).toEqual([true, false, message]);
  });

  it.each([
    // the error a play request ends with, whether the deck is then blocked
    ['NotAllowedError', true],
    ['AbortError', false],
  ])('after a play request that ends in %s, is blocked: %s', async (name, blocked) => {
    mediaBehaviour.refusals.set(URL_A, name);
    const { deck } = await loadedDeck();
    deck.play();
    await settle();
    expect([deck.blocked, heard.includes('refused')]).toEqual([blocked, blocked]);
  });

  it('forgets a refusal that comes after it was disposed', async () => {
    mediaBehaviour.refusals.set(URL_A, 'NotAllowedError');
    const { deck } = await loadedDeck();
    deck.play();
    deck.dispose();
    await settle();
    expect([deck.blocked, heard.includes('refused')]).toEqual([false, false]);
  });

  it('rests its watchdog when paused: a pause between two looks never counts as standing still', async () => {
    const { deck, element } = await loadedDeck();
    deck.play();
    expect(deck.watch(true, 1000)).toBe('moving');
    deck.pause();
    deck.play();
    expect(deck.watch(true, 60_000)).toBe('moving');
    element.readyState = 0;
    expect(deck.watch(true, 120_000)).toBe('moving');
  });

  it('gives up paused, with the load failure shown and its element no longer heard', async () => {
    const { deck, element } = await loadedDeck();
    deck.play();
    deck.giveUp();
    expect([deck.failed, deck.ready, deck.errorMessage, element.paused]).toEqual([true, false, LOAD_FAILED_TEXT, true]);
    heard.length = 0;
    element.dispatchEvent(new Event('canplay'));
    expect([heard, deck.failed]).toEqual([[], true]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeAudioContext, FakeMediaElement, mediaBehaviour, resetFakeWebAudio } from '../../test/fakeWebAudio';
import { channelFromDroppedFile, type MixerChannel } from './channel';
import { LOAD_FAILED_TEXT, NO_DECODER_TEXT } from './deckStatus';
import { MixerAudioEngine } from './engine';
import type { MixerPlatform } from './platform';

const PLAN = { targetLufs: -14, peakCeiling: -1, algorithmMode: 'preserve' as const };
const FRAME_MS = 1000 / 60;

/**
 * Frames run when the test says, as the browser runs them: a frame's callbacks get the time
 * the frame began, and input handled in that frame (a fader move) comes a moment later.
 */
class Frames {
  nowMs = 1000;
  private next = 1;
  private readonly pending = new Map<number, (nowMs: number) => void>();

  platform(overrides: Partial<MixerPlatform> = {}): MixerPlatform {
    return {
      createContext: () => new FakeAudioContext() as unknown as AudioContext,
      createElement: () => new FakeMediaElement() as unknown as HTMLAudioElement,
      requestFrame: (callback) => {
        const handle = this.next++;
        this.pending.set(handle, callback);
        return handle;
      },
      cancelFrame: (handle) => void this.pending.delete(handle),
      nowMs: () => this.nowMs,
      desktop: false,
      loadUrlConverter: null,
      ...overrides,
    };
  }

  get running(): boolean {
    return this.pending.size > 0;
  }

  /** One frame: `input` runs after the frame began, then the frame's callbacks. */
  run(input?: () => void): void {
    const began = this.nowMs + FRAME_MS;
    this.nowMs = began + 2;
    input?.();
    // Elements that play with data move on with the clock.
    for (const element of FakeMediaElement.made) {
      if (!element.paused && element.readyState >= 3 && !element.stalled) element.currentTime += (FRAME_MS + 2) / 1000;
    }
    const callbacks = [...this.pending.values()];
    this.pending.clear();
    for (const callback of callbacks) callback(began);
  }

  runFor(seconds: number, input?: (frame: number) => void): void {
    const count = Math.round((seconds * 1000) / FRAME_MS);
    for (let frame = 0; frame < count; frame++) this.run(input ? () => input(frame) : undefined);
  }
}

function deck(url: string, number: number, patch: Partial<MixerChannel> = {}): MixerChannel {
  return { ...channelFromDroppedFile(url, number), normalized: false, ...patch };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

let frames: Frames;
let engine: MixerAudioEngine | undefined;

function startEngine(decks: MixerChannel[], platform = frames.platform()): MixerAudioEngine {
  engine = new MixerAudioEngine(decks, PLAN, 0.8, platform);
  engine.start();
  return engine;
}

beforeEach(() => {
  resetFakeWebAudio();
  frames = new Frames();
});

afterEach(() => {
  engine?.stop();
  engine = undefined;
});

/** The decks started and playing for 0.3 s. */
async function startPlaying(decks: MixerChannel[]): Promise<MixerAudioEngine> {
  const mixer = startEngine(decks);
  mixer.togglePlayAll();
  await settle();
  frames.runFor(0.3);
  return mixer;
}

/** Two decks playing a -6 dB sine for half a second. */
async function twoPlayingDecks() {
  const a = deck('http://media/a.wav', 1);
  const b = deck('http://media/b.wav', 2);
  const mixer = startEngine([a, b]);
  mixer.togglePlayAll();
  await settle();
  frames.runFor(0.5);
  expect(mixer.getState().channels.map((c) => Math.round(c.lPeak))).toEqual([-6, -6]);
  return { mixer, a, b };
}

describe('the meter loop keeps its clock across control changes', () => {
  it('lets holds run down and a stopped deck fall to -60 while a fader is dragged', async () => {
    const { mixer, a, b } = await twoPlayingDecks();

    // A 2.5 s drag of deck 1's fader from 0 to -20 dB, one move per frame; deck 2 stops early on.
    mixer.toggleChannelPlay(b.id);
    frames.runFor(2.5, (frame) => mixer.updateChannelFader(a.id, -Math.min(20, frame / 5)));

    const [dragged, stopped] = mixer.getState().channels;
    expect(dragged.lPeak).toBeCloseTo(-26.02, 1);
    expect(dragged.lHold).toBeCloseTo(-26.02, 1);
    expect([stopped.lPeak, stopped.lRms, stopped.lHold]).toEqual([-60, -60, -60]);
    const master = mixer.getState().masterMeter;
    expect(Math.max(master.lHold, master.rHold)).toBeLessThan(-20);
  });

  it('keeps the previous frame time when a listed change replaces the loop', async () => {
    const { mixer, a, b } = await twoPlayingDecks();
    // Soloing deck 1 on and off on every frame flips deck 3's audibility, which replaces the
    // loop each time; the muted deck's meters still fall.
    mixer.toggleChannelMute(b.id);
    const c = deck('http://media/c.wav', 3, { isPlaying: true });
    mixer.replaceChannels([...mixer.getSnapshotChannels(), c]);
    await settle();
    frames.runFor(2.5, () => mixer.toggleChannelSolo(a.id));
    expect(mixer.getState().channels[1].lPeak).toBe(-60);
    expect(mixer.getState().channels[1].lHold).toBe(-60);
  });

  it("gives the view a fader move with the loop's next publication while it runs, at once while it rests", async () => {
    const a = deck('http://media/a.wav', 1);
    const mixer = startEngine([a]);
    mixer.updateChannelFader(a.id, -3);
    expect(mixer.getState().channels[0].faderDb).toBe(-3);
    mixer.togglePlayAll();
    await settle();
    frames.runFor(0.2);
    mixer.updateChannelFader(a.id, -9);
    expect(mixer.getState().channels[0].faderDb).toBe(-3);
    expect(mixer.getSnapshotChannels()[0].faderDb).toBe(-9);
    frames.runFor(0.12);
    expect(mixer.getState().channels[0].faderDb).toBe(-9);
  });

  it('stops when everything is at rest and starts again with playback', async () => {
    const a = deck('http://media/a.wav', 1);
    const mixer = await startPlaying([a]);
    mixer.togglePlayAll();
    frames.runFor(2);
    expect(frames.running).toBe(false);
    mixer.updateChannelFader(a.id, -3);
    expect(frames.running).toBe(false);
    mixer.togglePlayAll();
    expect(frames.running).toBe(true);
  });
});

describe('a deck whose file or URL changes', () => {
  // change: what the user does to deck 1 while it plays at 12.5 s; startsAt: where the new
  // element starts; plays: whether it goes on playing (a dropped file waits for Play); peak:
  // the level shown then (the output is 6 dB louder than the source).
  it.each([
    { change: 'switches it to its output', url: 'http://media/a-out.wav', startsAt: 12.5, plays: true, peak: -6 },
    { change: 'drops another file on it', url: 'http://media/b.wav', startsAt: 0, plays: false, peak: -60 },
  ])('gets a new element when the user $change; the old one lets go of its file', async ({ url, startsAt, plays, peak }) => {
    mediaBehaviour.amplitudes.set('http://media/a.wav', 0.25);
    mediaBehaviour.amplitudes.set('http://media/a-out.wav', 0.5);
    mediaBehaviour.amplitudes.set('http://media/b.wav', 0.25);
    const a = deck('http://media/a.wav', 1, { outputPath: 'http://media/a-out.wav' });
    const mixer = await startPlaying([a]);
    const [old] = FakeMediaElement.made;
    old.currentTime = 12.5;

    if (url === 'http://media/b.wav') mixer.loadDroppedFileOnDeck(1, url);
    else mixer.toggleChannelNormalized(a.id);
    await settle();
    frames.runFor(0.5);

    expect(FakeMediaElement.made).toHaveLength(2);
    const [, current] = FakeMediaElement.made;
    expect([old.src, old.paused]).toEqual(['', true]);
    expect([current.src, current.paused]).toEqual([url, !plays]);
    expect(current.currentTime).toBeCloseTo(plays ? startsAt + 0.5 : startsAt, 0);
    expect(Math.round(mixer.getState().channels[0].lPeak)).toBe(peak);
  });
});

describe('a deck that stands still while it should play', () => {
  // stall: how the element gets stuck after it was seeked to 7.5 s.
  it.each([
    { stall: 'waits for data that never comes', stick: (e: FakeMediaElement) => void (e.readyState = 2) },
    { stall: 'has data, but its position stands', stick: (e: FakeMediaElement) => void (e.stalled = true) },
  ])('starts again where it was, on a new element, after 3 s, when it $stall', async ({ stick }) => {
    const a = deck('http://media/a.wav', 1);
    const mixer = await startPlaying([a]);
    const [stuck] = FakeMediaElement.made;
    stuck.currentTime = 7.5;
    stick(stuck);
    frames.runFor(2);
    expect(FakeMediaElement.made).toHaveLength(1);
    frames.runFor(1);
    expect(FakeMediaElement.made).toHaveLength(2);
    await settle();
    frames.runFor(0.3);
    const [, fresh] = FakeMediaElement.made;
    expect([stuck.src, stuck.paused]).toEqual(['', true]);
    expect([fresh.src, fresh.paused]).toEqual(['http://media/a.wav', false]);
    expect(fresh.currentTime).toBeGreaterThanOrEqual(7.5);
    expect(fresh.currentTime).toBeLessThan(8.5);
    expect(Math.round(mixer.getState().channels[0].lPeak)).toBe(-6);
  });

  it('counts a position that creeps on while the element waits for data as standing still', async () => {
    const a = deck('http://media/a.wav', 1);
    await startPlaying([a]);
    const [stuck] = FakeMediaElement.made;
    stuck.readyState = 2;
    frames.runFor(3.2, () => void (stuck.currentTime += 0.001));
    expect(FakeMediaElement.made).toHaveLength(2);
  });

  it('waits 3, 6 and 12 s before each restart of a deck that stands still on every new element, then shows its error', async () => {
    const a = deck('http://media/a.wav', 1);
    const mixer = await startPlaying([a]);
    const standStill = () => {
      for (const element of FakeMediaElement.made) element.stalled = true;
    };
    const start = frames.nowMs;
    // seconds since it first stood still, elements made by then, the status shown
    const timeline: Array<[number, number, string]> = [
      [2.8, 1, 'playing'],
      [3.8, 2, 'playing'],
      [9.0, 2, 'playing'],
      [10.2, 3, 'playing'],
      [21.6, 3, 'playing'],
      [23.0, 4, 'playing'],
      [34.4, 4, 'playing'],
      [35.8, 4, 'error'],
      [60, 4, 'error'],
    ];
    for (const [at, made, status] of timeline) {
      while (frames.nowMs - start < at * 1000) frames.run(standStill);
      await settle();
      expect([FakeMediaElement.made.length, mixer.getState().channels[0].audioStatus], `at ${at} s`).toEqual([made, status]);
    }
    expect(mixer.getState().channels[0].audioError).toBe(LOAD_FAILED_TEXT);
    expect(FakeMediaElement.made[3].paused).toBe(true);
  });

  it.each([
    { rest: 'paused', toggle: (mixer: MixerAudioEngine, id: string) => mixer.toggleChannelPlay(id) },
    { rest: 'muted', toggle: (mixer: MixerAudioEngine, id: string) => mixer.toggleChannelMute(id) },
  ])('counts only the time it is meant to play: $rest between its stalls, it still reaches its error', async ({ toggle }) => {
    const a = deck('http://media/a.wav', 1);
    const mixer = await startPlaying([a]);
    const newest = () => FakeMediaElement.made[FakeMediaElement.made.length - 1];
    // Each element plays for a second, is paused (or muted) for 4 s and played again while it
    // moves, plays another second, then stands still.
    // stall, seconds it waits, elements made after the wait, the status shown then
    const outcomes: Array<[number, number, number, string]> = [
      [1, 3, 2, 'playing'],
      [2, 6, 3, 'playing'],
      [3, 12, 4, 'playing'],
      [4, 12, 4, 'error'],
    ];
    for (const [stall, waits, made, status] of outcomes) {
      frames.runFor(1);
      toggle(mixer, a.id);
      frames.runFor(4);
      toggle(mixer, a.id);
      await settle();
      frames.runFor(1);
      const before = FakeMediaElement.made.length;
      newest().stalled = true;
      frames.runFor(waits - 1);
      expect(FakeMediaElement.made.length, `${waits - 1} s into stall ${stall}`).toBe(before);
      frames.runFor(2);
      await settle();
      expect([FakeMediaElement.made.length, mixer.getState().channels[0].audioStatus], `after stall ${stall}`).toEqual([
        made,
        status,
      ]);
    }
    expect(mixer.getState().channels[0].audioError).toBe(LOAD_FAILED_TEXT);
  });

  it('waits 3 s again once a restarted deck has played steadily', async () => {
    const a = deck('http://media/a.wav', 1);
    await startPlaying([a]);
    FakeMediaElement.made[0].stalled = true;
    frames.runFor(3.2);
    await settle();
    expect(FakeMediaElement.made).toHaveLength(2);
    frames.runFor(5);
    FakeMediaElement.made[1].stalled = true;
    frames.runFor(3.2);
    expect(FakeMediaElement.made).toHaveLength(3);
  });

  it('is left alone while it is paused or muted, or has not yet got its metadata', async () => {
    mediaBehaviour.unanswered.add('http://media/c.wav');
    const a = deck('http://media/a.wav', 1);
    const b = deck('http://media/b.wav', 2);
    const c = deck('http://media/c.wav', 3);
    const mixer = await startPlaying([a, b, c]);
    mixer.toggleChannelPlay(a.id);
    mixer.toggleChannelMute(b.id);
    for (const element of FakeMediaElement.made) element.stalled = true;
    frames.runFor(5);
    expect(FakeMediaElement.made).toHaveLength(3);
  });
});

describe('a deck whose audio cannot be made', () => {
  it('marks a graph that fails to build as failed until its URL changes', async () => {
    FakeAudioContext.failSources = true;
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const a = deck('http://media/a.wav', 1, { outputPath: 'http://media/a-out.wav' });
    const mixer = startEngine([a]);
    mixer.togglePlayAll();
    for (let press = 0; press < 5; press++) {
      mixer.unlockAudio();
      mixer.toggleChannelMute(a.id);
      frames.run();
    }
    expect(FakeMediaElement.made).toHaveLength(1);
    expect(error).toHaveBeenCalledTimes(1);
    expect(mixer.getState().channels[0]).toMatchObject({ audioStatus: 'error', audioError: NO_DECODER_TEXT });

    FakeAudioContext.failSources = false;
    mixer.toggleChannelNormalized(a.id);
    await settle();
    expect(FakeMediaElement.made).toHaveLength(2);
    expect(FakeMediaElement.made[1].src).toBe('http://media/a-out.wav');
    frames.run();
    expect(mixer.getState().channels[0].audioStatus).not.toBe('error');
  });

  it.each([
    // case, status shown, the shell's URL converter
    ['the converter does not load', 'error', () => Promise.reject(new Error('no bridge'))],
    ['the converter throws for the path', 'error', async () => (): string => {
      throw new Error('bad path');
    }],
    ['the converter gives no URL', 'error', async () => (path: string) => encodeURIComponent(path)],
    ['the converter gives a URL', 'ready', async () => (path: string) => `http://media${path}`],
  ])('in the desktop shell, when %s, a deck shows %s', async (_case, status, loadUrlConverter) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const platform = frames.platform({ desktop: true, loadUrlConverter: loadUrlConverter as MixerPlatform['loadUrlConverter'] });
    const mixer = startEngine([deck('/m/a.wav', 1)], platform);
    await settle();
    const shown = mixer.getState().channels[0];
    expect(shown.audioStatus ?? 'ready').toBe(status);
    expect(shown.audioError).toBe(status === 'error' ? LOAD_FAILED_TEXT : undefined);
  });

  it('plays a deck once its URL works', async () => {
    mediaBehaviour.amplitudes.set('http://media/m/a.wav', 0.25);
    const platform = frames.platform({ desktop: true, loadUrlConverter: async () => (path: string) => `http://media${path}` });
    const mixer = startEngine([deck('/m/a.wav', 1)], platform);
    await settle();
    mixer.togglePlayAll();
    await settle();
    frames.runFor(0.2);
    expect(mixer.getState().channels[0].lPeak).toBeCloseTo(-12.04, 1);
  });
});

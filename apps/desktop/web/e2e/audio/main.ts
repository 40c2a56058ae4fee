// Test-only page: mounts the mixer engine on the page's real Web Audio with decks whose
// paths are URLs of the test's loopback server, and offers the meter drawing and offline
// gain checks to the browser tests. Built by e2e/audio/run.mjs only; never shipped.
import { channelFromDroppedFile, type MixerChannel } from '../../src/model/mixer/channel';
import { dbToLinear } from '../../src/model/mixer/levels';
import { MixerAudioEngine, type MixerEngineInputs } from '../../src/model/mixer/engine';
import { DECK_TIME_CONSTANT_S, approach } from '../../src/model/mixer/gainRamp';
import { pagePlatform } from '../../src/model/mixer/platform';
import { deckSegmentCount, drawStereoMeter, type StereoLevels } from '../../src/components/mixer/meterDrawing';

interface DeckSpec {
  url: string;
  outputUrl?: string;
  normalized?: boolean;
  faderDb?: number;
  trimDb?: number;
  sourceLufs?: number;
  sourceTruePeak?: number;
  currentTime?: number;
}

let engine: MixerAudioEngine | null = null;
const elements: HTMLAudioElement[] = [];
// What each deck's element did, noted when it happened: a position read later from the test
// driver has moved on by however long the driver took.
const MEDIA_EVENTS = ['pause', 'playing'] as const;
const mediaEvents: { deck: number; type: string; time: number; src: string | null }[] = [];
let pendingFrames = 0;
let framesRun = 0;
let openContexts = 0;
let contextsMade = 0;

function start(specs: DeckSpec[], inputs: MixerEngineInputs): string[] {
  const decks: MixerChannel[] = specs.map((spec, i) => ({
    ...channelFromDroppedFile(spec.url, i + 1),
    outputPath: spec.outputUrl,
    normalized: spec.normalized ?? false,
    faderDb: spec.faderDb ?? 0,
    trimDb: spec.trimDb ?? 0,
    sourceLufs: spec.sourceLufs ?? -14,
    sourceTruePeak: spec.sourceTruePeak ?? 0,
    currentTime: spec.currentTime ?? 0,
  }));
  const platform = pagePlatform(false, null);
  const createContext = platform.createContext as () => AudioContext;
  platform.createContext = () => {
    const context = createContext();
    contextsMade += 1;
    openContexts += 1;
    const close = context.close.bind(context);
    context.close = () => {
      openContexts -= 1;
      return close();
    };
    return context;
  };
  const createElement = platform.createElement;
  const requestFrame = platform.requestFrame;
  platform.createElement = () => {
    const element = createElement();
    const deck = elements.push(element) - 1;
    for (const type of MEDIA_EVENTS) {
      element.addEventListener(type, () =>
        mediaEvents.push({ deck, type, time: element.currentTime, src: element.getAttribute('src') }),
      );
    }
    return element;
  };
  platform.requestFrame = (callback) => {
    pendingFrames += 1;
    return requestFrame((now) => {
      pendingFrames -= 1;
      framesRun += 1;
      callback(now);
    });
  };
  const cancelFrame = platform.cancelFrame;
  platform.cancelFrame = (handle) => {
    pendingFrames -= 1;
    cancelFrame(handle);
  };
  engine = new MixerAudioEngine(decks, inputs, 0.8, platform);
  engine.start();
  document.getElementById('unlock')?.addEventListener('click', () => engine?.unlockAudio());
  return decks.map((d) => d.id);
}

function state() {
  const s = (engine as MixerAudioEngine).getState();
  return {
    ...s,
    channels: s.channels.map(({ sourceFile: _ignored, ...rest }) => rest),
    loopRunning: pendingFrames > 0,
    framesRun,
    positions: elements.map((e) => ({ src: e.getAttribute('src'), time: e.currentTime, paused: e.paused })),
    mediaEvents,
  };
}

/** Ends the engine as the screen's unmount does and starts it again (React's double mount). */
function restart(): number[] {
  const engineNow = engine as MixerAudioEngine;
  engineNow.stop();
  engineNow.stop();
  const positions = engineNow.getSnapshotChannels().map((c) => c.currentTime);
  engineNow.start();
  return positions;
}

function contexts() {
  return { open: openContexts, made: contextsMade };
}

function call(operation: string, ...args: unknown[]): unknown {
  const target = engine as unknown as Record<string, (...a: unknown[]) => unknown>;
  const result = target[operation](...args);
  return result === undefined ? null : JSON.parse(JSON.stringify(result));
}

/** Draws a deck meter and reads the colour at the centre of each segment of the left bar. */
function meterSegments(width: number, height: number, levels: StereoLevels, ceiling: number, normalized: boolean, simple: boolean) {
  const canvas = document.getElementById('meter') as HTMLCanvasElement;
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true }) as CanvasRenderingContext2D;
  drawStereoMeter(ctx, width, height, levels, ceiling, normalized, simple);
  const n = deckSegmentCount(height);
  const a = height - 12;
  const s = (a - (n - 1) * 1.5) / n;
  const x = simple ? Math.floor(width * 0.16) + 2 : 6 + 2;
  const hex = (x: number, y: number) => {
    const [r, g, b] = ctx.getImageData(Math.floor(x), Math.floor(y), 1, 1).data;
    return `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
  };
  const segments: string[] = [];
  for (let i = 0; i < n; i++) segments.push(hex(x, 6 + a - (i + 1) * (s + 1.5) + 1.5 + s / 2));
  return { count: n, segments };
}

function pixelAt(x: number, y: number): string {
  const canvas = document.getElementById('meter') as HTMLCanvasElement;
  const ctx = canvas.getContext('2d', { willReadFrequently: true }) as CanvasRenderingContext2D;
  const [r, g, b, alpha] = ctx.getImageData(x, y, 1, 1).data;
  return `${[r, g, b, alpha].join(',')}`;
}

/** Renders a step of a gain from 1 to `toDb` at about `atS` through the engine's approach. */
async function offlineDeckStep(toDb: number, atS: number) {
  const rate = 48000;
  const ctx = new OfflineAudioContext(1, Math.round(rate * (atS + 0.2)), rate);
  const source = new ConstantSourceNode(ctx, { offset: 1 });
  const gain = ctx.createGain();
  source.connect(gain).connect(ctx.destination);
  source.start();
  let startS = 0;
  ctx.suspend(atS).then(() => {
    startS = ctx.currentTime;
    approach(gain.gain, dbToLinear(toDb), ctx.currentTime, DECK_TIME_CONSTANT_S);
    ctx.resume();
  });
  const buffer = await ctx.startRendering();
  return { rate, startS, samples: Array.from(buffer.getChannelData(0)) };
}

/** Renders the engine's master bus on an offline context while the monitor is switched on. */
async function offlineMonitor(atS: number) {
  const rate = 48000;
  const ctx = new OfflineAudioContext(1, Math.round(rate * (atS + 0.25)), rate);
  let master: GainNode | null = null;
  const createGain = ctx.createGain.bind(ctx);
  ctx.createGain = () => {
    const node = createGain();
    master = master ?? node;
    return node;
  };
  const platform = pagePlatform(false, null);
  platform.createContext = () => ctx as unknown as AudioContext;
  const offlineEngine = new MixerAudioEngine([], { targetLufs: -14, peakCeiling: -1, algorithmMode: 'preserve' }, 0.8, platform);
  offlineEngine.start();
  offlineEngine.ensureAudioContext(false);
  const source = new ConstantSourceNode(ctx, { offset: 1 });
  source.connect(master as unknown as GainNode);
  source.start();
  let startS = 0;
  ctx.suspend(atS).then(() => {
    startS = ctx.currentTime;
    // The switch also asks a suspended context to resume; here rendering resumes only after it.
    const resume = ctx.resume.bind(ctx);
    ctx.resume = () => Promise.resolve();
    offlineEngine.toggleAudioMonitor();
    ctx.resume = resume;
    void ctx.resume();
  });
  const buffer = await ctx.startRendering();
  offlineEngine.stop();
  return { rate, startS, samples: Array.from(buffer.getChannelData(0)) };
}

// Playback started by the page itself, with no user activation from the test driver (whose
// script calls count as user gestures): the status changes go to the console.
const autoplayUrl = new URLSearchParams(location.search).get('play');
if (autoplayUrl) {
  start([{ url: autoplayUrl }], { targetLufs: -14, peakCeiling: -1, algorithmMode: 'preserve' });
  const started = engine as unknown as MixerAudioEngine;
  let last = '';
  started.subscribe(() => {
    const status = started.getState().channels[0].audioStatus ?? '';
    if (status !== last) console.log(`status:${status}`);
    last = status;
  });
  started.togglePlayAll();
}

Object.assign(window, {
  mixerTest: { start, state, call, restart, contexts, meterSegments, pixelAt, offlineDeckStep, offlineMonitor },
});
// ?view: the whole mixer screen (e2e/audio/view.tsx) instead of the engine alone.
if (new URLSearchParams(location.search).has('view')) await import('./view');
document.title = 'ready';

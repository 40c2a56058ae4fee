// Benchmark page of the mixer (built and opened by bench/mixer/run.mjs only): the engine's
// frame step against a bare copy-and-measure loop over the same number of playing files, the
// heap over a long run, and the screen with eight playing decks, with and without a fader drag.
// Each loop's request for its next frame is timed apart from its step: the first request in a
// frame costs the browser about as much as the whole step (it schedules the frame), and both
// loops pay it alike. The runner pools the raw times of several rounds.
import { createRoot } from 'react-dom/client';
import './bench.css';
import { MixerAudioEngine } from '../../src/model/mixer/engine';
import { pagePlatform } from '../../src/model/mixer/platform';
import { MixerView } from '../../src/components/mixer/MixerView';
import { EMPTY_MIXER_SESSION } from '../../src/model/mixerSession';
import { channelFromDroppedFile } from '../../src/model/mixer/channel';

const urls = (base: string, n: number) => Array.from({ length: n }, (_, i) => `${base}/deck${i + 1}.wav`);
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The raw step times and next-frame request times of one run, in ms. */
function raw(times: Float64Array, count: number, scheduling: Float64Array) {
  return { times: Array.from(times.subarray(0, count)), scheduling: Array.from(scheduling.subarray(0, count)) };
}

/** The engine's frame step (timed inside its own animation-frame loop) with n playing decks. */
async function engineFrames(base: string, n: number, seconds: number, warmSeconds = 1.5) {
  const times = new Float64Array(100000);
  const scheduling = new Float64Array(100000);
  let count = 0;
  let timing = false;
  let scheduleMs = 0;
  const platform = pagePlatform(false, null);
  platform.requestFrame = (callback) => {
    const asked = performance.now();
    const handle = requestAnimationFrame((now) => {
      scheduleMs = 0;
      const begun = performance.now();
      callback(now);
      if (timing && count < times.length) {
        scheduling[count] = scheduleMs;
        times[count++] = performance.now() - begun - scheduleMs;
      }
    });
    scheduleMs += performance.now() - asked;
    return handle;
  };
  // Its own frames are cancelled by their own handles: a loop the engine replaces must end.
  platform.cancelFrame = (handle) => cancelAnimationFrame(handle);
  const decks = urls(base, n).map((url, i) => ({ ...channelFromDroppedFile(url, i + 1), normalized: false }));
  const engine = new MixerAudioEngine(decks, { targetLufs: -14, peakCeiling: -1, algorithmMode: 'preserve' }, 0.8, platform);
  engine.start();
  engine.togglePlayAll();
  await wait(warmSeconds * 1000);
  const measured = () => engine.getState().channels.filter((c) => c.audioStatus === 'playing').length;
  timing = true;
  await wait(seconds * 1000);
  timing = false;
  const playing = measured();
  engine.stop();
  return { ...raw(times, count, scheduling), playing };
}

/** The reference: n elements, each split into two analysers; per frame copy both and measure. */
async function bareFrames(base: string, n: number, seconds: number, warmSeconds = 1.5) {
  const context = new AudioContext();
  const master = context.createGain();
  master.gain.value = 0;
  master.connect(context.destination);
  const sides: { analyser: AnalyserNode; buffer: Float32Array<ArrayBuffer> }[] = [];
  const elements: HTMLAudioElement[] = [];
  for (const url of urls(base, n)) {
    const audio = new Audio();
    audio.crossOrigin = 'anonymous';
    audio.loop = true;
    audio.src = url;
    const source = context.createMediaElementSource(audio);
    const splitter = context.createChannelSplitter(2);
    source.connect(splitter);
    source.connect(master);
    for (const output of [0, 1]) {
      const analyser = context.createAnalyser();
      analyser.fftSize = 1024;
      splitter.connect(analyser, output);
      sides.push({ analyser, buffer: new Float32Array(analyser.frequencyBinCount) });
    }
    elements.push(audio);
    void audio.play();
  }
  await context.resume();
  await wait(warmSeconds * 1000);
  const times = new Float64Array(100000);
  const scheduling = new Float64Array(100000);
  let count = 0;
  let sink = 0;
  let running = true;
  const step = () => {
    if (!running) return;
    const begun = performance.now();
    for (const side of sides) {
      side.analyser.getFloatTimeDomainData(side.buffer);
      let peak = 0;
      let sum = 0;
      const b = side.buffer;
      for (let i = 0; i < b.length; i++) {
        const v = b[i];
        const m = v < 0 ? -v : v;
        if (m > peak) peak = m;
        sum += v * v;
      }
      sink += peak + Math.sqrt(sum / b.length);
    }
    const stepped = performance.now();
    requestAnimationFrame(step);
    if (count < times.length) {
      times[count] = stepped - begun;
      scheduling[count++] = performance.now() - stepped;
    }
  };
  requestAnimationFrame(step);
  await wait(seconds * 1000);
  running = false;
  for (const audio of elements) audio.pause();
  await context.close();
  return { ...raw(times, count, scheduling), sink: sink > 0 };
}

/** Heap used before and after a long run with n playing decks (gc before each reading). */
async function heap(base: string, n: number, seconds: number) {
  const gc = (window as unknown as { gc?: () => void }).gc;
  const used = () => (performance as unknown as { memory: { usedJSHeapSize: number } }).memory.usedJSHeapSize;
  const platform = pagePlatform(false, null);
  const decks = urls(base, n).map((url, i) => ({ ...channelFromDroppedFile(url, i + 1), normalized: false }));
  const engine = new MixerAudioEngine(decks, { targetLufs: -14, peakCeiling: -1, algorithmMode: 'preserve' }, 0.8, platform);
  engine.start();
  engine.togglePlayAll();
  await wait(2000);
  gc?.();
  const before = used();
  const samples: number[] = [];
  for (let s = 0; s < seconds; s++) {
    await wait(1000);
    gc?.();
    samples.push(used());
  }
  engine.stop();
  return { beforeBytes: before, afterBytes: samples[samples.length - 1], maxBytes: Math.max(...samples), gc: !!gc };
}

function frameIntervals(seconds: number): Promise<number[]> {
  return new Promise((resolve) => {
    const intervals: number[] = [];
    let last = 0;
    const end = performance.now() + seconds * 1000;
    const tick = (now: number) => {
      if (last > 0) intervals.push(now - last);
      last = now;
      if (now < end) requestAnimationFrame(tick);
      else resolve(intervals);
    };
    requestAnimationFrame(tick);
  });
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? 0;
}


/**
 * Drags deck 1's fader for `seconds`: pressed on the fader, then one pointer move in every
 * frame, made before the frame's other callbacks as the browser's own input is.
 */
async function dragFader(seconds: number): Promise<number[]> {
  const track = document.querySelector('[data-testid="dj-fader"]') as HTMLElement;
  const box = track.getBoundingClientRect();
  const x = box.left + box.width / 2;
  track.dispatchEvent(new MouseEvent('mousedown', { clientX: x, clientY: box.top + box.height * 0.22, bubbles: true }));
  await wait(50);
  let step = 0;
  let dragging = true;
  const move = () => {
    if (!dragging) return;
    requestAnimationFrame(move);
    step += 1;
    const travel = (step % 240) / 240; // down and up again, every 4 s at 60 frames a second
    const y = box.top + box.height * (0.22 + 0.6 * (travel < 0.5 ? travel * 2 : 2 - travel * 2));
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, bubbles: true }));
  };
  requestAnimationFrame(move);
  const intervals = await frameIntervals(seconds);
  dragging = false;
  window.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  return intervals;
}

/** The screen with n playing decks: frame intervals over `seconds`, against the same screen stopped. */
async function screenFrames(base: string, n: number, seconds: number) {
  const blank = await frameIntervals(2);
  const decks = urls(base, n).map((url, i) => ({ ...channelFromDroppedFile(url, i + 1), normalized: false }));
  const root = createRoot(document.getElementById('root') as HTMLElement);
  root.render(
    <MixerView
      simpleMode={false}
      sessionState={{ ...EMPTY_MIXER_SESSION, channels: decks }}
      onSessionChange={() => undefined}
      onOpenFolder={() => undefined}
    />,
  );
  await wait(500);
  const idle = await frameIntervals(2);
  const play = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.includes('Play All'));
  play?.click();
  await wait(1500);
  const intervals = await frameIntervals(seconds);
  const peaks = Array.from(document.querySelectorAll('[data-testid^="peak-readout-"]')).map((e) => e.textContent);
  return { blankMedianMs: median(blank), idleMedianMs: median(idle), intervals, peaks };
}

/** After screenFrames: the same playing screen for `seconds` more, without a drag. */
async function playingFrames(seconds: number) {
  return { intervals: await frameIntervals(seconds) };
}

/** After screenFrames: the same playing screen while deck 1's fader is dragged. */
async function dragFrames(seconds: number) {
  const intervals = await dragFader(seconds);
  const fader = document.querySelector('[data-testid^="fader-readout-"]')?.textContent;
  return { intervals, fader };
}

Object.assign(window, { mixerBench: { engineFrames, bareFrames, heap, screenFrames, playingFrames, dragFrames } });
document.title = 'ready';

// The waveform benchmark page: the comparison dialog's two lanes drawn for the demo's
// 7375-bin previews at zoom 1 and zoom 8, and the dialog itself for a pan drag that
// bench/waveform/run.mjs makes with the mouse.
import '../../src/styles/index.css';
import { createRoot } from 'react-dom/client';
import type { TrackItem } from '../../src/model/trackItem';
import { drawLane, fullLaneHeight } from '../../src/components/waveform/drawLane';
import { WaveformComparisonDialog } from '../../src/components/waveform/WaveformComparisonDialog';
import { previewDurationSeconds } from '../../src/model/waveform/preview';
import { syntheticPreview } from '../../src/model/waveform/synthetic';
import { comparisonWindow, OUTPUT_COLOR, SOURCE_COLOR } from '../../src/model/waveform/views';

declare global {
  interface Window {
    runLaneBench: () => Promise<LaneFigures>;
    openDialog: () => Promise<void>;
    startCounting: () => void;
    stopCounting: () => DragFigures;
    dragLane: (ms: number) => Promise<number>;
    __CORVANTIS_DEMO_WAVEFORMS__?: unknown;
  }
}

interface LaneFigures {
  bins: number;
  widthPx: number;
  pixelRatio: number;
  zoom1Ms: number;
  zoom8Ms: number;
}

interface DragFigures {
  frames: number;
  draws: number;
  maxDrawsPerCanvasPerFrame: number;
  panStart: string;
  panEnd: string;
}

const FILE = 'dynamic_dance_model.wav';
const WIDTH_PX = 1064;
const ROUNDS = 40;

const source = syntheticPreview(FILE, 'source', -1);
const output = syntheticPreview(FILE, 'output', -1);
const host = document.getElementById('bench')!;

function makeCanvas(ratio: number): CanvasRenderingContext2D {
  const canvas = document.createElement('canvas');
  const height = fullLaneHeight(2);
  canvas.style.cssText = `display:block;width:${WIDTH_PX}px;height:${height}px`;
  canvas.width = Math.round(WIDTH_PX * ratio);
  canvas.height = Math.round(height * ratio);
  host.append(canvas);
  return canvas.getContext('2d')!;
}

/** Median time to draw both lanes and have the pixels ready (a one-pixel read forces that). */
function timePair(contexts: CanvasRenderingContext2D[], zoom: number, ratio: number): number {
  const { start, end } = comparisonWindow(source, output, zoom, 0.5);
  const times: number[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const began = performance.now();
    [source, output].forEach((data, index) => {
      drawLane(
        contexts[index],
        {
          data,
          start,
          end,
          scale: 1.03,
          color: index === 0 ? SOURCE_COLOR : OUTPUT_COLOR,
          ceilingAmplitude: index === 1 ? 10 ** (-1 / 20) : null,
          cursorTime: 75,
          compact: false,
          width: WIDTH_PX,
          height: fullLaneHeight(2),
        },
        ratio,
      );
      contexts[index].getImageData(0, 0, 1, 1);
    });
    times.push(performance.now() - began);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

window.runLaneBench = async () => {
  const ratio = window.devicePixelRatio || 1;
  const contexts = [makeCanvas(ratio), makeCanvas(ratio)];
  // Warm-up rounds for both windows, then the measured ones, interleaved.
  timePair(contexts, 1, ratio);
  timePair(contexts, 8, ratio);
  const zoom1 = [timePair(contexts, 1, ratio), timePair(contexts, 1, ratio)];
  const zoom8 = [timePair(contexts, 8, ratio), timePair(contexts, 8, ratio)];
  host.replaceChildren();
  return {
    bins: source.bins.length,
    widthPx: WIDTH_PX,
    pixelRatio: ratio,
    zoom1Ms: Math.min(...zoom1),
    zoom8Ms: Math.min(...zoom8),
  };
};

const demoTrack = {
  id: `tests/fixtures/${FILE}`,
  source: {
    id: 'file_demo',
    path: `tests/fixtures/${FILE}`,
    fileName: FILE,
    fileSizeBytes: 1,
    modifiedTimestampUtc: 1,
    fingerprint: 'f'.repeat(64),
    container: 'wav',
    codec: 'pcm_s16le',
    durationSeconds: previewDurationSeconds(source),
    sampleRate: 44100,
    channels: 2,
    metadataSummary: { hasCoverArt: false, hasExistingReplayGain: false },
  },
  stage: 'Completed',
  selected: false,
  completedOutput: {
    passId: 'pass',
    path: '/out/processed/demo.wav',
    fingerprint: 'e'.repeat(64),
    sourceFingerprint: 'f'.repeat(64),
    targetLufs: -14,
    ceilingDbtp: -1,
    mode: 'PreserveDynamics',
  },
} as TrackItem;

window.openDialog = async () => {
  window.__CORVANTIS_DEMO_WAVEFORMS__ = true;
  createRoot(host).render(<WaveformComparisonDialog track={demoTrack} onClose={() => undefined} />);
  await new Promise((resolve) => requestAnimationFrame(resolve));
};

// Counting: every lane drawing starts with one clearRect on its canvas; frames are counted by
// an animation-frame loop.
let counting = false;
let frame = 0;
let frames = 0;
let draws = 0;
let perFrame = new Map<HTMLCanvasElement, number>();
let maxPerFrame = 0;
let panStart = '';
const clearRect = CanvasRenderingContext2D.prototype.clearRect;
CanvasRenderingContext2D.prototype.clearRect = function countedClearRect(this: CanvasRenderingContext2D, ...args) {
  if (counting) {
    draws += 1;
    const count = (perFrame.get(this.canvas) ?? 0) + 1;
    perFrame.set(this.canvas, count);
    maxPerFrame = Math.max(maxPerFrame, count);
  }
  return clearRect.apply(this, args);
};

function tick() {
  if (!counting) return;
  frame += 1;
  frames += 1;
  perFrame = new Map();
  requestAnimationFrame(tick);
}

const windowText = () => document.querySelector('.waveform-window')?.textContent ?? '';

window.startCounting = () => {
  counting = true;
  frame = 0;
  frames = 0;
  draws = 0;
  maxPerFrame = 0;
  perFrame = new Map();
  panStart = windowText();
  requestAnimationFrame(tick);
};

window.stopCounting = () => {
  counting = false;
  return { frames, draws, maxDrawsPerCanvasPerFrame: maxPerFrame, panStart, panEnd: windowText() };
};

/**
 * Drags across the source lane for `ms`, back and forth, in bursts of four moves per timer
 * turn (several moves per frame); returns the number of moves.
 */
window.dragLane = async (ms: number) => {
  const lane = document.querySelector<HTMLCanvasElement>('canvas[aria-label^="Original:"]')!;
  const rect = lane.getBoundingClientRect();
  const y = rect.top + rect.height / 2;
  const fromX = rect.left + rect.width * 0.9;
  const toX = rect.left + rect.width * 0.1;
  const send = (type: string, x: number) =>
    lane.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, pointerId: 1, pointerType: 'mouse' }));
  send('pointerdown', fromX);
  let moves = 0;
  const began = performance.now();
  while (performance.now() - began < ms) {
    // A burst of moves per timer turn, as a fast mouse delivers between two frames.
    for (let burst = 0; burst < 4; burst += 1) {
      const phase = ((performance.now() - began + burst) % 1000) / 1000;
      send('pointermove', phase < 0.5 ? fromX + (toX - fromX) * phase * 2 : toX + (fromX - toX) * (phase - 0.5) * 2);
      moves += 1;
    }
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
  send('pointerup', fromX);
  return moves;
};

document.title = 'Waveform benchmark ready';

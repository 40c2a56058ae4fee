import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRecordingContext } from '../../test/recordingContext';
import { flatPreview } from '../../test/waveforms';
import { WaveformLane, type WaveformLaneProps } from './WaveformLane';

const data = flatPreview(100, 0.5); // 10 s

let contexts: Array<ReturnType<typeof createRecordingContext>>;
let frames: Array<() => void>;
let resize: (() => void) | null;

beforeEach(() => {
  contexts = [];
  frames = [];
  resize = null;
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => {
    const ctx = createRecordingContext();
    contexts.push(ctx);
    return ctx as unknown as RenderingContext;
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'clientWidth', 'get').mockReturnValue(548);
  vi.spyOn(HTMLCanvasElement.prototype, 'clientHeight', 'get').mockReturnValue(80);
  vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockReturnValue(
    { left: 100, top: 0, width: 548, height: 136, right: 648, bottom: 136, x: 100, y: 0 } as DOMRect,
  );
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(() => callback(0)));
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation(() => undefined);
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(callback: () => void) {
        resize = callback;
      }
      observe() {}
      disconnect() {}
    },
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
});

function runFrames() {
  const pending = frames.splice(0);
  act(() => pending.forEach((run) => run()));
}

function renderLane(props: Partial<WaveformLaneProps> = {}) {
  return render(<WaveformLane data={data} start={0} end={10} scale={1} color="#00d4c8" label="Original" {...props} />);
}

describe('WaveformLane', () => {
  it('describes itself for assistive technology', () => {
    renderLane();
    expect(
      screen.getByRole('img', {
        name: 'Original: decoded sample envelope, 10.000 seconds. Mono channel. Amplitude range shared across both lanes.',
      }),
    ).toBeInTheDocument();
  });

  it.each([
    // device pixel ratio, backing width, backing height
    [2, 1096, 272],
    [1.5, 822, 204],
    [0, 548, 136],
  ])('sizes the backing store at pixel ratio %s', (ratio, width, height) => {
    vi.spyOn(window, 'devicePixelRatio', 'get').mockReturnValue(ratio);
    renderLane();
    runFrames();
    const canvas = screen.getByRole('img') as HTMLCanvasElement;
    expect([canvas.width, canvas.height]).toEqual([width, height]);
  });

  it('fills a compact lane to its element height', () => {
    renderLane({ compact: true });
    runFrames();
    expect((screen.getByRole('img') as HTMLCanvasElement).height).toBe(80);
  });

  it('merges a burst of resizes and changes into one drawing per frame', () => {
    const view = renderLane();
    runFrames();
    const drawn = contexts.length;
    resize?.();
    resize?.();
    view.rerender(<WaveformLane data={data} start={0} end={10} scale={1} color="#00d4c8" label="Original" cursorTime={2} />);
    resize?.();
    expect(frames).toHaveLength(1);
    runFrames();
    expect(contexts.length - drawn).toBe(1);
  });

  it('reports the time under the pointer, none over the gutter or after leaving', () => {
    const onCursorMove = vi.fn();
    renderLane({ onCursorMove });
    const canvas = screen.getByRole('img');
    fireEvent.pointerMove(canvas, { clientX: 100 + 48 + 250 });
    fireEvent.pointerMove(canvas, { clientX: 100 + 20 });
    fireEvent.pointerMove(canvas, { clientX: 100 + 548 + 40 });
    fireEvent.pointerLeave(canvas);
    expect(onCursorMove.mock.calls).toEqual([[5], [null], [10], [null]]);
  });

  it('reports drags as a fraction of the width, rightward asking for earlier times', () => {
    const onPanDelta = vi.fn();
    const onCursorMove = vi.fn();
    renderLane({ onPanDelta, onCursorMove });
    const canvas = screen.getByRole('img');
    fireEvent.pointerMove(canvas, { clientX: 300 });
    fireEvent.pointerDown(canvas, { clientX: 300, pointerId: 1 });
    fireEvent.pointerMove(canvas, { clientX: 437 });
    fireEvent.pointerLeave(canvas);
    fireEvent.pointerMove(canvas, { clientX: 300 });
    fireEvent.pointerUp(canvas, { clientX: 300, pointerId: 1 });
    fireEvent.pointerMove(canvas, { clientX: 200 });
    expect(onPanDelta.mock.calls).toEqual([[-0.25], [0.25]]);
    expect(onCursorMove).not.toHaveBeenCalledWith(null);
  });
});

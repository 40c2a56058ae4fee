// One waveform preview on a canvas: ruler, one lane per channel, envelope, ceiling marks and
// cursor. Reports the time under the pointer and horizontal drags to its owner.
import { useCallback, useEffect, useRef, type PointerEvent } from 'react';
import { previewDurationSeconds, timeAtFraction, type WaveformPreview } from '../../model/waveform/preview';
import { drawLane, fullLaneHeight, LANE_COLORS, laneGeometry } from './drawLane';

export interface WaveformLaneProps {
  data: WaveformPreview;
  start: number;
  end: number;
  /** Amplitude at the top and bottom of each lane; at least 0.01. */
  scale: number;
  color: string;
  label: string;
  ceilingAmplitude?: number | null;
  cursorTime?: number | null;
  onCursorMove?: (seconds: number | null) => void;
  /** A drag's movement as a fraction of the lane's width; rightward asks for earlier times. */
  onPanDelta?: (fraction: number) => void;
  compact?: boolean;
}

const MIN_SCALE = 0.01;

export function laneAccessibleLabel(label: string, data: WaveformPreview): string {
  const channels = data.channels === 2 ? 'Left and Right channels shown separately.' : 'Mono channel.';
  return `${label}: decoded sample envelope, ${previewDurationSeconds(data).toFixed(3)} seconds. ${channels} Amplitude range shared across both lanes.`;
}

export function WaveformLane(props: WaveformLaneProps) {
  const { data, start, end, scale, color, label, ceilingAmplitude, cursorTime, compact = false } = props;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const frameRef = useRef<number | null>(null);
  const dragXRef = useRef<number | null>(null);

  const draw = useCallback(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const current = propsRef.current;
    const isCompact = current.compact ?? false;
    const width = canvas.clientWidth;
    const height = isCompact ? canvas.clientHeight : fullLaneHeight(Math.max(1, current.data.channels));
    const ratio = window.devicePixelRatio || 1;
    const backingWidth = Math.round(width * ratio);
    const backingHeight = Math.round(height * ratio);
    if (canvas.width !== backingWidth) canvas.width = backingWidth;
    if (canvas.height !== backingHeight) canvas.height = backingHeight;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    drawLane(
      ctx,
      {
        data: current.data,
        start: current.start,
        end: current.end,
        scale: Math.max(MIN_SCALE, current.scale),
        color: current.color,
        ceilingAmplitude: current.ceilingAmplitude,
        cursorTime: current.cursorTime,
        compact: isCompact,
        width,
        height,
      },
      ratio,
    );
  }, []);

  // Every redraw waits for the next animation frame, so a burst of changes (a resize, a
  // drag) costs one drawing per frame.
  const scheduleDraw = useCallback(() => {
    if (typeof window.requestAnimationFrame !== 'function') {
      draw();
      return;
    }
    if (frameRef.current !== null) return;
    frameRef.current = window.requestAnimationFrame(() => {
      frameRef.current = null;
      draw();
    });
  }, [draw]);

  useEffect(() => {
    scheduleDraw();
  }, [scheduleDraw, data, start, end, scale, color, ceilingAmplitude, cursorTime, compact]);

  useEffect(() => {
    const canvas = canvasRef.current;
    const observer =
      canvas && typeof ResizeObserver === 'function' ? new ResizeObserver(() => scheduleDraw()) : null;
    if (canvas) observer?.observe(canvas);
    return () => {
      observer?.disconnect();
      if (frameRef.current !== null) window.cancelAnimationFrame(frameRef.current);
      frameRef.current = null;
    };
  }, [scheduleDraw]);

  const gutter = laneGeometry(compact).gutter;

  const handlePointerDown = (event: PointerEvent<HTMLCanvasElement>) => {
    dragXRef.current = event.clientX;
    try {
      event.currentTarget.setPointerCapture?.(event.pointerId);
    } catch {
      // A pointer that is no longer active cannot be captured; the drag still works inside.
    }
  };

  const handlePointerMove = (event: PointerEvent<HTMLCanvasElement>) => {
    const current = propsRef.current;
    const rect = event.currentTarget.getBoundingClientRect();
    const x = event.clientX;
    if (x < rect.left + gutter) {
      current.onCursorMove?.(null);
      return;
    }
    if (rect.width > 0) {
      const fraction = (x - rect.left - gutter) / Math.max(1, rect.width - gutter);
      current.onCursorMove?.(timeAtFraction(current.start, current.end, fraction));
    }
    if (dragXRef.current !== null && current.onPanDelta && rect.width > 0) {
      current.onPanDelta(-(x - dragXRef.current) / rect.width);
      dragXRef.current = x;
    }
  };

  const handlePointerUp = (event: PointerEvent<HTMLCanvasElement>) => {
    dragXRef.current = null;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) {
      event.currentTarget.releasePointerCapture(event.pointerId);
    }
  };

  const handlePointerLeave = () => {
    if (dragXRef.current === null) propsRef.current.onCursorMove?.(null);
  };

  return (
    <canvas
      ref={canvasRef}
      className="waveform-lane"
      role="img"
      aria-label={laneAccessibleLabel(label, data)}
      style={{
        display: 'block',
        width: '100%',
        height: compact ? '100%' : `${fullLaneHeight(Math.max(1, data.channels))}px`,
        borderRadius: 4,
        background: LANE_COLORS.canvas,
        touchAction: 'none',
      }}
      onPointerDown={handlePointerDown}
      onPointerMove={handlePointerMove}
      onPointerUp={handlePointerUp}
      onPointerCancel={handlePointerUp}
      onPointerLeave={handlePointerLeave}
    />
  );
}

// A canvas that fills its box at the device pixel ratio. The size comes from a resize
// observer only (no layout reads while drawing), and the canvas is resized only when its
// pixel size changes.
import { useEffect, useState, type RefObject } from 'react';

export interface CanvasSize {
  width: number;
  height: number;
}

export function useCanvasSize(
  boxRef: RefObject<HTMLElement>,
  canvasRef: RefObject<HTMLCanvasElement>,
  minWidth: number,
  minHeight: number,
): CanvasSize | null {
  const [size, setSize] = useState<CanvasSize | null>(null);
  useEffect(() => {
    const box = boxRef.current;
    const canvas = canvasRef.current;
    if (!box || !canvas || typeof ResizeObserver !== 'function') return undefined;
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (!entry) return;
      const ratio = window.devicePixelRatio || 1;
      const width = Math.max(minWidth, Math.floor(entry.contentRect.width * ratio));
      const height = Math.max(minHeight, Math.floor(entry.contentRect.height * ratio));
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
        setSize({ width, height });
      }
    });
    observer.observe(box);
    return () => observer.disconnect();
  }, [boxRef, canvasRef, minWidth, minHeight]);
  return size;
}

/** The canvas's 2D context, or null where the platform offers none. */
export function context2d(canvas: HTMLCanvasElement | null): CanvasRenderingContext2D | null {
  return canvas?.getContext('2d') ?? null;
}

// A 2D context that records what is drawn (jsdom has no canvas). Each path operation and
// each fill or stroke is kept with the style in force at the time.
export interface DrawCall {
  op: string;
  args: unknown[];
  fillStyle: string;
  strokeStyle: string;
  lineDash: number[];
  textAlign: string;
}

export interface StrokedPath {
  strokeStyle: string;
  lineDash: number[];
  points: Array<[number, number]>;
}

export interface RecordingContext {
  calls: DrawCall[];
  /** Texts drawn with fillText, in order. */
  texts(): Array<{ text: string; x: number; y: number; align: string }>;
  /** Every stroked path with its points (moveTo and lineTo) and style. */
  strokes(): StrokedPath[];
  /** How many lineTo calls were made. */
  lineToCount(): number;
}

export function createRecordingContext(): CanvasRenderingContext2D & RecordingContext {
  const calls: DrawCall[] = [];
  let lineDash: number[] = [];
  let path: Array<[number, number]> = [];
  const paths: StrokedPath[] = [];
  const state = { fillStyle: '#000', strokeStyle: '#000', textAlign: 'start' };
  const record = (op: string, args: unknown[]) =>
    calls.push({ op, args, fillStyle: state.fillStyle, strokeStyle: state.strokeStyle, lineDash: [...lineDash], textAlign: state.textAlign });
  const ctx = {
    calls,
    lineWidth: 1,
    font: '',
    globalAlpha: 1,
    get fillStyle() {
      return state.fillStyle;
    },
    set fillStyle(value: string) {
      state.fillStyle = value;
    },
    get strokeStyle() {
      return state.strokeStyle;
    },
    set strokeStyle(value: string) {
      state.strokeStyle = value;
    },
    get textAlign() {
      return state.textAlign;
    },
    set textAlign(value: string) {
      state.textAlign = value;
    },
    setLineDash(segments: number[]) {
      lineDash = [...segments];
      record('setLineDash', [segments]);
    },
    getLineDash: () => [...lineDash],
    beginPath() {
      path = [];
      record('beginPath', []);
    },
    moveTo(x: number, y: number) {
      path.push([x, y]);
      record('moveTo', [x, y]);
    },
    lineTo(x: number, y: number) {
      path.push([x, y]);
      record('lineTo', [x, y]);
    },
    stroke() {
      paths.push({ strokeStyle: state.strokeStyle, lineDash: [...lineDash], points: [...path] });
      record('stroke', []);
    },
    texts: () =>
      calls
        .filter((call) => call.op === 'fillText')
        .map((call) => ({ text: String(call.args[0]), x: Number(call.args[1]), y: Number(call.args[2]), align: call.textAlign })),
    strokes: () => paths,
    lineToCount: () => calls.filter((call) => call.op === 'lineTo').length,
  } as Record<string, unknown>;
  for (const op of ['setTransform', 'scale', 'clearRect', 'fillRect', 'fillText', 'closePath', 'fill']) {
    ctx[op] = (...args: unknown[]) => record(op, args);
  }
  return ctx as unknown as CanvasRenderingContext2D & RecordingContext;
}

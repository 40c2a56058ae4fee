// A small stand-in for Web Audio and media elements, for tests of the mixer engine in jsdom:
// a media element "plays" a sine of a chosen amplitude once its source is set, and an
// analyser reads that sine scaled by every gain node between it and the element.

/** How the stand-in elements behave, per URL (the default: a 30 s file that plays). */
export const mediaBehaviour = {
  amplitudes: new Map<string, number>(),
  failing: new Set<string>(),
  /** URLs whose loading never answers (a file on a disk that does not wake). */
  unanswered: new Set<string>(),
  /** URLs whose play requests are refused, with the error's name ("NotAllowedError", "AbortError"). */
  refusals: new Map<string, string>(),
  reset(): void {
    this.amplitudes.clear();
    this.failing.clear();
    this.unanswered.clear();
    this.refusals.clear();
  },
};

export class FakeMediaElement extends EventTarget {
  static made: FakeMediaElement[] = [];
  crossOrigin: string | null = null;
  loop = false;
  preload = '';
  paused = true;
  ended = false;
  readyState = 0;
  currentTime = 0;
  duration = Number.NaN;
  error: { code: number } | null = null;
  /** A stuck pipeline: the element says it plays, with data, but its position stands. */
  stalled = false;
  private source = '';

  constructor() {
    super();
    FakeMediaElement.made.push(this);
  }

  get src(): string {
    return this.source;
  }

  /** Loading is answered on the next microtask: metadata and "canplay", or an error. */
  set src(url: string) {
    this.source = url;
    this.readyState = 0;
    queueMicrotask(() => {
      if (this.source !== url || mediaBehaviour.unanswered.has(url)) return;
      if (mediaBehaviour.failing.has(url)) {
        this.error = { code: 4 };
        this.dispatchEvent(new Event('error'));
        return;
      }
      this.readyState = 4;
      this.duration = 30;
      this.dispatchEvent(new Event('loadedmetadata'));
      this.dispatchEvent(new Event('canplay'));
    });
  }

  get amplitude(): number {
    return this.paused || this.readyState < 2 ? 0 : (mediaBehaviour.amplitudes.get(this.source) ?? 0.5);
  }

  play(): Promise<void> {
    const refusal = mediaBehaviour.refusals.get(this.source);
    if (refusal) return Promise.reject(new DOMException('The request was refused', refusal));
    if (this.paused) {
      this.paused = false;
      queueMicrotask(() => this.dispatchEvent(new Event('playing')));
    }
    return Promise.resolve();
  }

  pause(): void {
    this.paused = true;
  }

  removeAttribute(name: string): void {
    if (name === 'src') this.source = '';
  }

  load(): void {
    this.readyState = 0;
  }
}

class FakeNode {
  readonly inputs: FakeNode[] = [];
  constructor(readonly context: FakeAudioContext) {}
  connect(target: FakeNode): FakeNode {
    target.inputs.push(this);
    return target;
  }
  disconnect(): void {
    for (const node of this.context.nodes) {
      const at = node.inputs.indexOf(this);
      if (at >= 0) node.inputs.splice(at, 1);
    }
  }
  /** The amplitude that reaches this node's output. */
  level(): number {
    return this.inputs.reduce((sum, input) => sum + input.level(), 0);
  }
}

class FakeGain extends FakeNode {
  readonly gain = {
    value: 1,
    setTargetAtTime: (value: number) => {
      this.gain.value = value;
    },
  };
  level(): number {
    return super.level() * this.gain.value;
  }
}

class FakeAnalyser extends FakeNode {
  fftSize = 2048;
  get frequencyBinCount(): number {
    return this.fftSize / 2;
  }
  getFloatTimeDomainData(buffer: Float32Array): void {
    const amplitude = this.level();
    for (let i = 0; i < buffer.length; i++) buffer[i] = amplitude * Math.sin((2 * Math.PI * i) / 32);
  }
}

class FakeSource extends FakeNode {
  constructor(
    context: FakeAudioContext,
    readonly element: FakeMediaElement,
  ) {
    super(context);
  }
  level(): number {
    return this.element.amplitude;
  }
}

export class FakeAudioContext extends EventTarget {
  static made: FakeAudioContext[] = [];
  /** Set to make building a deck's graph fail. */
  static failSources = false;
  state: AudioContextState = 'running';
  currentTime = 0;
  readonly nodes: FakeNode[] = [];
  readonly destination: FakeNode;

  constructor() {
    super();
    this.destination = this.add(new FakeNode(this));
    FakeAudioContext.made.push(this);
  }

  private add<T extends FakeNode>(node: T): T {
    this.nodes.push(node);
    return node;
  }

  createGain(): FakeGain {
    return this.add(new FakeGain(this));
  }
  createChannelSplitter(): FakeNode {
    return this.add(new FakeNode(this));
  }
  createAnalyser(): FakeAnalyser {
    return this.add(new FakeAnalyser(this));
  }
  createMediaElementSource(element: FakeMediaElement): FakeSource {
    if (FakeAudioContext.failSources) throw new DOMException('The element is already connected', 'InvalidStateError');
    return this.add(new FakeSource(this, element));
  }
  resume(): Promise<void> {
    return Promise.resolve();
  }
  close(): Promise<void> {
    this.state = 'closed';
    return Promise.resolve();
  }
}

export function resetFakeWebAudio(): void {
  FakeMediaElement.made = [];
  FakeAudioContext.made = [];
  FakeAudioContext.failSources = false;
  mediaBehaviour.reset();
}

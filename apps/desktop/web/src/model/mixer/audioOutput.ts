// The mixer's one audio context: made when audio is first needed, with the master gain that follows
// the monitor, resumed on user actions and closed at the end.
import { MASTER_TIME_CONSTANT_S, approach } from './gainRamp';
import { quietly } from './quietly';

/** The monitor's share of full scale at volume 1. */
export const MONITOR_SCALE = 0.25;

/** The master gain for the monitor switch and volume. */
export function monitorGain(enabled: boolean, volume: number): number {
  return enabled ? volume * MONITOR_SCALE : 0;
}

export class AudioOutput {
  context: AudioContext | null = null;
  /** Every deck's gain feeds it; it feeds the speakers. */
  masterGain: GainNode | null = null;
  /** The context's state is "running" (only then does audio reach the analysers). */
  running = false;
  private removeListener: (() => void) | null = null;

  /** `onStateChange` hears every change of the context's state. */
  constructor(
    private readonly create: (() => AudioContext) | null,
    private readonly onStateChange: () => void,
  ) {}

  /**
   * Makes the context and its master gain (at `masterLinear`) when there is none and the platform
   * offers one; true when it made them. A failure goes to the console and leaves no context.
   */
  open(masterLinear: number): boolean {
    if (this.context || !this.create) return false;
    try {
      const context = this.create();
      const masterGain = context.createGain();
      masterGain.gain.value = masterLinear;
      masterGain.connect(context.destination);
      const onState = () => {
        this.running = context.state === 'running';
        this.onStateChange();
      };
      context.addEventListener('statechange', onState);
      this.context = context;
      this.masterGain = masterGain;
      this.running = context.state === 'running';
      this.removeListener = () => context.removeEventListener('statechange', onState);
      return true;
    } catch (error) {
      console.error('[Corvantis Audio] Could not create an audio context:', error);
      return false;
    }
  }

  /** Asks a suspended context to run (a user gesture lets it). */
  resume(): void {
    if (this.context && this.context.state === 'suspended') this.context.resume().catch(() => undefined);
  }

  /** Moves the master gain toward `linear`. */
  setMaster(linear: number): void {
    if (!this.context || !this.masterGain) return;
    approach(this.masterGain.gain, linear, this.context.currentTime, MASTER_TIME_CONSTANT_S);
  }

  /** Lets go of the context; errors while disconnecting or closing are ignored. */
  close(): void {
    this.removeListener?.();
    this.removeListener = null;
    const { context, masterGain } = this;
    this.context = null;
    this.masterGain = null;
    this.running = false;
    if (masterGain) quietly(() => masterGain.disconnect());
    if (context) quietly(() => void context.close().catch(() => undefined));
  }
}

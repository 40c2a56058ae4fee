import { AlertTriangle } from 'lucide-react';

const SIMULATION_TEXT =
  ' Running in web browser. DSP measurements and processing are simulated. Use installed desktop application for 64-bit ITU-R BS.1770-4 engine.';
const ENCODER_TEXT =
  ' WAV & lossless MP3 FrameGain run natively; install FFmpeg to encode FLAC, AIFF, M4A/AAC, or Match Target MP3 outputs.';

export function SimulationBanner() {
  return (
    <div className="app-banner simulation-banner" role="note">
      <AlertTriangle size={16} aria-hidden="true" />
      <span>
        <strong>DEMO / SIMULATION MODE:</strong>
        {SIMULATION_TEXT}
      </span>
    </div>
  );
}

export function shutdownBannerText(workerCount: number): string {
  const noun = workerCount === 1 ? 'worker' : 'workers';
  return `Closing delayed: safely waiting for ${workerCount} active audio processing ${noun} to complete cleanup...`;
}

export function ShutdownBanner({ workerCount }: { workerCount: number }) {
  return (
    <div className="app-banner shutdown-banner" role="status" aria-live="polite">
      <AlertTriangle size={16} aria-hidden="true" />
      <span>{shutdownBannerText(workerCount)}</span>
    </div>
  );
}

export function EncoderBanner() {
  return (
    <div className="app-banner encoder-banner" role="alert">
      <AlertTriangle size={16} aria-hidden="true" />
      <span>
        <strong>FFmpeg not detected on PATH:</strong>
        {ENCODER_TEXT}
      </span>
    </div>
  );
}

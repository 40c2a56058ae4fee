import { meterPosition } from '../../model/verdicts';

export interface AudioMeterProps {
  label: string;
  value: number | null | undefined;
  target?: number;
  unit?: string;
}

const SCALE = ['-24', '-18', '-12', '-6', '0'];

/** A static loudness bar on the fixed -24..0 scale, with the target and a hold tick. */
export function AudioMeter({ label, value, target, unit = 'LUFS' }: AudioMeterProps) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  const position = meterPosition(value);
  const valueText =
    `${value.toFixed(1)} ${unit}` + (target !== undefined ? `; target ${target.toFixed(1)} ${unit}` : '');

  return (
    <div className="audio-meter">
      <div className="audio-meter-header">
        <span className="audio-meter-label truncate-text" title={label}>
          {label}
        </span>
        <span className="audio-meter-value">{`${value.toFixed(1)} ${unit}`}</span>
      </div>
      <div
        className="audio-meter-bar"
        role="meter"
        aria-label={`${label}: static measurement`}
        aria-valuemin={-24}
        aria-valuemax={0}
        aria-valuenow={Math.min(0, Math.max(-24, value))}
        aria-valuetext={valueText}
      >
        <div className="audio-meter-fill" style={{ transform: `scaleX(${position / 100})` }} />
        {target !== undefined && (
          <div
            className="audio-meter-target"
            style={{ left: `${meterPosition(target)}%` }}
            title={`Target: ${target.toFixed(1)} ${unit}`}
          />
        )}
        <div className="peak-hold-tick" aria-hidden="true" style={{ left: `${Math.min(99, position)}%` }} />
      </div>
      <div className="audio-meter-scale" aria-hidden="true">
        {SCALE.map((mark) => (
          <span key={mark}>{mark}</span>
        ))}
      </div>
    </div>
  );
}

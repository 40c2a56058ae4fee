import { AudioLines, Brain, ExternalLink, Folder, Play, Plus, Square, Target } from 'lucide-react';
import type { CSSProperties } from 'react';
import type { ProcessingMode } from '../../bridge/types';

export interface ControlBarProps {
  targetLufs: number;
  onTargetChange: (value: number) => void;
  ceilingDbtp: number;
  onCeilingChange: (value: number) => void;
  mode: ProcessingMode;
  onModeChange: (mode: ProcessingMode) => void;
  destinationDir: string;
  onSelectDestination: () => void;
  onOpenDestinationFolder: () => void;
  onAddFiles: () => void;
  onAddFolder: () => void;
  onStartProcessing: () => void;
  onCancelProcessing: () => void;
  isProcessing: boolean;
  isCancelling: boolean;
  isPlanning: boolean;
  isImporting?: boolean;
  progressPercent: number;
  totalTracks: number;
  /** The tracks the next batch would process. */
  processCount: number;
  /**
   * Why the next batch would process nothing, or which tracks it leaves out (outputs that
   * exist already); empty otherwise.
   */
  processNote?: string;
}

const PRESETS = [-14, -12, -9, -6] as const;

const CEILINGS: ReadonlyArray<[string, string]> = [
  ['-0.5', '-0.5 dBTP (Minimal Headroom)'],
  ['-1.0', '-1.0 dBTP (Universal Standard)'],
  ['-1.5', '-1.5 dBTP (Lossy Safeguard)'],
  ['-2.0', '-2.0 dBTP (Strict Broadcast)'],
];

/** The slider's filled share: -24 LUFS is 0 %, -1 LUFS is 100 %. */
export function rangeFill(targetLufs: number): string {
  return `${((targetLufs + 24) / 23) * 100}%`;
}

export function ControlBar(props: ControlBarProps) {
  const { targetLufs, isProcessing, isCancelling, isPlanning, isImporting = false, totalTracks } = props;
  const locked = isProcessing || isPlanning;
  const count = props.processCount;
  const destination = props.destinationDir;
  const ready = totalTracks > 0 && count > 0 && !isPlanning && !isImporting;
  const note = !isPlanning && !isImporting ? (props.processNote ?? '') : '';

  return (
    <div className="control-bar">
      <div className="control-deck">
        <section className="pro-card loudness-card">
          <header className="card-heading">
            <Target size={20} aria-hidden="true" />
            <span>TARGET LOUDNESS</span>
            <span className="target-value">{`${targetLufs.toFixed(1)} LUFS`}</span>
          </header>
          <input
            type="range"
            min="-24.0"
            max="-1.0"
            step="0.5"
            value={targetLufs}
            aria-label="Target Loudness Slider"
            disabled={locked}
            style={{ '--range-fill': rangeFill(targetLufs) } as CSSProperties}
            onChange={(event) => props.onTargetChange(parseFloat(event.target.value))}
          />
          <div className="target-presets" role="group" aria-label="Target loudness presets">
            {PRESETS.map((preset) => (
              <button
                key={preset}
                type="button"
                aria-pressed={targetLufs === preset}
                disabled={locked}
                onClick={() => props.onTargetChange(preset)}
              >
                {preset.toFixed(1)}
              </button>
            ))}
          </div>
        </section>

        <section className="pro-card ceiling-card">
          <header className="card-heading">
            <AudioLines size={20} aria-hidden="true" />
            <span>PEAK CEILING</span>
          </header>
          <select
            aria-label="Peak Ceiling"
            value={props.ceilingDbtp.toFixed(1)}
            disabled={locked}
            onChange={(event) => props.onCeilingChange(parseFloat(event.target.value))}
          >
            {CEILINGS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
          <span className="oversampling-badge">
            <AudioLines size={12} aria-hidden="true" />
            4x Oversampled
          </span>
        </section>

        <section className="pro-card algorithm-card">
          <header className="card-heading">
            <Brain size={20} aria-hidden="true" />
            <span>ALGORITHM MODE</span>
          </header>
          <div className="algorithm-switch" role="group" aria-label="Processing algorithm">
            <button
              type="button"
              aria-pressed={props.mode === 'PreserveDynamics'}
              disabled={locked}
              onClick={() => props.onModeChange('PreserveDynamics')}
            >
              Preserve Dynamics
            </button>
            <button
              type="button"
              aria-pressed={props.mode === 'MatchTarget'}
              disabled={locked}
              onClick={() => props.onModeChange('MatchTarget')}
            >
              Match Target
            </button>
          </div>
          <p className="algorithm-description">
            {props.mode === 'PreserveDynamics' ? 'Pure Linear Gain' : 'Brickwall Limiter'}
          </p>
        </section>

        <section className={`pro-card destination-card ai-loading-container${isProcessing ? ' is-active' : ''}`}>
          <header className="card-heading">
            <Folder size={20} aria-hidden="true" />
            <span>DESTINATION &amp; BATCH</span>
          </header>
          <div className="destination-controls">
            {/* The blank between the path and "Change" keeps them two words, so that the
                name holds the visible text. */}
            <button
              type="button"
              className="destination-path"
              title={destination ? `${destination} — Click to change destination folder` : 'Click to choose destination folder'}
              aria-label={destination ? `Destination folder: ${destination}. Change folder` : 'Choose destination folder'}
              disabled={isProcessing}
              onClick={props.onSelectDestination}
            >
              <Folder size={14} aria-hidden="true" />
              <span className="truncate-text">{destination || 'Choose Folder...'}</span>{' '}
              <span className="destination-change">Change</span>
            </button>
            <button
              type="button"
              className="destination-open"
              aria-label="Open Destination Folder in Explorer"
              title="Open Destination Folder in System Explorer"
              onClick={props.onOpenDestinationFolder}
            >
              <ExternalLink size={14} aria-hidden="true" />
            </button>
          </div>
          <div className="batch-actions">
            <button type="button" aria-label="Add audio files to batch" disabled={isProcessing} onClick={props.onAddFiles}>
              <Plus size={14} aria-hidden="true" />
              Files
            </button>
            <button
              type="button"
              aria-label="Add folder of audio files to batch"
              disabled={isProcessing}
              onClick={props.onAddFolder}
            >
              <Plus size={14} aria-hidden="true" />
              Folder
            </button>
            {isProcessing ? (
              <button
                type="button"
                className="cancel-action"
                aria-label={isCancelling ? 'Cancelling batch processing' : 'Cancel batch processing'}
                disabled={isCancelling}
                onClick={props.onCancelProcessing}
              >
                <Square size={14} aria-hidden="true" />
                {isCancelling ? 'Cancelling...' : 'Cancel'}
              </button>
            ) : (
              <button
                type="button"
                className={`primary-action${ready ? ' process-ready-pulse' : ''}`}
                aria-label={isPlanning ? 'Planning batch processing' : `Process ${count} tracks`}
                aria-describedby={note ? 'process-note' : undefined}
                title={note || undefined}
                disabled={!ready}
                onClick={props.onStartProcessing}
              >
                <Play size={14} aria-hidden="true" />
                {isPlanning ? 'Planning...' : `Process (${count})`}
              </button>
            )}
          </div>
          {note && !isProcessing && (
            <p className="process-note" id="process-note">
              {note}
            </p>
          )}
        </section>
      </div>
      {isProcessing && (
        <div className="processing-progress" role="status">
          <span>
            {isCancelling
              ? 'Cancelling processing and cleaning temporary files...'
              : 'Processing batch & independent remeasurement...'}
          </span>
          <span className="processing-percent">{`${Math.round(props.progressPercent)}%`}</span>
          <progress value={props.progressPercent} max={100} aria-label="Batch progress" />
        </div>
      )}
    </div>
  );
}

// The mixer's transport bar: play all, clear clips, the monitor, the Raw/Norm audition switch, the
// phrase control, the batch, the view mode and the right rail's toggle.
import type { PhraseMode } from '../../model/mixer/channel';

const PHRASES: PhraseMode[] = ['auto', 'intro', 'break', 'drop'];

export interface MixerTransportProps {
  isPlayingAll: boolean;
  audioMonitorEnabled: boolean;
  globalNorm: boolean;
  globalPhrase: PhraseMode;
  /** The window is wide enough for the "Audition:" label. */
  wide: boolean;
  /** The phrase control is a drop-down instead of four buttons. */
  compact: boolean;
  simple: boolean;
  rightCollapsed: boolean;
  onTogglePlayAll: () => void;
  onClearClips: () => void;
  onToggleMonitor: () => void;
  onSetNorm: (normalized: boolean) => void;
  onSetPhrase: (phrase: PhraseMode) => void;
  onExecuteProcess?: () => void;
  onViewMode: (mode: 'simple' | 'advanced') => void;
  onToggleRight: () => void;
}

export function MixerTransport(props: MixerTransportProps) {
  const { globalNorm, globalPhrase, simple, onSetNorm, onSetPhrase, onExecuteProcess, onViewMode } = props;
  return (
    <header className="flex flex-wrap items-center gap-2 border-b border-slate-800 bg-[#121820] px-3 py-2 text-xs">
      <button type="button" className="rounded bg-cyan-500/20 px-2 py-1 text-cyan-200" onClick={props.onTogglePlayAll}>
        {props.isPlayingAll ? '❚❚ Pause All' : '▶ Play All'}
      </button>
      <button type="button" className="rounded bg-slate-800 px-2 py-1" onClick={props.onClearClips}>
        Clear Clips
      </button>
      <button
        type="button"
        title="Toggle Web Audio master monitor headphone/speaker output"
        className={`rounded px-2 py-1 ${props.audioMonitorEnabled ? 'bg-cyan-500 text-black' : 'bg-slate-800'}`}
        onClick={props.onToggleMonitor}
      >
        {props.audioMonitorEnabled ? '● Monitor ON' : '○ Monitor OFF'}
      </button>
      <div className="mx-auto flex items-center gap-2">
        {props.wide && <span className="text-slate-400">Audition:</span>}
        <div className="flex overflow-hidden rounded border border-slate-700">
          <button
            type="button"
            aria-pressed={!globalNorm}
            className={`px-2 py-1 ${!globalNorm ? 'bg-amber-500 text-black' : ''}`}
            onClick={() => onSetNorm(false)}
          >
            Raw
          </button>
          <button
            type="button"
            aria-pressed={globalNorm}
            className={`px-2 py-1 ${globalNorm ? 'bg-cyan-500 text-black' : ''}`}
            onClick={() => onSetNorm(true)}
          >
            Norm
          </button>
        </div>
        {props.compact ? (
          <select
            aria-label="Jump to phrase"
            className="rounded bg-slate-800 px-1 py-1"
            value={globalPhrase}
            onChange={(event) => onSetPhrase(event.target.value as PhraseMode)}
          >
            {PHRASES.map((phrase) => (
              <option key={phrase} value={phrase}>
                {phrase.toUpperCase()}
              </option>
            ))}
          </select>
        ) : (
          <div className="flex gap-1" data-testid="phrase-buttons">
            {PHRASES.map((phrase) => (
              <button
                key={phrase}
                type="button"
                aria-pressed={globalPhrase === phrase}
                className={`rounded px-2 py-1 uppercase ${globalPhrase === phrase ? 'bg-cyan-500 text-black' : 'bg-slate-800'}`}
                onClick={() => onSetPhrase(phrase)}
              >
                {phrase}
              </button>
            ))}
          </div>
        )}
      </div>
      {onExecuteProcess && (
        <button
          type="button"
          title="Execute batch audio processing on all library tracks"
          className="rounded bg-amber-500/20 px-2 py-1 text-amber-200"
          onClick={onExecuteProcess}
        >
          ⚡ Process Batch
        </button>
      )}
      <div className="flex overflow-hidden rounded border border-slate-700">
        <button
          type="button"
          aria-pressed={simple}
          className={`px-2 py-1 ${simple ? 'bg-cyan-500 text-black' : ''}`}
          onClick={() => onViewMode('simple')}
        >
          Simple
        </button>
        <button
          type="button"
          aria-pressed={!simple}
          className={`px-2 py-1 ${!simple ? 'bg-cyan-500 text-black' : ''}`}
          onClick={() => onViewMode('advanced')}
        >
          Pro DJ
        </button>
      </div>
      <button
        type="button"
        aria-label="Toggle master bus panel"
        title={props.rightCollapsed ? 'Expand master bus panel' : 'Collapse master bus panel'}
        onClick={props.onToggleRight}
      >
        {props.rightCollapsed ? '◧' : '◨'}
      </button>
    </header>
  );
}

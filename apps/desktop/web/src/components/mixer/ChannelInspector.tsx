// The selected deck's details in the mixer's right rail: loudness, trim and the
// normalized switch, and "Replace Track".
import { useRef } from 'react';
import { pickFilesDialog } from '../../bridge/commands';
import { isDesktopShell } from '../../bridge/env';
import { previewGainPlan, type AlgorithmMode, type MixerChannel } from '../../model/mixer/channel';
import { TrackArtwork } from '../artwork/TrackArtwork';
import { signed } from './readouts';

/** Each chosen file's path, or its name where it has none (the browser gives no paths). */
export function chosenFilePaths(files: FileList | null): string[] {
  return Array.from(files ?? [])
    .map((file) => {
      const path = (file as File & { path?: unknown }).path;
      return typeof path === 'string' && path !== '' ? path : file.name;
    })
    .filter((path) => path !== '');
}

export interface ChannelInspectorProps {
  channel: MixerChannel;
  targetLufs: number;
  peakCeiling: number;
  algorithmMode: AlgorithmMode;
  onResetChannel: (id: string) => void;
  onUpdateTrim: (id: string, db: number) => void;
  onToggleNormalized: (id: string) => void;
  onReplaceTrack: (deckNumber: number, paths: string[]) => void;
}

export function ChannelInspector(props: ChannelInspectorProps) {
  const { channel } = props;
  const inputRef = useRef<HTMLInputElement>(null);
  const preview = previewGainPlan(channel.sourceLufs, channel.sourceTruePeak, props.targetLufs, props.peakCeiling, props.algorithmMode);
  const shown = channel.normalized ? preview.resultingLufs : channel.sourceLufs;
  const fill = Math.min(100, Math.max(5, ((shown + 24) / 24) * 100));
  const replace = () => {
    if (isDesktopShell) {
      // The page never sees a chosen file's path in the desktop shell: ask the native picker.
      pickFilesDialog()
        .then((paths) => {
          if (paths.length > 0) props.onReplaceTrack(channel.deckNumber, paths);
        })
        .catch((error: unknown) => console.error('Could not open the file picker:', error));
      return;
    }
    inputRef.current?.click();
  };
  return (
    <section className="flex flex-col gap-3 p-3 text-[11px]" data-testid="channel-inspector">
      <header className="flex items-center justify-between">
        <h3 className="text-xs font-semibold text-slate-200">Channel Inspector</h3>
        <span className="rounded bg-slate-800 px-1.5 font-mono text-[10px] text-cyan-300">{`CH 0${channel.deckNumber}`}</span>
      </header>
      <div className="flex items-center gap-2 rounded-lg border border-slate-800 bg-[#121820] p-2">
        {channel.sourceFile ? (
          <div className="mixer-inspector-artwork">
            <TrackArtwork source={channel.sourceFile} />
          </div>
        ) : (
          <div
            className={`h-10 w-10 shrink-0 rounded-lg bg-gradient-to-br ${channel.coverGradient} flex items-center justify-center font-mono text-[10px] text-white`}
          >
            {channel.bpm}
          </div>
        )}
        <div className="min-w-0">
          <div className="truncate font-semibold text-slate-100">{channel.title}</div>
          <div className="truncate text-slate-400">{channel.artist}</div>
          <div className="truncate text-slate-400">{channel.format}</div>
        </div>
      </div>
      <div className="flex flex-col gap-1 rounded-lg border border-slate-800 bg-[#121820] p-2">
        <div className="flex justify-between">
          <span className="text-slate-300">Loudness (BS.1770-4)</span>
          <span className={channel.normalized ? 'text-cyan-300' : 'text-amber-300'}>
            {channel.normalized ? 'NORMALIZED' : 'RAW SOURCE'}
          </span>
        </div>
        <div className="flex justify-between">
          <span className="text-slate-400">Perceived DJ Loudness:</span>
          <span className="font-mono text-white" data-testid="inspector-perceived">{`${shown.toFixed(2)} LUFS`}</span>
        </div>
        <div className="h-1.5 rounded bg-slate-800 overflow-hidden">
          <div className="h-full bg-cyan-400 transition-[width] duration-150" style={{ width: `${fill}%` }} />
        </div>
        <div className="flex justify-between font-mono text-[9px] text-slate-400">
          <span>-24</span>
          <span>-18</span>
          <span className="text-cyan-300">-12</span>
          <span>-6</span>
          <span>0</span>
        </div>
        <div className="flex justify-between">
          <span className="text-slate-400">Source DJ Loudness:</span>
          <span className="font-mono">{`${channel.sourceLufs.toFixed(2)} LUFS`}</span>
        </div>
        <div className="flex justify-between">
          <span className="text-slate-400">Source True Peak (4x):</span>
          <span className="font-mono">{`${signed(channel.sourceTruePeak, 2)} dBTP`}</span>
        </div>
        <div className="flex justify-between">
          <span className="text-slate-400">Applied Gain Plan:</span>
          <span className="font-mono" data-testid="inspector-applied-gain">{`${signed(preview.appliedGainDb, 2)} dB`}</span>
        </div>
      </div>
      <div className="flex flex-col gap-1 rounded-lg border border-slate-800 bg-[#121820] p-2">
        <div className="flex justify-between">
          <span className="text-slate-300">Channel Trim & Config</span>
          <button type="button" className="text-cyan-300" onClick={() => props.onResetChannel(channel.id)}>
            Reset
          </button>
        </div>
        <div className="flex justify-between">
          <span className="text-slate-400">DJ Input Gain Trim</span>
          <span className="font-mono">{`${signed(channel.trimDb, 1)} dB`}</span>
        </div>
        <input
          type="range"
          min={-6}
          max={6}
          step={0.5}
          value={channel.trimDb}
          aria-label="DJ Input Gain Trim"
          onChange={(event) => props.onUpdateTrim(channel.id, parseFloat(event.target.value))}
        />
      </div>
      <div className="flex gap-2">
        <button
          type="button"
          className={`flex-1 rounded px-2 py-1 font-semibold ${channel.normalized ? 'bg-cyan-500/20 text-cyan-300' : 'bg-amber-500/20 text-amber-300'}`}
          onClick={() => props.onToggleNormalized(channel.id)}
        >
          {channel.normalized ? 'Normalized: ON' : 'Normalized: OFF'}
        </button>
        <button type="button" className="flex-1 rounded bg-slate-800 px-2 py-1 text-slate-200" onClick={replace}>
          Replace Track
        </button>
        {!isDesktopShell && (
          <input
            ref={inputRef}
            type="file"
            hidden
            accept="audio/*,.wav,.mp3,.flac,.m4a"
            data-testid="replace-track-input"
            onChange={(event) => {
              const paths = chosenFilePaths(event.target.files);
              event.target.value = '';
              if (paths.length > 0) props.onReplaceTrack(channel.deckNumber, paths);
            }}
          />
        )}
      </div>
    </section>
  );
}

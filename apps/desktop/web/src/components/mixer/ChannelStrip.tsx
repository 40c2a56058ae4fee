// One deck of the mixer: header, track card, before/after comparison, stereo meter,
// DJ fader with cue and mute, and the phrase buttons. It raises events with the deck's id.
import { ArrowLeftRight, CheckCircle2, ChevronDown, ChevronUp, Clock, FolderOpen, Upload } from 'lucide-react';
import { memo, useCallback, useEffect, useRef, useState, type DragEvent } from 'react';
import { isDesktopShell } from '../../bridge/env';
import { artworkInitials } from '../../model/artwork/initials';
import { lastSegment } from '../../model/common';
import { acceptedAudioPaths, droppedPaths } from '../../model/droppedPaths';
import { previewGainPlan, type AlgorithmMode, type MixerChannel, type PhraseMode } from '../../model/mixer/channel';
import { faderPositionPercent, faderValueAtPercent } from '../../model/mixer/levels';
import { TrackArtwork } from '../artwork/TrackArtwork';
import { StereoMeter } from './MixerMeters';
import { signed } from './readouts';

/** The strip's peak readout: "-∞ dB" at or below -58, else one decimal with a sign. */
export function peakReadout(peakDb: number): string {
  return peakDb <= -58 ? '-∞ dB' : `${signed(peakDb, 1)} dB`;
}

export function faderReadout(faderDb: number): string {
  return faderDb <= -59 ? '-∞ dB' : `${signed(faderDb, 1)}dB`;
}

/** The accepted audio paths of a drop event's files. */
export function audioPathsOfDrop(event: DragEvent): string[] {
  return acceptedAudioPaths(droppedPaths(event.dataTransfer?.files, !isDesktopShell));
}

interface FaderProps {
  faderDb: number;
  onSelect: () => void;
  onChange: (db: number) => void;
  /** The hand left the fader (mouse released, or after a double-click). */
  onRelease: () => void;
}

function DjFader({ faderDb, onSelect, onChange, onRelease }: FaderProps) {
  const trackRef = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const boxRef = useRef<{ top: number; height: number } | null>(null);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const onReleaseRef = useRef(onRelease);
  onReleaseRef.current = onRelease;

  useEffect(() => {
    if (!dragging) return undefined;
    const move = (event: globalThis.MouseEvent) => {
      const box = boxRef.current;
      if (!box || box.height <= 0) return;
      onChangeRef.current(faderValueAtPercent(((event.clientY - box.top) / box.height) * 100));
    };
    const up = () => {
      setDragging(false);
      onReleaseRef.current();
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  }, [dragging]);

  return (
    <div
      ref={trackRef}
      className="dj-fader-track"
      data-testid="dj-fader"
      title="Drag vertical fader • Double-click for 0.0 dB Unity"
      onMouseDown={(event) => {
        event.preventDefault();
        onSelect();
        const rect = trackRef.current?.getBoundingClientRect();
        boxRef.current = rect ? { top: rect.top, height: rect.height } : null;
        setDragging(true);
      }}
      onDoubleClick={() => {
        onChange(0);
        onRelease();
      }}
    >
      <div className="dj-fader-slot">
        <div className="absolute left-[-6px] right-[-6px] h-px bg-cyan-400/70" style={{ top: '22%' }} />
      </div>
      <div className="dj-fader-cap" style={{ top: `${faderPositionPercent(faderDb)}%` }} />
    </div>
  );
}

export interface DeckComparePanelProps {
  isOpen: boolean;
  onToggle: () => void;
  filePath: string;
  outputPath?: string;
  sourceLufs: number;
  sourceTruePeak: number;
  targetLufs: number;
  peakCeiling: number;
  algorithmMode: AlgorithmMode;
  isNormalized: boolean;
  onToggleNormalized: () => void;
  onOpenFolder?: (path: string) => void;
}

export function DeckComparePanel(props: DeckComparePanelProps) {
  const preview = previewGainPlan(props.sourceLufs, props.sourceTruePeak, props.targetLufs, props.peakCeiling, props.algorithmMode);
  const sourceName = props.filePath ? lastSegment(props.filePath) : 'Source Track';
  const outputName = props.outputPath ? lastSegment(props.outputPath) : undefined;
  const normalized = props.isNormalized;
  return (
    <section className="w-full rounded-md border border-slate-800 bg-[#0e131a] text-[10px]">
      <button
        type="button"
        aria-expanded={props.isOpen}
        onClick={props.onToggle}
        className="w-full flex items-center gap-1 px-2 py-1 text-left"
      >
        {props.outputPath ? (
          <span className="flex items-center gap-1 text-emerald-300 font-semibold">
            <CheckCircle2 size={11} /> Converted
          </span>
        ) : (
          <span className="flex items-center gap-1 text-slate-300">
            <Clock size={11} /> {`Plan: ${props.targetLufs} LUFS`}
          </span>
        )}
        <span className="flex-1 truncate text-slate-400">{outputName ?? sourceName}</span>
        <span className="flex items-center gap-0.5 text-slate-400">
          Compare {props.isOpen ? <ChevronUp size={11} /> : <ChevronDown size={11} />}
        </span>
      </button>
      {props.isOpen && (
        <div className="px-2 pb-2 flex flex-col gap-1.5">
          <div className="flex items-center justify-between">
            <span className="flex items-center gap-1 text-slate-400">
              <ArrowLeftRight size={11} /> Audition Mode
            </span>
            <div className="flex rounded overflow-hidden border border-slate-700">
              <button
                type="button"
                className={`px-1.5 ${!normalized ? 'bg-amber-500 text-black' : 'text-slate-400'}`}
                onClick={() => normalized && props.onToggleNormalized()}
              >
                Original
              </button>
              <button
                type="button"
                className={`px-1.5 ${normalized ? 'bg-cyan-500 text-black' : 'text-slate-400'}`}
                onClick={() => !normalized && props.onToggleNormalized()}
              >
                Converted
              </button>
            </div>
          </div>
          <div className="grid grid-cols-2 gap-1">
            <div className={`rounded border p-1 ${!normalized ? 'border-amber-500' : 'border-slate-800'}`}>
              <div className="text-slate-300 font-semibold">Before (Original)</div>
              <div>
                LUFS: <span className="font-mono">{props.sourceLufs.toFixed(1)}</span>
              </div>
              <div>
                True Peak:{' '}
                <span className={`font-mono ${props.sourceTruePeak > props.peakCeiling ? 'text-rose-400' : ''}`}>
                  {`${signed(props.sourceTruePeak, 1)} dBTP`}
                </span>
              </div>
            </div>
            <div className={`rounded border p-1 ${normalized ? 'border-cyan-500' : 'border-slate-800'}`}>
              <div className="text-slate-300 font-semibold">
                After (Target) <span className="text-cyan-300">{`Δ ${signed(preview.appliedGainDb, 1)} dB`}</span>
              </div>
              <div>
                LUFS: <span className="font-mono">{preview.resultingLufs.toFixed(1)}</span>
              </div>
              <div>
                True Peak:{' '}
                <span className="font-mono text-emerald-400">{`${signed(preview.resultingTruePeak, 1)} dBTP`}</span>
              </div>
            </div>
          </div>
          <div className="text-slate-400">
            Original File Path: <span title={props.filePath}>{sourceName}</span>
          </div>
          {props.outputPath && (
            <div className="flex items-center gap-1 text-slate-400">
              Converted File Path: <span title={props.outputPath}>{outputName}</span>
              {props.onOpenFolder && (
                <button
                  type="button"
                  title="Open output folder"
                  aria-label="Open output folder"
                  onClick={(event) => {
                    event.stopPropagation();
                    props.onOpenFolder?.(props.outputPath as string);
                  }}
                >
                  <FolderOpen size={11} />
                </button>
              )}
            </div>
          )}
        </div>
      )}
    </section>
  );
}

export interface ChannelStripProps {
  channel: MixerChannel;
  isSelected?: boolean;
  algorithmMode: AlgorithmMode;
  peakCeiling: number;
  targetLufs?: number;
  simpleMode?: boolean;
  onSelect: (id: string) => void;
  onTogglePlay: (id: string) => void;
  onRemove: (id: string) => void;
  onToggleNormalized?: (id: string) => void;
  onSetNorm?: (id: string, flag: boolean) => void;
  onUpdateFader: (id: string, db: number) => void;
  onToggleSolo: (id: string) => void;
  onToggleMute: (id: string) => void;
  onSetPhrase: (id: string, phrase: Exclude<PhraseMode, 'auto'>) => void;
  onClearClip?: (id: string) => void;
  onFileDrop: (deckNumber: number, paths: string[]) => void;
  onOpenFolder?: (path: string) => void;
}

const PHRASES = ['intro', 'break', 'drop'] as const;

/** A strip re-renders only when its deck's published record or one of its inputs changes. */
export const ChannelStrip = memo(function ChannelStrip(props: ChannelStripProps) {
  const { channel, isSelected = false, targetLufs = -14, simpleMode = false } = props;
  const [compareOpen, setCompareOpen] = useState(false);
  const [dragActive, setDragActive] = useState(false);
  const id = channel.id;
  const preview = previewGainPlan(channel.sourceLufs, channel.sourceTruePeak, targetLufs, props.peakCeiling, props.algorithmMode);
  const shownLufs = channel.normalized ? preview.resultingLufs : channel.sourceLufs;
  const failing = channel.audioStatus === 'unsupported' || channel.audioStatus === 'error';
  const peak = Math.max(channel.lPeak, channel.rPeak);
  const peakColour = peak > 0 ? 'text-red-400' : peak > -3 ? 'text-amber-400' : 'text-white';
  const { onSelect, onUpdateFader } = props;
  const select = useCallback(() => onSelect(id), [onSelect, id]);
  // The value under the hand shows at once; the deck's published value may follow up to one
  // meter publication later. The first deck record after the release carries the final value.
  const [heldDb, setHeldDb] = useState<number | null>(null);
  const released = useRef(true);
  const setFader = useCallback(
    (db: number) => {
      released.current = false;
      setHeldDb(db);
      onUpdateFader(id, db);
    },
    [onUpdateFader, id],
  );
  const release = useCallback(() => {
    released.current = true;
  }, []);
  useEffect(() => {
    if (released.current) setHeldDb(null);
  }, [channel]);
  const faderDb = heldDb ?? channel.faderDb;
  const toggleNormalized = () => {
    if (props.onToggleNormalized) props.onToggleNormalized(id);
    else props.onSetNorm?.(id, !channel.normalized);
  };
  const frame = dragActive
    ? 'border-cyan-400 ring-4 ring-cyan-400/60'
    : isSelected
      ? 'border-cyan-500 ring-1 ring-cyan-500/60'
      : 'border-slate-800';
  const cardLine = simpleMode
    ? `${channel.bpm} BPM • Gain: ${signed(preview.appliedGainDb, 1)} dB`
    : `${channel.bpm} BPM • ${channel.format ? `${channel.format} • ` : ''}${channel.sourceLufs.toFixed(1)} → ${shownLufs.toFixed(1)} LUFS`;

  return (
    <div
      id={`strip-${id}`}
      data-deck-dropzone="true"
      data-deck-number={channel.deckNumber}
      className={`mixer-channel-strip relative gap-2 rounded-xl border bg-[#121820] p-2 ${frame}`}
      onClick={select}
      onDragOver={(event) => {
        event.preventDefault();
        event.stopPropagation();
        if (!dragActive) setDragActive(true);
      }}
      onDragLeave={() => setDragActive(false)}
      onDrop={(event) => {
        event.preventDefault();
        event.stopPropagation();
        setDragActive(false);
        const paths = audioPathsOfDrop(event);
        if (paths.length > 0) props.onFileDrop(channel.deckNumber, paths);
      }}
    >
      {dragActive && (
        <div className="pointer-events-none absolute inset-0 z-10 flex flex-col items-center justify-center gap-1 rounded-xl bg-cyan-950/80 text-cyan-200">
          <Upload className="animate-bounce" size={22} />
          <span className="text-xs font-semibold">{`Drop Audio to Load Deck 0${channel.deckNumber}`}</span>
          <span className="text-[10px]">WAV • FLAC • MP3 • AIFF</span>
        </div>
      )}
      <div className="flex items-center gap-1">
        <span className="rounded bg-slate-800 px-1.5 text-[10px] font-mono text-slate-200">{`CH 0${channel.deckNumber}`}</span>
        <span
          data-testid={`deck-type-${id}`}
          title={channel.audioError ?? 'Local file playback via Web Audio analyser'}
          className={`rounded px-1 text-[9px] font-semibold ${failing ? 'bg-amber-500/20 text-amber-300' : 'bg-cyan-500/20 text-cyan-300'}`}
        >
          AUDIO
        </span>
        <span className="flex-1" />
        <button
          type="button"
          aria-label={channel.isPlaying ? 'Pause deck' : 'Play deck'}
          className={channel.isPlaying ? 'text-cyan-300' : 'text-slate-300'}
          onClick={(event) => {
            event.stopPropagation();
            props.onTogglePlay(id);
          }}
        >
          {channel.isPlaying ? '❚❚' : '▶'}
        </button>
        <button
          type="button"
          aria-label="Remove deck"
          className="text-slate-400 hover:text-red-400"
          onClick={(event) => {
            event.stopPropagation();
            props.onRemove(id);
          }}
        >
          ✕
        </button>
      </div>
      <div className="flex items-center gap-2 min-w-0">
        {channel.sourceFile ? (
          <TrackArtwork source={channel.sourceFile} />
        ) : (
          <div
            className={`h-7 w-7 shrink-0 rounded-md bg-gradient-to-br ${channel.coverGradient} flex items-center justify-center text-[10px] font-bold text-white`}
          >
            {artworkInitials(channel.title)}
          </div>
        )}
        <div className="min-w-0">
          <div className="truncate text-xs font-semibold text-slate-100" title={channel.title} data-testid="strip-title">
            {channel.title}
          </div>
          <div className="truncate text-[10px] text-slate-400" data-testid="strip-card-line">
            {cardLine}
          </div>
        </div>
      </div>
      <DeckComparePanel
        isOpen={compareOpen}
        onToggle={() => setCompareOpen((open) => !open)}
        filePath={channel.filePath}
        outputPath={channel.outputPath}
        sourceLufs={channel.sourceLufs}
        sourceTruePeak={channel.sourceTruePeak}
        targetLufs={targetLufs}
        peakCeiling={props.peakCeiling}
        algorithmMode={props.algorithmMode}
        isNormalized={channel.normalized}
        onToggleNormalized={toggleNormalized}
        onOpenFolder={props.onOpenFolder}
      />
      <div className="flex flex-1 gap-2 min-h-[180px]">
        <div className="flex flex-1 flex-col gap-1 min-w-0">
          <div className="flex gap-1">
            <button
              type="button"
              className={`rounded px-1 text-[9px] font-bold ${channel.clipped ? 'clip-active bg-red-600 text-white' : 'bg-slate-800 text-slate-400'}`}
              onClick={(event) => {
                event.stopPropagation();
                props.onClearClip?.(id);
              }}
            >
              {channel.clipped ? 'OVER' : 'CLIP'}
            </button>
            <span className="rounded bg-slate-800 px-1 text-[9px] text-slate-300">{`DR ${channel.crestFactor.toFixed(1)}dB`}</span>
          </div>
          <div className="relative flex-1 min-h-[120px]">
            <div className="absolute inset-0">
              <StereoMeter
                lPeak={channel.lPeak}
                rPeak={channel.rPeak}
                lRms={channel.lRms}
                rRms={channel.rRms}
                lHold={channel.lHold}
                rHold={channel.rHold}
                peakCeiling={props.peakCeiling}
                normalized={channel.normalized}
                simpleMode={simpleMode}
              />
            </div>
          </div>
          <div className="flex items-baseline justify-between text-[10px]">
            <span className="text-slate-400">PEAK</span>
            <span className={`font-mono ${peakColour}`} data-testid={`peak-readout-${id}`}>
              {peakReadout(peak)}
            </span>
          </div>
        </div>
        <div className="flex w-12 flex-col items-center gap-1">
          <span className="text-[9px] text-slate-400">FADER</span>
          <DjFader faderDb={faderDb} onSelect={select} onChange={setFader} onRelease={release} />
          <span className="font-mono text-[10px] text-slate-200" data-testid={`fader-readout-${id}`}>
            {faderReadout(faderDb)}
          </span>
          <button
            type="button"
            className={`w-full rounded text-[10px] font-bold ${channel.solo ? 'bg-amber-500 text-black' : 'bg-slate-800 text-slate-300'}`}
            onClick={(event) => {
              event.stopPropagation();
              props.onToggleSolo(id);
            }}
          >
            CUE
          </button>
          <button
            type="button"
            className={`w-full rounded text-[10px] font-bold ${channel.muted ? 'bg-red-600 text-white' : 'bg-slate-800 text-slate-300'}`}
            onClick={(event) => {
              event.stopPropagation();
              props.onToggleMute(id);
            }}
          >
            MUTE
          </button>
        </div>
      </div>
      <div className="flex gap-1">
        {PHRASES.map((phrase) => (
          <button
            key={phrase}
            type="button"
            className={`flex-1 rounded text-[10px] uppercase ${
              channel.phraseMode === phrase ? 'bg-cyan-500 text-black' : 'bg-slate-800 text-slate-400'
            }`}
            onClick={(event) => {
              event.stopPropagation();
              props.onSetPhrase(id, phrase);
            }}
          >
            {phrase}
          </button>
        ))}
      </div>
    </div>
  );
});

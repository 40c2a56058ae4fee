// The "Mixer Preview" screen: crates and deck loader, the deck bay, the master bus and
// channel inspector, the add-track dialog and a toast. It owns the mixer engine and reports
// its state to the application root as a MixerSession.
import { Disc3, SlidersHorizontal } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { pickFilesDialog } from '../../bridge/commands';
import { isDesktopShell } from '../../bridge/env';
import type { TrackItemDto } from '../../bridge/types';
import {
  EMPTY_MIXER_SESSION,
  fixSelection,
  sameSession,
  type CrateKey,
  type MixerSession,
} from '../../model/mixerSession';
import { lastSegment } from '../../model/common';
import { DESKTOP_DROP_EVENT, acceptedAudioPaths, type DesktopDropDetail } from '../../model/droppedPaths';
import { sessionChannels, trackLoudness, type AlgorithmMode, type MixerChannel, type PhraseMode } from '../../model/mixer/channel';
import { deckHoldingTrack } from '../../model/mixer/deckList';
import { ChannelInspector, chosenFilePaths } from './ChannelInspector';
import { ChannelStrip, audioPathsOfDrop } from './ChannelStrip';
import { MasterBusPanel } from './MixerMeters';
import { useMixerEngine } from './useMixerEngine';
import './mixer.css';
import { cycleDialogFocus } from '../shell/focusCycle';

export const FULL_MESSAGE = 'Maximum 8 channels allowed in DJ Mixer.';

export const mixerMessages = {
  alreadyLoaded: (name: string, deck: number) => `"${name}" is already loaded on Deck 0${deck}.`,
  loaded: (name: string, deck: number) => `Loaded "${name}" into Deck 0${deck}.`,
  count: (count: number) => `Loaded ${count} tracks onto mixer decks.`,
  added: (title: string, deck: number) => `Added "${title}" to Channel 0${deck}`,
};

export interface MixerViewProps {
  targetLufs?: number;
  peakCeiling?: number;
  algorithmMode?: AlgorithmMode;
  simpleMode: boolean;
  tracks?: readonly TrackItemDto[];
  sessionState?: MixerSession;
  onSessionChange: (session: MixerSession) => void;
  onExecuteProcess?: () => void;
  onAddFiles?: (paths: string[]) => void;
  onOpenFolder: (path: string) => void;
}

interface MixerLayout {
  width: number;
  leftCollapsed: boolean;
  rightCollapsed: boolean;
  compact: boolean;
}

function viewportWidth(): number {
  return typeof window === 'undefined' ? 1440 : window.innerWidth;
}

function useMixerLayout(): [MixerLayout, (patch: Partial<MixerLayout>) => void] {
  const [layout, setLayout] = useState<MixerLayout>(() => {
    const width = viewportWidth();
    return { width, leftCollapsed: width < 1180, rightCollapsed: width < 1280, compact: width < 1280 };
  });
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        const width = viewportWidth();
        setLayout((current) => ({ ...current, width, compact: width < 1280 }));
      }, 100);
    };
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('resize', onResize);
      if (timer) clearTimeout(timer);
    };
  }, []);
  const patch = useCallback((change: Partial<MixerLayout>) => setLayout((current) => ({ ...current, ...change })), []);
  return [layout, patch];
}

function useMixerToast(): [string | null, (message: string) => void] {
  const [message, setMessage] = useState<string | null>(null);
  const serial = useRef(0);
  useEffect(() => () => void (serial.current += 1), []);
  const show = useCallback((text: string) => {
    serial.current += 1;
    const mine = serial.current;
    setMessage(text);
    setTimeout(() => {
      if (serial.current === mine) setMessage(null);
    }, 2800);
  }, []);
  return [message, show];
}

/** A function of stable identity that calls the newest `fn` (handlers the root makes per render). */
function useLatest<A extends unknown[]>(fn: ((...args: A) => void) | undefined): (...args: A) => void {
  const ref = useRef(fn);
  ref.current = fn;
  return useCallback((...args: A) => ref.current?.(...args), []);
}

function signed(value: number, decimals: number): string {
  return `${value >= 0 ? '+' : ''}${value.toFixed(decimals)}`;
}

function trackTitle(track: TrackItemDto): string {
  return track.source.metadataSummary?.title || track.source.fileName;
}

const PHRASES: PhraseMode[] = ['auto', 'intro', 'break', 'drop'];

export function MixerView(props: MixerViewProps) {
  const incoming = props.sessionState ?? EMPTY_MIXER_SESSION;
  const tracks = useMemo(() => props.tracks ?? [], [props.tracks]);
  const targetLufs = props.targetLufs ?? -14;
  const peakCeiling = props.peakCeiling ?? -1;
  const algorithmMode = props.algorithmMode ?? 'preserve';
  const { onSessionChange, onExecuteProcess } = props;
  const addFiles = useLatest(props.onAddFiles);
  const onAddFiles = props.onAddFiles ? addFiles : undefined;
  const onOpenFolder = useLatest(props.onOpenFolder);

  const { state, engine } = useMixerEngine({
    initialChannels: incoming.channels,
    targetLufs,
    peakCeiling,
    algorithmMode,
    tracks,
    initialMonitorVolume: incoming.monitorVolume,
  });
  const channels = state.channels;

  const [viewMode, setViewMode] = useState<'simple' | 'advanced'>(props.simpleMode ? 'simple' : 'advanced');
  useEffect(() => setViewMode(props.simpleMode ? 'simple' : 'advanced'), [props.simpleMode]);
  const [crate, setCrate] = useState<CrateKey>(incoming.selectedCrateKey ?? 'all');
  const [selectedId, setSelectedId] = useState(() => fixSelection(incoming.channels, incoming.selectedChannelId));
  const [globalPhrase, setGlobalPhraseState] = useState<PhraseMode>(incoming.globalPhrase ?? 'auto');
  const [globalNorm, setGlobalNormState] = useState(incoming.auditionMode !== 'raw');
  const [dialogOpen, setDialogOpen] = useState(false);
  const [emptyDrag, setEmptyDrag] = useState(false);
  const [toast, showToast] = useMixerToast();
  const [layout, patchLayout] = useMixerLayout();
  const fileInputRef = useRef<HTMLInputElement>(null);

  // Derived, not written back: a load selects its new deck in the same handler that changes the
  // decks, but the view may see the engine's new decks one render before that selection (the
  // store's update renders first), and writing the fallback back would lose the selection.
  const selected = fixSelection(channels, selectedId);

  // ---- session reporting --------------------------------------------------------------
  const lastReported = useRef<MixerSession | null>(null);
  if (lastReported.current === null) {
    lastReported.current = { ...EMPTY_MIXER_SESSION, ...incoming, channels: sessionChannels(incoming.channels) };
  }
  const wasPlaying = useRef(channels.some((c) => c.isPlaying));
  const report = useCallback(
    (session: MixerSession, withPositions: boolean) => {
      const last = lastReported.current as MixerSession;
      if (sameSession(last, session, withPositions)) return;
      lastReported.current = session;
      onSessionChange(session);
    },
    [onSessionChange],
  );
  const sessionFields = { selected, globalNorm, globalPhrase, crate, volume: state.monitorVolume };
  const fieldsRef = useRef(sessionFields);
  fieldsRef.current = sessionFields;
  const buildSession = useCallback((decks: MixerChannel[]): MixerSession => {
    const f = fieldsRef.current;
    return {
      channels: sessionChannels(decks),
      selectedChannelId: f.selected,
      auditionMode: f.globalNorm ? 'norm' : 'raw',
      globalPhrase: f.globalPhrase,
      selectedCrateKey: f.crate,
      monitorVolume: f.volume,
    };
  }, []);
  useEffect(() => {
    const playingNow = channels.some((c) => c.isPlaying);
    const stopped = wasPlaying.current && !playingNow;
    wasPlaying.current = playingNow;
    report(buildSession(channels), stopped);
  }, [channels, selected, globalNorm, globalPhrase, crate, state.monitorVolume, report, buildSession]);
  useEffect(
    () => () => {
      report(buildSession(engine.getSnapshotChannels()), true);
    },
    [engine, report, buildSession],
  );

  // ---- loading ------------------------------------------------------------------------
  const dropOnDeck = useCallback(
    (deckNumber: number, paths: string[]) => {
      if (paths.length === 0) return;
      onAddFiles?.(paths);
      const name = lastSegment(paths[0]);
      const result = engine.loadDroppedFileOnDeck(deckNumber, paths[0]);
      if (result.status === 'duplicate') {
        if (result.channelId) setSelectedId(result.channelId);
        showToast(mixerMessages.alreadyLoaded(name, result.deckNumber));
      } else if (result.status === 'full') {
        showToast(FULL_MESSAGE);
      } else {
        if (result.channelId) setSelectedId(result.channelId);
        showToast(mixerMessages.loaded(name, result.deckNumber));
      }
    },
    [engine, onAddFiles, showToast],
  );

  const dropOnBay = useCallback(
    (paths: string[]) => {
      if (paths.length === 0) return;
      onAddFiles?.(paths);
      let loaded = 0;
      let last: { name: string; deck: number; id?: string } | undefined;
      let duplicate: { name: string; deck: number; id?: string } | undefined;
      let full = false;
      for (const path of paths) {
        const result = engine.loadDroppedFileOnDeck(undefined, path);
        const entry = { name: lastSegment(path), deck: result.deckNumber, id: result.channelId };
        if (result.status === 'loaded') {
          loaded += 1;
          last = entry;
        } else if (result.status === 'duplicate') {
          duplicate = duplicate ?? entry;
        } else {
          full = true;
          break;
        }
      }
      const chosen = last ?? duplicate;
      if (chosen?.id) setSelectedId(chosen.id);
      if (loaded === 1 && last) showToast(mixerMessages.loaded(last.name, last.deck));
      else if (loaded > 1) showToast(mixerMessages.count(loaded));
      else if (duplicate) showToast(mixerMessages.alreadyLoaded(duplicate.name, duplicate.deck));
      else if (full) showToast(FULL_MESSAGE);
    },
    [engine, onAddFiles, showToast],
  );

  const addTrack = useCallback(
    (track: TrackItemDto) => {
      const holder = deckHoldingTrack(engine.getSnapshotChannels(), track);
      if (holder) {
        setSelectedId(holder.id);
        setDialogOpen(false);
        showToast(mixerMessages.alreadyLoaded(holder.title, holder.deckNumber));
        return;
      }
      const added = engine.addLibraryChannel(track);
      if (!added) {
        showToast(FULL_MESSAGE);
        return;
      }
      setSelectedId(added.id);
      setDialogOpen(false);
      showToast(mixerMessages.added(added.title, added.deckNumber));
    },
    [engine, showToast],
  );

  const importFiles = useCallback(() => {
    if (!onAddFiles) return;
    if (isDesktopShell) {
      pickFilesDialog()
        .then((paths) => {
          if (paths.length > 0) onAddFiles(paths);
        })
        .catch((error: unknown) => console.error('Could not open the file picker:', error));
    } else {
      fileInputRef.current?.click();
    }
  }, [onAddFiles]);

  const closeDialog = useCallback(() => setDialogOpen(false), []);
  const importFromDialog = useCallback(() => {
    setDialogOpen(false);
    importFiles();
  }, [importFiles]);
  const selectDeck = useCallback(
    (id: string) => {
      engine.unlockAudio();
      setSelectedId(id);
    },
    [engine],
  );
  const removeDeck = useCallback(
    (id: string) => {
      engine.removeChannel(id);
      showToast('Channel removed from mixer.');
    },
    [engine, showToast],
  );

  // Desktop drops come from the shell with the pointer's point (the page's own drop events carry
  // no paths there): a deck strip or the bay under that point takes the audio paths; anything
  // else (another spot, or no audio file among them) is left to the window's import.
  const screenRef = useRef<HTMLElement>(null);
  useEffect(() => {
    const screen = screenRef.current;
    if (!screen) return undefined;
    const onDesktopDrop = (event: Event) => {
      const paths = acceptedAudioPaths((event as CustomEvent<DesktopDropDetail>).detail.paths);
      const zone = event.target instanceof Element ? event.target.closest('[data-deck-dropzone], [data-bay-dropzone]') : null;
      if (!zone || paths.length === 0) return;
      event.preventDefault();
      const deckNumber = Number(zone.getAttribute('data-deck-number'));
      if (zone.hasAttribute('data-deck-dropzone') && deckNumber > 0) dropOnDeck(deckNumber, paths);
      else dropOnBay(paths);
    };
    screen.addEventListener(DESKTOP_DROP_EVENT, onDesktopDrop);
    return () => screen.removeEventListener(DESKTOP_DROP_EVENT, onDesktopDrop);
  }, [dropOnDeck, dropOnBay]);

  // ---- derived views ------------------------------------------------------------------
  const deckOf = useCallback(
    (track: TrackItemDto) => deckHoldingTrack(channels, track),
    [channels],
  );
  const convertedCount = tracks.filter((t) => t.completedOutput).length;
  const crateTracks = tracks.filter((t) =>
    crate === 'all' ? true : crate === 'converted' ? !!t.completedOutput : !t.completedOutput,
  );
  const inspected = channels.find((c) => c.id === selected) ?? channels[0];
  const simple = viewMode === 'simple';

  const onBayDragOver = (event: DragEvent) => {
    event.preventDefault();
    setEmptyDrag(true);
  };
  const onBayDrop = (event: DragEvent) => {
    event.preventDefault();
    event.stopPropagation();
    setEmptyDrag(false);
    dropOnBay(audioPathsOfDrop(event));
  };

  const setNorm = (flag: boolean) => {
    setGlobalNormState(flag);
    engine.setGlobalNorm(flag);
    showToast(
      flag
        ? 'After (Normalized): All channels aligned to Target Loudness'
        : 'Before (Raw): Unnormalized club mixer levels',
    );
  };
  const setPhrase = (phrase: PhraseMode) => {
    setGlobalPhraseState(phrase);
    engine.setGlobalPhrase(phrase);
  };

  return (
    <section
      className="app-screen mixer-screen flex flex-row h-full min-h-0 bg-[#0b0f14] text-slate-200"
      data-screen="mixer"
      onPointerDownCapture={engine.unlockAudio}
      ref={screenRef}
    >
      {/* Left rail */}
      <aside
        className={`flex shrink-0 flex-col border-r border-slate-800 bg-[#0e131a] transition-[width] duration-150 ${
          layout.leftCollapsed ? 'w-12' : 'w-60'
        }`}
        data-testid="mixer-left-rail"
      >
        {layout.leftCollapsed ? (
          <div className="flex flex-col items-center gap-3 py-3">
            <button
              type="button"
              aria-label="Toggle crates sidebar"
              title="Expand crates sidebar"
              onClick={() => patchLayout({ leftCollapsed: false })}
            >
              ◧
            </button>
            <button type="button" title="Add Track Deck" onClick={() => setDialogOpen(true)}>
              +
            </button>
            <button type="button" title="All Library Tracks" onClick={() => setCrate('all')}>
              📁
            </button>
            <span className="font-mono text-[10px] text-slate-400">
              {channels.length}
              <br />
              /8
            </span>
          </div>
        ) : (
          <div className="flex min-h-0 flex-1 flex-col gap-3 p-3">
            <div className="flex items-center justify-between">
              <h2 className="text-sm font-semibold">DJ Crates</h2>
              <button
                type="button"
                aria-label="Toggle crates sidebar"
                title="Collapse crates sidebar"
                onClick={() => patchLayout({ leftCollapsed: true })}
              >
                ◨
              </button>
            </div>
            <div className="flex flex-col gap-1">
              <h3 className="text-[10px] uppercase tracking-wide text-slate-400">Library Crates</h3>
              {(
                [
                  ['all', `All Tracks (${tracks.length})`, 'Full active session'],
                  ['converted', `Converted (${convertedCount})`, 'Output ready files'],
                  ['planned', `Ready to Convert (${tracks.length - convertedCount})`, 'Planned target gain'],
                ] as const
              ).map(([key, label, hint]) => (
                <button
                  key={key}
                  type="button"
                  aria-pressed={crate === key}
                  className={`rounded px-2 py-1 text-left ${crate === key ? 'bg-cyan-500/15 text-cyan-200' : 'text-slate-300'}`}
                  onClick={() => setCrate(key)}
                >
                  <div className="text-xs">{label}</div>
                  <div className="text-[10px] text-slate-400">{hint}</div>
                </button>
              ))}
            </div>
            <div className="flex min-h-0 flex-1 flex-col gap-1">
              <div className="flex items-center justify-between">
                <h3 className="text-[10px] uppercase tracking-wide text-slate-400">Deck Loader</h3>
                <button type="button" className="text-[10px] text-cyan-300" onClick={() => setDialogOpen(true)}>
                  + Add Track
                </button>
              </div>
              <div className="flex min-h-0 flex-1 flex-col gap-1 overflow-y-auto">
                {tracks.length === 0 ? (
                  <p className="text-[11px] text-slate-400">No tracks in library yet.</p>
                ) : crateTracks.length === 0 ? (
                  <p className="text-[11px] text-slate-400">No tracks in this crate.</p>
                ) : (
                  crateTracks.map((track) => {
                    const deck = deckOf(track);
                    return (
                      <div
                        key={track.id}
                        role="button"
                        tabIndex={0}
                        data-loader-track-id={track.id}
                        className="flex cursor-pointer items-center gap-2 rounded px-2 py-1 hover:bg-slate-800/60"
                        onClick={() => addTrack(track)}
                        onKeyDown={(event) => {
                          if (event.key === 'Enter' || event.key === ' ') {
                            event.preventDefault();
                            addTrack(track);
                          }
                        }}
                      >
                        <div className="min-w-0 flex-1">
                          <div className="truncate text-xs">{trackTitle(track)}</div>
                          <div className="truncate text-[10px] text-slate-400">
                            {`${track.source.container.toUpperCase()} • ${trackLoudness(track).toFixed(1)} LUFS • ${
                              track.source.metadataSummary?.bpm || 128
                            } BPM`}
                          </div>
                        </div>
                        <span className="rounded bg-slate-800 px-1 font-mono text-[10px] text-cyan-300">
                          {deck ? `D0${deck.deckNumber}` : '+'}
                        </span>
                      </div>
                    );
                  })
                )}
              </div>
            </div>
            <div className="flex items-center justify-between border-t border-slate-800 pt-2 text-[11px]">
              <span>{`Decks: ${channels.length}/8`}</span>
              <button
                type="button"
                className="text-cyan-300"
                onClick={() => {
                  engine.resetAllFaders();
                  showToast('All channel faders and trims reset to 0.0 dB Unity.');
                }}
              >
                Reset Faders 0dB
              </button>
            </div>
          </div>
        )}
      </aside>

      {/* Main column */}
      <div className="flex min-w-0 flex-1 flex-col">
        <header className="flex flex-wrap items-center gap-2 border-b border-slate-800 bg-[#121820] px-3 py-2 text-xs">
          <button type="button" className="rounded bg-cyan-500/20 px-2 py-1 text-cyan-200" onClick={engine.togglePlayAll}>
            {state.isPlayingAll ? '❚❚ Pause All' : '▶ Play All'}
          </button>
          <button
            type="button"
            className="rounded bg-slate-800 px-2 py-1"
            onClick={() => {
              engine.resetAllClips();
              showToast('All Peak-Hold markers and OVER indicators cleared.');
            }}
          >
            Clear Clips
          </button>
          <button
            type="button"
            title="Toggle Web Audio master monitor headphone/speaker output"
            className={`rounded px-2 py-1 ${state.audioMonitorEnabled ? 'bg-cyan-500 text-black' : 'bg-slate-800'}`}
            onClick={engine.toggleAudioMonitor}
          >
            {state.audioMonitorEnabled ? '● Monitor ON' : '○ Monitor OFF'}
          </button>
          <div className="mx-auto flex items-center gap-2">
            {layout.width >= 1536 && <span className="text-slate-400">Audition:</span>}
            <div className="flex overflow-hidden rounded border border-slate-700">
              <button
                type="button"
                aria-pressed={!globalNorm}
                className={`px-2 py-1 ${!globalNorm ? 'bg-amber-500 text-black' : ''}`}
                onClick={() => setNorm(false)}
              >
                Raw
              </button>
              <button
                type="button"
                aria-pressed={globalNorm}
                className={`px-2 py-1 ${globalNorm ? 'bg-cyan-500 text-black' : ''}`}
                onClick={() => setNorm(true)}
              >
                Norm
              </button>
            </div>
            {layout.compact ? (
              <select
                aria-label="Jump to phrase"
                className="rounded bg-slate-800 px-1 py-1"
                value={globalPhrase}
                onChange={(event) => setPhrase(event.target.value as PhraseMode)}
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
                    onClick={() => setPhrase(phrase)}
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
              onClick={() => setViewMode('simple')}
            >
              Simple
            </button>
            <button
              type="button"
              aria-pressed={!simple}
              className={`px-2 py-1 ${!simple ? 'bg-cyan-500 text-black' : ''}`}
              onClick={() => setViewMode('advanced')}
            >
              Pro DJ
            </button>
          </div>
          <button
            type="button"
            aria-label="Toggle master bus panel"
            title={layout.rightCollapsed ? 'Expand master bus panel' : 'Collapse master bus panel'}
            onClick={() => patchLayout({ rightCollapsed: !layout.rightCollapsed })}
          >
            {layout.rightCollapsed ? '◧' : '◨'}
          </button>
        </header>

        {/* Deck bay */}
        <div className="flex min-h-0 flex-1 gap-3 overflow-x-auto p-3" data-testid="deck-bay">
          {channels.length === 0 ? (
            <div
              data-testid="empty-mixer"
              data-bay-dropzone="true"
              className={`flex min-h-[480px] flex-1 flex-col items-center justify-center gap-3 rounded-2xl border border-dashed text-center transition ${
                emptyDrag ? 'scale-[0.99] border-cv-teal ring-2 ring-cv-teal/40 bg-cv-tealBg/40' : 'border-cv-border'
              }`}
              onDragOver={onBayDragOver}
              onDragLeave={() => setEmptyDrag(false)}
              onDrop={onBayDrop}
            >
              <div className="relative flex h-14 w-14 items-center justify-center rounded-2xl bg-cv-tealBg text-cv-teal">
                <SlidersHorizontal size={26} />
                <Disc3 size={16} className="absolute -right-1 -bottom-1 animate-[spin_6s_linear_infinite]" />
              </div>
              {tracks.length > 0 ? (
                <>
                  <h2 className="text-lg font-semibold">No decks loaded</h2>
                  <p className="max-w-md text-sm text-slate-400">
                    Pick tracks from the Deck Loader on the left, click + Add Track, or drag and drop audio files directly
                    into the deck bay.
                  </p>
                  <div className="flex gap-2">
                    <button type="button" className="rounded bg-cyan-500 px-3 py-1.5 text-black" onClick={() => setDialogOpen(true)}>
                      Load Track to Deck
                    </button>
                    <button type="button" className="rounded bg-slate-800 px-3 py-1.5" onClick={importFiles}>
                      Import Audio Files
                    </button>
                  </div>
                  <p className="text-[11px] text-slate-400">
                    Drag and drop audio files here to load onto Deck 01 (WAV, FLAC, MP3, AIFF, AAC)
                  </p>
                </>
              ) : (
                <>
                  <h2 className="text-lg font-semibold">Mixer requires imported audio tracks</h2>
                  <p className="max-w-md text-sm text-slate-400">
                    The multi-deck mixer performs real Web Audio time-domain analysis and bit-exact A/B auditioning against
                    ITU-R BS.1770-4 loudness targets on your music files.
                  </p>
                  <button type="button" className="rounded bg-cyan-500 px-3 py-1.5 text-black" onClick={importFiles}>
                    Import Audio Files
                  </button>
                  <p className="text-[11px] text-slate-400">
                    Drag and drop audio files here to populate the mixer (WAV, FLAC, MP3, AIFF, AAC)
                  </p>
                </>
              )}
            </div>
          ) : (
            <>
              {channels.map((channel) => (
                <ChannelStrip
                  key={channel.id}
                  channel={channel}
                  isSelected={channel.id === selected}
                  algorithmMode={algorithmMode}
                  peakCeiling={peakCeiling}
                  targetLufs={targetLufs}
                  simpleMode={simple}
                  onSelect={selectDeck}
                  onTogglePlay={engine.toggleChannelPlay}
                  onRemove={removeDeck}
                  onToggleNormalized={engine.toggleChannelNormalized}
                  onUpdateFader={engine.updateChannelFader}
                  onToggleSolo={engine.toggleChannelSolo}
                  onToggleMute={engine.toggleChannelMute}
                  onSetPhrase={engine.setChannelPhrase}
                  onClearClip={engine.clearChannelClip}
                  onFileDrop={dropOnDeck}
                  onOpenFolder={onOpenFolder}
                />
              ))}
              {channels.length < 8 && (
                <button
                  type="button"
                  title="Click or drop audio files to add another deck"
                  data-testid="add-deck-tile"
                  data-bay-dropzone="true"
                  className="flex w-20 shrink-0 flex-col items-center justify-center gap-1 rounded-xl border border-dashed border-slate-700 text-slate-400"
                  onClick={() => setDialogOpen(true)}
                  onDragOver={(event) => {
                    event.preventDefault();
                    event.stopPropagation();
                  }}
                  onDrop={onBayDrop}
                >
                  <span className="text-xl">+</span>
                  <span className="font-mono text-[10px]">{`CH 0${channels.length + 1}`}</span>
                </button>
              )}
            </>
          )}
        </div>
      </div>

      {/* Right rail */}
      <aside
        className={`shrink-0 overflow-y-auto border-l border-slate-800 bg-[#0e131a] transition-[width] duration-150 ${
          layout.rightCollapsed ? 'w-12' : 'w-72'
        }`}
        data-testid="mixer-right-rail"
      >
        <MasterBusPanel
          masterMeter={state.masterMeter}
          scopeHistory={state.scopeHistory}
          peakCeiling={peakCeiling}
          monitorVolume={state.monitorVolume}
          onUpdateMonitorVolume={engine.setMonitorVolume}
          onResetClips={engine.resetAllClips}
          collapsed={layout.rightCollapsed}
          onToggleCollapse={() => patchLayout({ rightCollapsed: !layout.rightCollapsed })}
        />
        {!layout.rightCollapsed && inspected && (
          <ChannelInspector
            channel={inspected}
            targetLufs={targetLufs}
            peakCeiling={peakCeiling}
            algorithmMode={algorithmMode}
            onResetChannel={engine.resetChannelParams}
            onUpdateTrim={engine.updateChannelTrim}
            onToggleNormalized={engine.toggleChannelNormalized}
            onReplaceTrack={dropOnDeck}
          />
        )}
      </aside>

      {dialogOpen && (
        <AddTrackDialog tracks={tracks} deckOf={deckOf} onAdd={addTrack} onClose={closeDialog} onImport={importFromDialog} />
      )}

      {onAddFiles && !isDesktopShell && (
        <input
          ref={fileInputRef}
          type="file"
          multiple
          hidden
          accept=".wav,.aif,.aiff,.flac,.mp3,.m4a,.aac"
          data-testid="mixer-import-input"
          onChange={(event) => {
            const paths = chosenFilePaths(event.target.files);
            event.target.value = '';
            if (paths.length > 0) onAddFiles(paths);
          }}
        />
      )}

      {toast && (
        <div
          role="status"
          className="fixed bottom-4 right-4 z-50 flex items-center gap-2 rounded-lg border border-slate-700 bg-[#121820] px-3 py-2 text-xs shadow-lg"
        >
          <span className="text-cyan-400">●</span>
          <span data-testid="mixer-toast">{toast}</span>
        </div>
      )}
    </section>
  );
}

interface AddTrackDialogProps {
  tracks: readonly TrackItemDto[];
  deckOf: (track: TrackItemDto) => MixerChannel | undefined;
  onAdd: (track: TrackItemDto) => void;
  onClose: () => void;
  onImport: () => void;
}

function AddTrackDialog({ tracks, deckOf, onAdd, onClose, onImport }: AddTrackDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  // Focus moves in once when the dialog opens and back when it closes; the screen re-renders
  // about ten times a second while decks play, which must not pull the focus back.
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    dialogRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onCloseRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      previous?.focus?.();
    };
  }, []);
  return (
    <div
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/60"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby="mixer-add-track-title"
        tabIndex={-1}
        className="flex max-h-[80vh] w-[520px] flex-col gap-2 rounded-xl border border-slate-700 bg-[#121820] p-4"
        onKeyDown={(event) => {
          const dialog = dialogRef.current;
          if (dialog) cycleDialogFocus(event, dialog, Array.from(dialog.querySelectorAll<HTMLElement>('button')));
        }}
      >
        <div className="flex items-center justify-between">
          <h2 id="mixer-add-track-title" className="text-sm font-semibold">
            Add Track Channel to DJ Mixer
          </h2>
          <button type="button" aria-label="Close Add Track modal" onClick={onClose}>
            ✕
          </button>
        </div>
        {tracks.length === 0 ? (
          <div className="flex flex-col items-center gap-2 py-6 text-sm text-slate-400">
            <p>No audio tracks imported in current session.</p>
            <button type="button" className="rounded bg-cyan-500 px-3 py-1.5 text-black" onClick={onImport}>
              Import Audio Files
            </button>
          </div>
        ) : (
          <div className="flex flex-col gap-1 overflow-y-auto">
            {tracks.map((track) => {
              const deck = deckOf(track);
              return (
                <button
                  key={track.id}
                  type="button"
                  className="flex items-center gap-2 rounded px-2 py-1.5 text-left hover:bg-slate-800/60"
                  onClick={() => onAdd(track)}
                >
                  <div className="min-w-0 flex-1">
                    <div className="truncate text-xs">{trackTitle(track)}</div>
                    <div className="truncate text-[10px] text-slate-400">
                      {`${track.source.metadataSummary?.artist || 'Electronic Artist'} • ${track.source.container.toUpperCase()} • ${trackLoudness(
                        track,
                      ).toFixed(1)} LUFS • TP: ${signed(track.analysis?.truePeakDbtp ?? 0, 2)} dBTP`}
                    </div>
                  </div>
                  <span className="text-[10px] text-cyan-300">{deck ? `Deck 0${deck.deckNumber}` : '+ Add Deck'}</span>
                </button>
              );
            })}
          </div>
        )}
      </div>
    </div>
  );
}

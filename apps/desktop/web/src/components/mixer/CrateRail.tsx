// The mixer's left rail: the library crates and the deck loader, whose rows add a track to a deck
// by a click, Enter or Space; collapsed, a strip of buttons.
import type { TrackItemDto } from '../../bridge/types';
import { trackLoudness, type MixerChannel } from '../../model/mixer/channel';
import type { CrateKey } from '../../model/mixerSession';
import { trackTitle } from './readouts';

export interface CrateRailProps {
  collapsed: boolean;
  onCollapse: (collapsed: boolean) => void;
  tracks: readonly TrackItemDto[];
  crate: CrateKey;
  onCrate: (crate: CrateKey) => void;
  deckCount: number;
  deckOf: (track: TrackItemDto) => MixerChannel | undefined;
  onAddTrack: (track: TrackItemDto) => void;
  onOpenDialog: () => void;
  onResetFaders: () => void;
}

function inCrate(track: TrackItemDto, crate: CrateKey): boolean {
  return crate === 'all' ? true : crate === 'converted' ? !!track.completedOutput : !track.completedOutput;
}

export function CrateRail(props: CrateRailProps) {
  const { collapsed, onCollapse, tracks, crate, onCrate, deckCount, deckOf, onAddTrack, onOpenDialog, onResetFaders } = props;
  const convertedCount = tracks.filter((t) => t.completedOutput).length;
  const crateTracks = tracks.filter((t) => inCrate(t, crate));
  return (
    <aside
      className={`flex shrink-0 flex-col border-r border-slate-800 bg-[#0e131a] transition-[width] duration-150 ${
        collapsed ? 'w-12' : 'w-60'
      }`}
      data-testid="mixer-left-rail"
    >
      {collapsed ? (
        <div className="flex flex-col items-center gap-3 py-3">
          <button
            type="button"
            aria-label="Toggle crates sidebar"
            title="Expand crates sidebar"
            onClick={() => onCollapse(false)}
          >
            ◧
          </button>
          <button type="button" title="Add Track Deck" onClick={onOpenDialog}>
            +
          </button>
          <button type="button" title="All Library Tracks" onClick={() => onCrate('all')}>
            📁
          </button>
          <span className="font-mono text-[10px] text-slate-400">
            {deckCount}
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
              onClick={() => onCollapse(true)}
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
                onClick={() => onCrate(key)}
              >
                <div className="text-xs">{label}</div>
                <div className="text-[10px] text-slate-400">{hint}</div>
              </button>
            ))}
          </div>
          <div className="flex min-h-0 flex-1 flex-col gap-1">
            <div className="flex items-center justify-between">
              <h3 className="text-[10px] uppercase tracking-wide text-slate-400">Deck Loader</h3>
              <button type="button" className="text-[10px] text-cyan-300" onClick={onOpenDialog}>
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
                      onClick={() => onAddTrack(track)}
                      onKeyDown={(event) => {
                        if (event.key === 'Enter' || event.key === ' ') {
                          event.preventDefault();
                          onAddTrack(track);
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
            <span>{`Decks: ${deckCount}/8`}</span>
            <button
              type="button"
              className="text-cyan-300"
              onClick={onResetFaders}
            >
              Reset Faders 0dB
            </button>
          </div>
        </div>
      )}
    </aside>
  );
}

import {
  ArrowUpDown,
  CircleAlert,
  CircleCheck,
  CircleDot,
  Clock,
  Disc3,
  FileX,
  LoaderCircle,
  Search,
  Square,
  SquareCheckBig,
  X,
} from 'lucide-react';
import {
  memo,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ChangeEvent,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import { nextFrame } from '../../model/frames';
import { hasSourceReason, isSourceMissing } from '../../model/session/trackStates';
import type { TrackItem } from '../../model/trackItem';
import { formatContainerRate, formatDbfs, formatDbtp, formatDuration, formatGainDb, formatLufs } from '../../model/format';
import {
  errorTooltipPlacement,
  hasOutputBadges,
  hasShortfall,
  outputDrifted,
  rangeIds,
  shownTracks,
  trackTitle,
  type SortKey,
  type StatusFilter,
} from '../../model/trackView';
import { TrackArtwork } from '../artwork/TrackArtwork';
import { sourceDamageNotes } from './sourceDamage';
import { ErrorTooltip, errorTooltipId, type OpenErrorTooltip } from './ErrorTooltip';

export interface TrackTableProps {
  tracks: TrackItem[];
  onToggleSelect: (id: string) => void;
  onToggleSelectRange: (ids: string[], selected: boolean) => void;
  onToggleSelectAll: () => void;
  allSelected: boolean;
  /** Makes the track the inspected one; `keepFocus` when the keyboard moves through the rows. */
  onSelectTrack: (track: TrackItem, options?: { keepFocus?: boolean }) => void;
  selectedTrackId: string | null;
  onRemoveTrack: (id: string) => void;
  targetLufs: number;
  isProcessing?: boolean;
}

const FILTERS: ReadonlyArray<[StatusFilter, string]> = [
  ['all', 'All'],
  ['ready', 'Ready'],
  ['shortfall', 'Shortfall'],
  ['warnings', 'Warnings'],
  ['failed', 'Failed'],
];

const SORTS: ReadonlyArray<[SortKey, string]> = [
  ['default', 'Sort: Import Order'],
  ['name', 'Sort: Track Name'],
  ['djLufs', 'Sort: DJ LUFS'],
  ['truePeak', 'Sort: True Peak'],
  ['gain', 'Sort: Gain Plan'],
  ['status', 'Sort: Status'],
];

const COLUMN_COUNT = 10;
/** Every row is this tall, so long lists render only the rows near the view. */
export const ROW_HEIGHT_PX = 48;
/** Lists up to this long render every row. */
const WINDOWING_THRESHOLD = 120;
const OVERSCAN_ROWS = 8;

interface RowHandlers {
  onRowClick: (index: number) => void;
  onRowKeyDown: (event: KeyboardEvent<HTMLTableRowElement>, index: number) => void;
  onCheckboxClick: (event: MouseEvent<HTMLInputElement>, index: number) => void;
  onCheckboxChange: (event: ChangeEvent<HTMLInputElement>, index: number) => void;
  onRemove: (id: string) => void;
  setRowElement: (index: number, element: HTMLTableRowElement | null) => void;
  badge: ErrorBadgeHandlers;
}

interface ErrorBadgeHandlers {
  onPointerDown: () => void;
  onFocus: (event: { currentTarget: HTMLElement }, track: TrackItem) => void;
  onClick: (event: MouseEvent<HTMLElement>, track: TrackItem) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>, track: TrackItem) => void;
  onBlur: (track: TrackItem) => void;
}

/** How a badge names a reason about the source. */
const sourceLabel = (track: TrackItem) => (isSourceMissing(track) ? 'Source missing' : 'Source unreadable');

function errorText(track: TrackItem): string {
  return (track.error ?? '').trim();
}

export function TrackTable(props: TrackTableProps) {
  const { tracks, isProcessing = false } = props;
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<StatusFilter>('all');
  const [sortKey, setSortKey] = useState<SortKey>('default');
  const [ascending, setAscending] = useState(true);
  const [tooltip, setTooltip] = useState<OpenErrorTooltip | null>(null);
  const deferredSearch = useDeferredValue(search);

  const shown = useMemo(
    () => shownTracks(tracks, { search: deferredSearch, filter, sortKey, ascending }),
    [tracks, deferredSearch, filter, sortKey, ascending],
  );

  // The status column widens while any track shows badges beside its "Verified" (the
  // output's target, and a refusal to write over the output or the word that its source is gone).
  const targetLufs = props.targetLufs;
  const statusClass = useMemo(() => {
    let found = '';
    for (const track of tracks) {
      if (!hasOutputBadges(track, targetLufs)) continue;
      if (hasSourceReason(track)) return ' has-missing-badges';
      if (track.error) found = ' has-refusal-badges';
      else found ||= ' has-output-badges';
    }
    return found;
  }, [tracks, targetLufs]);

  // Read by stable handlers, so the rows need not re-render when only these change.
  const windowed = shown.length > WINDOWING_THRESHOLD;
  const [view, setView] = useState({ scrollTop: 0, height: 800, bodyTop: 0 });
  // A table that appears with a long list (a large import joining, a restored library) draws
  // its frame first, the rows in view in the next frame and the rows kept ready beyond the view
  // in the one after, so that the screen's first layout and the rows' own do not fall in one frame.
  const [rowsDrawn, setRowsDrawn] = useState<'none' | 'inView' | 'all'>(windowed ? 'none' : 'all');
  const framePendingRef = useRef(rowsDrawn === 'none');
  framePendingRef.current = rowsDrawn === 'none';
  const latest = useRef({ props, shown, tooltip, view });
  latest.current = { props, shown, tooltip, view };
  const anchorRef = useRef<number | null>(null);
  const shiftClickRef = useRef(false);
  const pressedRef = useRef(false);
  const rowElements = useRef(new Map<number, HTMLTableRowElement>());
  const containerRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const focusAfterRender = useRef<number | null>(null);

  const measure = useCallback(() => {
    const container = containerRef.current;
    const body = bodyRef.current;
    if (!container || !body) return;
    const bodyTop = body.getBoundingClientRect().top - container.getBoundingClientRect().top + container.scrollTop;
    const scrollTop = Math.floor(container.scrollTop / ROW_HEIGHT_PX) * ROW_HEIGHT_PX;
    setView((previous) => {
      const next = { scrollTop, height: container.clientHeight || previous.height, bodyTop };
      return next.scrollTop === previous.scrollTop && next.height === previous.height && next.bodyTop === previous.bodyTop
        ? previous
        : next;
    });
  }, []);

  useEffect(() => {
    if (rowsDrawn === 'all') return;
    nextFrame(() => {
      // The frame that showed the table has laid it out: where its rows go is read now at no
      // cost, before they are drawn.
      if (rowsDrawn === 'none') measure();
      setRowsDrawn((drawn) => (drawn === 'none' ? 'inView' : 'all'));
    });
  }, [rowsDrawn, measure]);

  useLayoutEffect(() => {
    if (!windowed) return undefined;
    // A table that appears without rows is not measured before its first frame: reading its
    // layout here would lay out the whole new screen inside this task, and again once the
    // measurement has been rendered.
    if (!framePendingRef.current) measure();
    const container = containerRef.current;
    if (!container || typeof ResizeObserver !== 'function') return undefined;
    const observer = new ResizeObserver(() => measure());
    observer.observe(container);
    return () => observer.disconnect();
  }, [windowed, measure]);

  let first = 0;
  let last = shown.length;
  if (windowed) {
    const offset = view.scrollTop - view.bodyTop;
    const overscan = rowsDrawn === 'all' ? OVERSCAN_ROWS : 0;
    first = Math.max(0, Math.floor(offset / ROW_HEIGHT_PX) - overscan);
    last = Math.min(shown.length, Math.ceil((offset + view.height) / ROW_HEIGHT_PX) + overscan);
    if (last < first || rowsDrawn === 'none') last = first;
  }

  // A scroll only moves the window of rows: it reads the scroll offset (no layout to measure)
  // and leaves the rows that came into view to React's next render, outside the frame that
  // shows the new offset; the spare rows beyond the view cover a short scroll meanwhile. The
  // offset is kept per row height: moving within a row renders nothing.
  const onScroll = () => {
    if (latest.current.tooltip) setTooltip(null);
    const container = containerRef.current;
    if (!windowed || !container) return;
    const scrollTop = Math.floor(container.scrollTop / ROW_HEIGHT_PX) * ROW_HEIGHT_PX;
    if (scrollTop === latest.current.view.scrollTop) return;
    setView((previous) => (previous.scrollTop === scrollTop ? previous : { ...previous, scrollTop }));
  };

  const renderedRow = (index: number) => renderedRowElement(rowElements.current, index);

  const focusRow = useCallback((index: number) => {
    const element = renderedRowElement(rowElements.current, index);
    if (element) {
      element.focus();
      return;
    }
    // Not rendered: bring it into the window first, focus it after the render.
    const container = containerRef.current;
    focusAfterRender.current = index;
    if (container) {
      const rowTop = latest.current.view.bodyTop + index * ROW_HEIGHT_PX;
      container.scrollTop = Math.max(0, rowTop - container.clientHeight / 2);
    }
    measure();
  }, [measure]);

  useLayoutEffect(() => {
    const index = focusAfterRender.current;
    if (index === null) return;
    const element = renderedRow(index);
    if (element) {
      focusAfterRender.current = null;
      element.focus();
    }
  });

  const handlers = useMemo<RowHandlers>(() => {
    const current = () => latest.current;
    return {
      onRowClick: (index) => {
        const track = current().shown[index];
        if (track) current().props.onSelectTrack(track);
      },
      onRowKeyDown: (event, index) => {
        if (event.target !== event.currentTarget) return;
        const { shown: rows, props: p } = current();
        const track = rows[index];
        if (!track) return;
        if (event.key === 'Enter') {
          event.preventDefault();
          p.onSelectTrack(track);
        } else if (event.key === ' ') {
          event.preventDefault();
          p.onToggleSelect(track.id);
        } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          const next = index + (event.key === 'ArrowDown' ? 1 : -1);
          const nextTrack = rows[next];
          if (!nextTrack) return;
          p.onSelectTrack(nextTrack, { keepFocus: true });
          focusRow(next);
        }
      },
      onCheckboxClick: (event, index) => {
        event.stopPropagation();
        shiftClickRef.current = event.shiftKey;
        const { shown: rows, props: p } = current();
        if (event.shiftKey) {
          const ids = rangeIds(rows, anchorRef.current, index);
          if (ids) p.onToggleSelectRange(ids, !rows[index].selected);
        }
        anchorRef.current = index;
      },
      onCheckboxChange: (_event, index) => {
        if (shiftClickRef.current) {
          shiftClickRef.current = false;
          return;
        }
        const track = current().shown[index];
        anchorRef.current = index;
        if (track) current().props.onToggleSelect(track.id);
      },
      onRemove: (id) => {
        if (!current().props.isProcessing) current().props.onRemoveTrack(id);
      },
      setRowElement: (index, element) => {
        if (element) rowElements.current.set(index, element);
        else if (rowElements.current.get(index)?.isConnected === false) rowElements.current.delete(index);
      },
      badge: {
        onPointerDown: () => {
          pressedRef.current = true;
        },
        onFocus: (event, track) => {
          if (pressedRef.current) {
            pressedRef.current = false;
            return;
          }
          openTooltip(event.currentTarget, track);
        },
        onClick: (event, track) => {
          event.stopPropagation();
          pressedRef.current = false;
          if (current().tooltip?.trackId === track.id) setTooltip(null);
          else openTooltip(event.currentTarget, track);
        },
        onKeyDown: (event, track) => {
          if (event.key === 'Escape' && current().tooltip?.trackId === track.id) {
            event.stopPropagation();
            setTooltip(null);
          }
        },
        onBlur: (track) => {
          pressedRef.current = false;
          setTooltip((open) => (open?.trackId === track.id ? null : open));
        },
      },
    };

    function openTooltip(element: HTMLElement, track: TrackItem) {
      const box = element.getBoundingClientRect();
      const viewport =
        window.innerWidth > 0 && window.innerHeight > 0
          ? { width: window.innerWidth, height: window.innerHeight }
          : undefined;
      const place = errorTooltipPlacement(box, viewport);
      setTooltip({ trackId: track.id, text: errorBadgeTitle(track), ...place });
    }
  }, [focusRow]);

  const tooltipTrack = tooltip ? tracks.find((track) => track.id === tooltip.trackId) : undefined;
  const shownTooltip = tooltip && tooltipTrack?.stage === 'Failed' ? tooltip : null;

  if (tracks.length === 0) return null;

  const resetFilters = () => {
    setSearch('');
    setFilter('all');
    setSortKey('default');
  };
  const canReset = search !== '' || filter !== 'all' || sortKey !== 'default';

  return (
    <div className="track-table-container" ref={containerRef} onScroll={onScroll}>
      <div className="track-table-toolbar" role="region" aria-label="Library filters and sorting">
        <label className="track-search">
          <Search size={14} aria-hidden="true" />
          <input
            type="search"
            placeholder="Filter tracks, artists, format..."
            aria-label="Filter library tracks"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
        </label>
        <div className="track-filter-pills" role="group" aria-label="Filter by status">
          {FILTERS.map(([value, text]) => (
            <button
              key={value}
              type="button"
              className={`filter-pill${filter === value ? ' active' : ''}`}
              aria-pressed={filter === value}
              onClick={() => setFilter(value)}
            >
              {text}
            </button>
          ))}
        </div>
        <select
          className="track-sort"
          aria-label="Sort tracks by"
          value={sortKey}
          onChange={(event) => setSortKey(event.target.value as SortKey)}
        >
          {SORTS.map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
        {sortKey !== 'default' && (
          <button
            type="button"
            className="track-sort-direction"
            aria-label={ascending ? 'Sort ascending' : 'Sort descending'}
            title={ascending ? 'Ascending (click to reverse)' : 'Descending (click to reverse)'}
            onClick={() => setAscending((value) => !value)}
          >
            <ArrowUpDown size={13} aria-hidden="true" />
            {ascending ? 'Asc' : 'Desc'}
          </button>
        )}
        <span className="track-count-pill" aria-live="polite">{`${shown.length}/${tracks.length}`}</span>
      </div>
      <table className={`track-table${statusClass}`} aria-rowcount={shown.length + 1}>
        <thead>
          <tr aria-rowindex={1}>
            <th scope="col" className="col-select">
              <button
                type="button"
                className="select-all-btn"
                aria-label="Select all tracks"
                aria-pressed={props.allSelected}
                onClick={props.onToggleSelectAll}
              >
                {props.allSelected ? (
                  <SquareCheckBig size={16} className="text-accent" aria-hidden="true" />
                ) : (
                  <Square size={16} className="text-muted" aria-hidden="true" />
                )}
              </button>
            </th>
            <th scope="col" className="col-title">Track / Artist</th>
            <th scope="col" className="col-format col-hide-sm">Format</th>
            <th scope="col" className="col-duration col-hide-md num-col">Duration</th>
            <th scope="col" className="col-loudness col-hide-md num-col">Source Int. LUFS</th>
            <th scope="col" className="col-loudness num-col">Source DJ LUFS</th>
            <th scope="col" className="col-sample-peak col-hide-md num-col">Sample Peak</th>
            <th scope="col" className="col-true-peak col-hide-compact num-col">Source True Peak</th>
            <th scope="col" className="col-gain col-hide-compact num-col">Gain Plan</th>
            <th scope="col" className="col-status col-status-head">Status</th>
          </tr>
        </thead>
        <tbody ref={bodyRef}>
          {shown.length === 0 ? (
            <tr>
              <td colSpan={COLUMN_COUNT} className="track-table-empty">
                No tracks match the active search or status filter.
                {canReset && (
                  <button type="button" className="reset-filters" onClick={resetFilters}>
                    Reset filters
                  </button>
                )}
              </td>
            </tr>
          ) : (
            <>
              {first > 0 && <SpacerRow height={first * ROW_HEIGHT_PX} />}
              {shown.slice(first, last).map((track, offset) => (
                <TrackRow
                  key={track.id}
                  track={track}
                  index={first + offset}
                  inspected={track.id === props.selectedTrackId}
                  targetLufs={props.targetLufs}
                  isProcessing={isProcessing}
                  tooltipOpen={shownTooltip?.trackId === track.id}
                  handlers={handlers}
                />
              ))}
              {last < shown.length && <SpacerRow height={(shown.length - last) * ROW_HEIGHT_PX} />}
            </>
          )}
        </tbody>
      </table>
      {shownTooltip && <ErrorTooltip tooltip={shownTooltip} />}
    </div>
  );
}

/** The row element shown at `index`, if that row is rendered now. */
function renderedRowElement(rows: Map<number, HTMLTableRowElement>, index: number): HTMLTableRowElement | undefined {
  const element = rows.get(index);
  return element?.isConnected && element.getAttribute('aria-rowindex') === String(index + 2) ? element : undefined;
}

function SpacerRow({ height }: { height: number }) {
  return (
    // One bare cell: a spanning cell would add column slots for the hidden columns.
    <tr className="track-row-spacer" aria-hidden="true" style={{ height }}>
      <td />
    </tr>
  );
}

export function errorBadgeTitle(track: TrackItem): string {
  return errorText(track) || 'Processing failed — open Audit for details';
}

interface TrackRowProps {
  track: TrackItem;
  index: number;
  inspected: boolean;
  targetLufs: number;
  isProcessing: boolean;
  tooltipOpen: boolean;
  handlers: RowHandlers;
}

const TrackRow = memo(function TrackRow({ track, index, inspected, targetLufs, isProcessing, tooltipOpen, handlers }: TrackRowProps) {
  const { source, analysis, plan } = track;
  const title = trackTitle(track);
  const artist = source.metadataSummary?.artist;
  const showArtist = Boolean(artist) && artist !== 'Unknown Artist';
  const hasTitle = Boolean(source.metadataSummary?.title);
  const tooltip = hasTitle ? `${title} • ${artist || 'Unknown Artist'}` : source.fileName;
  const dj = analysis?.representativeDjLufs;
  const djStrong = typeof dj === 'number' && Number.isFinite(dj) && dj !== 0;
  const truePeak = analysis?.truePeakDbtp;
  const gain = plan?.appliedGainDb;
  const damage = sourceDamageNotes(analysis);

  return (
    <tr
      ref={(element) => handlers.setRowElement(index, element)}
      className={`track-row${inspected ? ' track-row-inspected' : ''}`}
      data-track-id={track.id}
      aria-rowindex={index + 2}
      aria-selected={inspected}
      tabIndex={0}
      onClick={() => handlers.onRowClick(index)}
      onKeyDown={(event) => handlers.onRowKeyDown(event, index)}
    >
      <td className="cell-select">
        <input
          type="checkbox"
          checked={track.selected}
          aria-label={`Select ${source.fileName}`}
          onClick={(event) => handlers.onCheckboxClick(event, index)}
          onChange={(event) => handlers.onCheckboxChange(event, index)}
        />
      </td>
      <td className="cell-title" title={tooltip}>
        <span className="track-title-cell">
          <TrackArtwork source={source} />
          <span className="track-title-text truncate-text">
            <strong>{title}</strong>
            {showArtist && <span className="track-artist">{` • ${artist}`}</span>}
          </span>
          {damage.length > 0 && (
            <span className="damage-chip" title={damage.join('\n')}>
              Damaged
            </span>
          )}
        </span>
      </td>
      <td className="col-hide-sm">{formatContainerRate(source.container, source.sampleRate)}</td>
      <td className="col-hide-md num-col">{formatDuration(source.durationSeconds)}</td>
      <td className="col-hide-md num-col">{formatLufs(analysis?.integratedLufs)}</td>
      <td className={`num-col ${djStrong ? 'dj-lufs-strong' : 'dj-lufs-muted'}`}>{formatLufs(dj)}</td>
      <td className="col-hide-md num-col">{formatDbfs(analysis?.samplePeakDbfs)}</td>
      <td className={`col-hide-compact num-col ${typeof truePeak === 'number' && truePeak > 0 ? 'text-red' : 'text-secondary'}`}>
        {formatDbtp(truePeak)}
      </td>
      <td className="col-hide-compact num-col">
        {typeof gain === 'number' ? (
          <span className="gain-plan">
            <span className={gain >= 0 ? 'gain-up' : 'gain-down'}>{formatGainDb(gain)}</span>
            {hasShortfall(track) && plan && (
              <span
                className="shortfall-chip"
                title={`Capped by true-peak ceiling: ${plan.shortfallDb.toFixed(1)} dB shortfall`}
              >
                {`-${plan.shortfallDb.toFixed(1)} dB`}
              </span>
            )}
          </span>
        ) : (
          '—'
        )}
      </td>
      <td className="cell-status">
        <span className="status-cell">
          <StatusBadge track={track} targetLufs={targetLufs} tooltipOpen={tooltipOpen} badge={handlers.badge} />
          <button
            type="button"
            className="track-remove-btn"
            aria-label="Remove track from library"
            title={isProcessing ? 'Cannot remove tracks while processing is active' : 'Remove track from library'}
            disabled={isProcessing}
            onClick={(event) => {
              event.stopPropagation();
              handlers.onRemove(track.id);
            }}
          >
            <X size={14} aria-hidden="true" />
          </button>
        </span>
      </td>
    </tr>
  );
});

function StatusBadge({
  track,
  targetLufs,
  tooltipOpen,
  badge,
}: {
  track: TrackItem;
  targetLufs: number;
  tooltipOpen: boolean;
  badge: ErrorBadgeHandlers;
}) {
  switch (track.stage) {
    case 'Completed':
    case 'CompletedWithWarnings': {
      const output = track.completedOutput;
      const drifted = outputDrifted(track, targetLufs);
      return (
        <>
          <span className="badge badge-green badge-verified">
            <CircleCheck size={12} aria-hidden="true" />
            Verified
          </span>
          {drifted && output && (
            <span
              className="badge badge-amber badge-target-diff"
              title={`Output converted at ${output.targetLufs.toFixed(1)} LUFS (Current target: ${targetLufs.toFixed(1)} LUFS)`}
            >
              {`Output: ${output.targetLufs.toFixed(1)} LUFS`}
            </span>
          )}
          {hasSourceReason(track) ? (
            // The output stays; the file it was made from is gone or cannot be read.
            <span className="badge badge-amber badge-missing" role="img" title={track.error ?? ''} aria-label={`${sourceLabel(track)}: ${track.error}`}>
              <FileX size={12} aria-hidden="true" />
              {isSourceMissing(track) ? 'Missing' : 'Unreadable'}
            </span>
          ) : (
            track.error && (
              // A later batch could not write over this output: it stays, with the reason beside it.
              <span className="badge badge-amber badge-refused" role="img" title={track.error} aria-label={`Output kept: ${track.error}`}>
                <CircleAlert size={12} aria-hidden="true" />
              </span>
            )
          )}
        </>
      );
    }
    case 'Processing':
      return (
        <span className="badge badge-cyan">
          <Disc3 size={12} className="spin" aria-hidden="true" />
          Staging
        </span>
      );
    case 'Analyzing':
      return (
        <span className="badge badge-amber badge-measuring">
          <LoaderCircle size={12} className="spin" aria-hidden="true" />
          {track.importStep === 'planning' ? 'Planning' : 'Measuring'}
        </span>
      );
    case 'Queued':
      return (
        <span className="badge badge-muted">
          <Clock size={12} aria-hidden="true" />
          Queued
        </span>
      );
    case 'Cancelled':
      return (
        <span className="badge badge-cancelled" style={{ background: 'var(--bg-surface-hover)', color: 'var(--text-muted)' }}>
          <CircleAlert size={12} aria-hidden="true" />
          Cancelled
        </span>
      );
    case 'Failed':
      return <ErrorBadge track={track} tooltipOpen={tooltipOpen} badge={badge} />;
    default:
      // A track Process leaves out for an error says why; only one it takes reads "Ready".
      if (errorText(track)) return <ErrorBadge track={track} tooltipOpen={tooltipOpen} badge={badge} />;
      return (
        <span className="badge badge-ready-symbol" title="Ready to process" aria-label="Ready" role="img">
          <CircleDot size={14} aria-hidden="true" />
        </span>
      );
  }
}

/** The reason a track cannot be processed, opening its tooltip: a gone source, or the error. */
function ErrorBadge({ track, tooltipOpen, badge }: { track: TrackItem; tooltipOpen: boolean; badge: ErrorBadgeHandlers }) {
  const text = errorText(track);
  const missing = hasSourceReason(track);
  return (
    <button
      type="button"
      className={missing ? 'badge badge-red badge-missing' : 'badge badge-red'}
      title={errorBadgeTitle(track)}
      aria-label={missing ? `${sourceLabel(track)}: ${text}` : `Error: ${text || 'Processing failed'}`}
      aria-describedby={tooltipOpen ? errorTooltipId(track.id) : undefined}
      onPointerDown={badge.onPointerDown}
      onFocus={(event) => badge.onFocus(event, track)}
      onClick={(event) => badge.onClick(event, track)}
      onKeyDown={(event) => badge.onKeyDown(event, track)}
      onBlur={() => badge.onBlur(track)}
    >
      {missing ? <FileX size={12} aria-hidden="true" /> : <CircleAlert size={12} aria-hidden="true" />}{' '}
      {missing ? (isSourceMissing(track) ? 'Missing' : 'Unreadable') : 'Error'}
    </button>
  );
}

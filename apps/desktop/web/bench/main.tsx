// The track-table benchmark page: TrackTable with 10,000 generated tracks beside a reference,
// the same rows' text as a plain table built in one step. bench/run.mjs drives it.
import '../src/styles/index.css';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { ArtworkSourceContext } from '../src/components/artwork/artworkContext';
import { TrackTable } from '../src/components/library/TrackTable';
import { ArtworkLoader } from '../src/model/artwork/loader';
import { formatContainerRate, formatDbfs, formatDbtp, formatDuration, formatGainDb, formatLufs } from '../src/model/format';
import { trackTitle } from '../src/model/trackView';
import type { TrackItem } from '../src/model/trackItem';
import { generateTracks } from './tracks';

const TRACK_COUNT = 10_000;
/** Pixels per animation frame; ?step= overrides (the page URL). */
const SCROLL_STEP_PX = Number(new URLSearchParams(location.search).get('step')) || 960;
const COVER = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const tracks = generateTracks(TRACK_COUNT);
const requestedCovers = new Set<string>();
const loader = new ArtworkLoader(async (path) => {
  requestedCovers.add(path);
  await new Promise((resolve) => setTimeout(resolve, 2));
  return COVER;
});

const host = document.getElementById('bench')!;
host.style.cssText = 'display:grid;grid-template-columns:minmax(0,1fr) minmax(0,1fr);gap:8px;height:100vh;padding:8px';
const tablePane = document.createElement('div');
tablePane.style.cssText = 'height:calc(100vh - 16px);min-width:0;contain:strict;container-type:inline-size;container-name:library';
const referencePane = document.createElement('div');
referencePane.style.cssText = 'height:calc(100vh - 16px);overflow-y:auto;min-width:0;contain:strict;font-size:0.8rem';
host.append(tablePane, referencePane);

let root: Root | null = null;

function nextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

async function timed(action: () => void | Promise<void>): Promise<number> {
  const started = performance.now();
  await action();
  await nextPaint();
  return performance.now() - started;
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]!);
}

function rowText(track: TrackItem): string[] {
  const { source, analysis, plan } = track;
  return [
    trackTitle(track),
    formatContainerRate(source.container, source.sampleRate),
    formatDuration(source.durationSeconds),
    formatLufs(analysis?.integratedLufs),
    formatLufs(analysis?.representativeDjLufs),
    formatDbfs(analysis?.samplePeakDbfs),
    formatDbtp(analysis?.truePeakDbtp),
    plan ? formatGainDb(plan.appliedGainDb) : '—',
    track.stage,
  ];
}

function buildReference() {
  const rows = tracks.map((track) => `<tr><td>${rowText(track).map(escapeHtml).join('</td><td>')}</td></tr>`);
  referencePane.innerHTML = `<table style="width:100%;border-collapse:collapse"><tbody>${rows.join('')}</tbody></table>`;
}

function mountTable() {
  root = createRoot(tablePane);
  flushSync(() =>
    root!.render(
      <ArtworkSourceContext.Provider value={{ loader, simulation: false }}>
        <TrackTable
          tracks={tracks}
          onToggleSelect={() => undefined}
          onToggleSelectRange={() => undefined}
          onToggleSelectAll={() => undefined}
          allSelected={false}
          onSelectTrack={() => undefined}
          selectedTrackId={null}
          onRemoveTrack={() => undefined}
          targetLufs={-12}
        />
      </ArtworkSourceContext.Provider>,
    ),
  );
}

function unmountTable() {
  root?.unmount();
  root = null;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values: number[], p: number) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor((p / 100) * values.length))];

function setInputValue(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

function selectValue(select: HTMLSelectElement, value: string) {
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

async function untilCount(text: string): Promise<void> {
  const pill = tablePane.querySelector('.track-count-pill')!;
  while (pill.textContent !== text) await new Promise((resolve) => requestAnimationFrame(resolve));
}

async function scrollIntervals(element: HTMLElement): Promise<number[]> {
  element.scrollTop = 0;
  await nextPaint();
  const intervals: number[] = [];
  await new Promise<void>((resolve) => {
    let last: number | undefined;
    const frame = (time: number) => {
      if (last !== undefined) intervals.push(time - last);
      last = time;
      if (element.scrollTop + element.clientHeight >= element.scrollHeight - 1) {
        resolve();
        return;
      }
      element.scrollTop += SCROLL_STEP_PX;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  return intervals;
}

async function runBench(rounds = 5) {
  const reference: number[] = [];
  const firstRender: number[] = [];
  const sortChange: number[] = [];
  const directionFlip: number[] = [];
  const filterPill: number[] = [];
  const searchResult: number[] = [];
  const keystroke: number[] = [];
  let coversAfterFirstRender = 0;
  let renderedRows = 0;

  for (let round = 0; round < rounds; round += 1) {
    referencePane.innerHTML = '';
    await nextPaint();
    reference.push(await timed(buildReference));

    unmountTable();
    await nextPaint();
    requestedCovers.clear();
    firstRender.push(await timed(mountTable));

    const select = tablePane.querySelector<HTMLSelectElement>('select.track-sort')!;
    sortChange.push(await timed(() => selectValue(select, 'djLufs')));
    const direction = tablePane.querySelector<HTMLButtonElement>('.track-sort-direction')!;
    directionFlip.push(await timed(() => direction.click()));
    selectValue(select, 'default');
    await nextPaint();

    const pills = [...tablePane.querySelectorAll<HTMLButtonElement>('.track-filter-pills button')];
    filterPill.push(await timed(() => pills.find((pill) => pill.textContent === 'Warnings')!.click()));
    pills.find((pill) => pill.textContent === 'All')!.click();
    await nextPaint();

    const search = tablePane.querySelector<HTMLInputElement>('input[type=search]')!;
    const expected = tracks.filter((t) => [t.source.fileName, t.source.metadataSummary.title ?? '', t.source.metadataSummary.artist ?? '', t.source.container].join(' ').toLowerCase().includes('nova')).length;
    keystroke.push(await timed(() => setInputValue(search, 'n')));
    await untilCount(`${tracks.filter((t) => [t.source.fileName, t.source.metadataSummary.title ?? '', t.source.metadataSummary.artist ?? '', t.source.container].join(' ').toLowerCase().includes('n')).length}/${TRACK_COUNT}`);
    searchResult.push(
      await timed(async () => {
        setInputValue(search, 'nova');
        await untilCount(`${expected}/${TRACK_COUNT}`);
      }),
    );
    setInputValue(search, '');
    await untilCount(`${TRACK_COUNT}/${TRACK_COUNT}`);
    await nextPaint();
  }

  const tableScroller = tablePane.querySelector<HTMLElement>('.track-table-container')!;
  const referenceScroll = await scrollIntervals(referencePane);
  requestedCovers.clear();
  const tableScroll = await scrollIntervals(tableScroller);

  const coversDuringScroll = requestedCovers.size;

  // Covers on a fresh mount, then on a jump into the middle: only the rows near the view ask.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 1000));
  await settle();
  unmountTable();
  requestedCovers.clear();
  mountTable();
  await settle();
  coversAfterFirstRender = requestedCovers.size;
  renderedRows = tablePane.querySelectorAll('.track-row').length;
  requestedCovers.clear();
  const freshScroller = tablePane.querySelector<HTMLElement>('.track-table-container')!;
  freshScroller.scrollTop = freshScroller.scrollHeight / 2;
  await settle();
  const coversAfterJump = requestedCovers.size;
  const rowsAfterJump = tablePane.querySelectorAll('.track-row').length;
  const rowHeights = [...tablePane.querySelectorAll<HTMLElement>('.track-row')].map((row) => row.getBoundingClientRect().height);

  return {
    tracks: TRACK_COUNT,
    referenceMs: median(reference),
    firstRenderMs: median(firstRender),
    sortChangeMs: median(sortChange),
    directionFlipMs: median(directionFlip),
    filterPillMs: median(filterPill),
    searchResultMs: median(searchResult),
    keystrokeMs: median(keystroke),
    referenceScrollP95Ms: percentile(referenceScroll, 95),
    tableScrollP95Ms: percentile(tableScroll, 95),
    scrollFrames: [referenceScroll.length, tableScroll.length],
    scrollStepPx: SCROLL_STEP_PX,
    coversAfterFirstRender,
    renderedRows,
    coversAfterJump,
    coversDuringScroll,
    rowsAfterJump,
    rowHeights: [Math.min(...rowHeights), Math.max(...rowHeights)],
  };
}

(window as unknown as { runBench: typeof runBench }).runBench = runBench;
document.title = 'Track table benchmark: ready';

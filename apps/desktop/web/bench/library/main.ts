// The library benchmark page: the whole application in desktop mode over a stand-in back end,
// restoring or importing 10,000 tracks while every frame is recorded, then scrolling the table
// against a plain table of the same rows in the same page. bench/library/run.mjs drives it.
import { buildReferenceRows, nextPaint, percentile, scrollIntervals } from '../shared';
import { generateTracks } from '../tracks';
import { installBackend, type SaveRecord } from './backend';
import { startFrameRecorder } from './frames';

const params = new URLSearchParams(location.search);
const number = (key: string, fallback: number) => Number(params.get(key)) || fallback;
const TRACK_COUNT = number('tracks', 10_000);
const SCROLL_STEP_PX = number('step', 960);
/** Quiet time after the last save before a phase ends. */
const SETTLE_MS = 1000;
/** The page at rest before the drop, measured as the run's floor. */
const IDLE_MS = 3000;

const scenario = params.get('scenario') === 'restore' ? 'restore' : 'import';
const backend = await installBackend({
  trackCount: TRACK_COUNT,
  restore: scenario === 'restore',
  analysisMs: number('analysisMs', 5),
  probeMs: number('probeMs', 3000),
  restoreMs: number('restoreMs', 300),
});
const recorder = startFrameRecorder();

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(condition: () => boolean, what: string, timeoutMs = 600_000): Promise<void> {
  const deadline = performance.now() + timeoutMs;
  while (!condition()) {
    if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

const text = (selector: string) => document.querySelector(selector)?.textContent ?? '';
const allRowsShown = () => text('.track-count-pill') === `${TRACK_COUNT}/${TRACK_COUNT}`;

/** Waits for a save sent after `after` to be answered, then for a quiet time without saves. */
async function savedAfter(after: number): Promise<SaveRecord> {
  let last: SaveRecord | undefined;
  await until(() => {
    const { saves } = backend.state;
    last = saves[saves.length - 1];
    return last !== undefined && last.sentAt >= after && last.answeredAt !== undefined && performance.now() - last.answeredAt >= SETTLE_MS;
  }, 'the session save');
  return last!;
}

/** Busy for a few milliseconds under a name a CPU profile finds; answers when it started. */
function benchClockMark(): number {
  const started = performance.now();
  while (performance.now() - started < 20) {
    // spin
  }
  return started;
}
const clockMarkAt = benchClockMark();

const mountedAt = performance.now();
performance.mark('bench:window-start');
const root = document.getElementById('root')!;
const { mountApp } = await import('./app');
mountApp(root);

async function runRestore() {
  await until(allRowsShown, 'the restored table');
  const shownAt = performance.now();
  await savedAfter(shownAt - 100);
  const end = performance.now();
  performance.mark('bench:window-end');
  return {
    scenario,
    clockMarkAt,
    tableShownMs: shownAt - mountedAt,
    frames: recorder.figures(mountedAt, end),
    saves: backend.state.saves,
    check: await backend.checkLastSave(),
  };
}

async function runImport() {
  await until(() => backend.state.counts.restoreAnswered && document.querySelector('.drop-zone') !== null, 'the empty library');
  // The page at rest first: the floor the machine gives frames in this run.
  const idleFrom = performance.now();
  await sleep(IDLE_MS);
  const start = performance.now();
  performance.mark('bench:window-start');
  backend.drop();
  await until(() => backend.state.counts.planned >= TRACK_COUNT && text('.import-status').includes('Import complete'), 'the import');
  const readyAt = performance.now();
  await savedAfter(backend.state.counts.lastPlanAt);
  const end = performance.now();
  performance.mark('bench:window-end');
  return {
    scenario,
    clockMarkAt,
    allReadyMs: readyAt - start,
    idle: recorder.figures(idleFrom, start),
    frames: recorder.figures(start, end),
    saves: backend.state.saves,
    check: await checkSettledSave(),
  };
}

/**
 * The last save's check against the library. A save sent just after the last plan may have been
 * written from the list before that plan joined it; the page saves again after such a change, so
 * a check that finds unsettled tracks waits for the next save, within a bound, and is then taken
 * again. The check of the last save seen is answered when the bound passes.
 */
async function checkSettledSave(timeoutMs = 120_000) {
  const deadline = performance.now() + timeoutMs;
  for (;;) {
    const check = await backend.checkLastSave();
    if (check.inOrder && check.unsettled === 0) return check;
    const seen = backend.state.saves.length;
    try {
      await until(() => backend.state.saves.length > seen, 'a newer save', deadline - performance.now());
      await savedAfter(0);
    } catch {
      return check;
    }
  }
}

/** Scrolls a plain table of the same rows in the table's place, then the table itself. */
async function runScroll() {
  await until(allRowsShown, 'the full table');
  const container = document.querySelector<HTMLElement>('.track-table-container')!;
  const box = container.getBoundingClientRect();
  const reference = document.createElement('div');
  reference.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;overflow-y:auto;font-size:0.8rem;background:#0b0d12;color:#ddd;z-index:1000`;
  root.style.display = 'none';
  document.body.append(reference);
  buildReferenceRows(reference, generateTracks(TRACK_COUNT));
  await nextPaint();
  const referenceIntervals = await scrollIntervals(reference, SCROLL_STEP_PX);
  reference.remove();
  root.style.display = '';
  await sleep(500);
  const tableIntervals = await scrollIntervals(container, SCROLL_STEP_PX);
  return {
    stepPx: SCROLL_STEP_PX,
    referenceP95Ms: percentile(referenceIntervals, 95),
    tableP95Ms: percentile(tableIntervals, 95),
    frames: [referenceIntervals.length, tableIntervals.length],
  };
}

(window as unknown as { bench: unknown }).bench = { runRestore, runImport, runScroll, scenario };
document.title = `Library benchmark: ${scenario} ready`;

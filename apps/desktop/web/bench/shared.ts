// What the benchmark pages share: the plain-table reference rows, the scroll pass, and the
// figures taken from frame intervals.
import { formatContainerRate, formatDbfs, formatDbtp, formatDuration, formatGainDb, formatLufs } from '../src/model/format';
import { trackTitle } from '../src/model/trackView';
import type { TrackItem } from '../src/model/trackItem';

export function nextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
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

/** The reference: the rows' text as one plain table, built in one step into `pane`. */
export function buildReferenceRows(pane: HTMLElement, tracks: readonly TrackItem[]): void {
  const rows = tracks.map((track) => `<tr><td>${rowText(track).map(escapeHtml).join('</td><td>')}</td></tr>`);
  pane.innerHTML = `<table style="width:100%;border-collapse:collapse"><tbody>${rows.join('')}</tbody></table>`;
}

/** Scrolls `element` from the top to the end, `stepPx` per animation frame; answers the frame intervals. */
export async function scrollIntervals(element: HTMLElement, stepPx: number): Promise<number[]> {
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
      element.scrollTop += stepPx;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  return intervals;
}

export const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** The value below which `p` percent of the values lie (nearest rank); NaN without values. */
export function percentile(values: readonly number[], p: number): number {
  if (values.length === 0) return Number.NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// Every animation frame's time and every long task the browser reports, from the page's
// start, so that any window of the run can be read afterwards.
export interface LongTask {
  start: number;
  duration: number;
}

export interface FrameFigures {
  frames: number;
  maxGapMs: number;
  p99GapMs: number;
  p95GapMs: number;
  gapsOver50Ms: number;
  longTasks: LongTask[];
}

export function startFrameRecorder() {
  const times: number[] = [];
  const longTasks: LongTask[] = [];
  const frame = (time: number) => {
    times.push(time);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  if (PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: 'longtask', buffered: true });
  }

  return {
    /** The frame intervals and long tasks between `from` and `to` (page times, ms). */
    figures(from: number, to: number): FrameFigures {
      const gaps: number[] = [];
      for (let i = 1; i < times.length; i += 1) {
        if (times[i - 1] >= from && times[i] <= to) gaps.push(times[i] - times[i - 1]);
      }
      const sorted = [...gaps].sort((a, b) => a - b);
      const at = (p: number) => (sorted.length === 0 ? Number.NaN : sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]);
      return {
        frames: gaps.length,
        maxGapMs: sorted.length === 0 ? Number.NaN : sorted[sorted.length - 1],
        p99GapMs: at(99),
        p95GapMs: at(95),
        gapsOver50Ms: gaps.filter((gap) => gap > 50).length,
        longTasks: longTasks.filter((task) => task.start >= from && task.start <= to),
      };
    },
  };
}

export type FrameRecorder = ReturnType<typeof startFrameRecorder>;

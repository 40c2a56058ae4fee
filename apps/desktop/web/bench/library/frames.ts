// Every animation frame's time and every long task the browser reports, from the page's
// start, so that any window of the run can be read afterwards.
export interface LongTask {
  start: number;
  duration: number;
}

/** Where the time of the long animation frames went (the browser's own account of them). */
export interface LongFrames {
  count: number;
  totalMs: number;
  scriptMs: number;
  forcedLayoutMs: number;
  styleAndLayoutMs: number;
  frameCallbacksMs: number;
  /** Script time by what ran it (event, timer, promise, frame callback ...) and its function. */
  scripts: Array<[string, number]>;
  /** The longest frames: when (ms after the window opened), how long, and their longest scripts. */
  longest: Array<{ at: number; duration: number; styleAndLayout: number; scripts: string }>;
}

interface LongFrameEntry {
  start: number;
  duration: number;
  renderStart: number;
  styleAndLayoutStart: number;
  scripts: Array<{ name: string; duration: number; forced: number }>;
}

export interface FrameFigures {
  frames: number;
  maxGapMs: number;
  p99GapMs: number;
  p95GapMs: number;
  gapsOver50Ms: number;
  longTasks: LongTask[];
  longFrames: LongFrames;
}

export function startFrameRecorder() {
  const times: number[] = [];
  const longTasks: LongTask[] = [];
  const longFrames: LongFrameEntry[] = [];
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
  if (PerformanceObserver.supportedEntryTypes?.includes('long-animation-frame')) {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries() as unknown as Array<PerformanceEntry & {
        renderStart: number;
        styleAndLayoutStart: number;
        scripts: Array<{ invoker: string; invokerType: string; sourceFunctionName: string; duration: number; forcedStyleAndLayoutDuration: number }>;
      }>) {
        longFrames.push({
          start: entry.startTime,
          duration: entry.duration,
          renderStart: entry.renderStart,
          styleAndLayoutStart: entry.styleAndLayoutStart,
          scripts: entry.scripts.map((script) => ({
            name: `${script.invokerType} ${script.invoker}${script.sourceFunctionName ? ` → ${script.sourceFunctionName}` : ''}`,
            duration: script.duration,
            forced: script.forcedStyleAndLayoutDuration,
          })),
        });
      }
    }).observe({ type: 'long-animation-frame', buffered: true });
  }

  function longFramesIn(from: number, to: number): LongFrames {
    const chosen = longFrames.filter((frame) => frame.start >= from && frame.start <= to);
    const scripts = new Map<string, number>();
    const sum = { scriptMs: 0, forcedLayoutMs: 0, styleAndLayoutMs: 0, frameCallbacksMs: 0, totalMs: 0 };
    for (const frame of chosen) {
      const end = frame.start + frame.duration;
      sum.totalMs += frame.duration;
      if (frame.styleAndLayoutStart > 0) sum.styleAndLayoutMs += end - frame.styleAndLayoutStart;
      if (frame.renderStart > 0) sum.frameCallbacksMs += frame.styleAndLayoutStart > 0 ? frame.styleAndLayoutStart - frame.renderStart : 0;
      for (const script of frame.scripts) {
        sum.scriptMs += script.duration;
        sum.forcedLayoutMs += script.forced;
        scripts.set(script.name, (scripts.get(script.name) ?? 0) + script.duration);
      }
    }
    const longest = [...chosen]
      .sort((a, b) => b.duration - a.duration)
      .slice(0, 8)
      .map((frame) => ({
        at: frame.start - from,
        duration: frame.duration,
        styleAndLayout: frame.styleAndLayoutStart > 0 ? frame.start + frame.duration - frame.styleAndLayoutStart : 0,
        scripts: [...frame.scripts]
          .sort((a, b) => b.duration - a.duration)
          .slice(0, 3)
          .map((script) => `${script.name} ${script.duration.toFixed(0)}`)
          .join('; '),
      }));
    return { count: chosen.length, ...sum, scripts: [...scripts].sort((a, b) => b[1] - a[1]).slice(0, 8), longest };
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
        longFrames: longFramesIn(from, to),
      };
    },
  };
}

export type FrameRecorder = ReturnType<typeof startFrameRecorder>;

// A trace of the page's main thread through the Chrome DevTools protocol, summed by what the
// browser did (scripts, style, layout, paint, garbage collection, message handling): the part
// of a CPU profile that shows only as "(program)".

const CATEGORIES = ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink.user_timing'];

/** Starts tracing the page; `stop()` answers the trace events. */
export async function startTrace(page) {
  const session = await page.context().newCDPSession(page);
  await session.send('Tracing.start', {
    transferMode: 'ReturnAsStream',
    traceConfig: { includedCategories: CATEGORIES, recordMode: 'recordContinuously' },
  });
  return {
    async stop() {
      const done = new Promise((resolve) => session.once('Tracing.tracingComplete', resolve));
      await session.send('Tracing.end');
      const { stream } = await done;
      let text = '';
      for (;;) {
        const chunk = await session.send('IO.read', { handle: stream, size: 1 << 22 });
        text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString('utf8') : chunk.data;
        if (chunk.eof) break;
      }
      await session.send('IO.close', { handle: stream });
      await session.detach();
      const parsed = JSON.parse(text);
      return Array.isArray(parsed) ? parsed : parsed.traceEvents;
    },
  };
}

/** The renderer main thread with the most events (the page's own). */
function mainThread(events) {
  const names = new Map();
  for (const event of events) {
    if (event.ph === 'M' && event.name === 'thread_name' && event.args?.name === 'CrRendererMain') names.set(`${event.pid}:${event.tid}`, 0);
  }
  for (const event of events) {
    const key = `${event.pid}:${event.tid}`;
    if (names.has(key)) names.set(key, names.get(key) + 1);
  }
  return [...names].sort((a, b) => b[1] - a[1])[0]?.[0];
}

/** The trace time of the page's last `performance.mark(name)`. */
function markAt(events, name) {
  return events.filter((event) => event.name === name && event.cat?.includes('blink.user_timing')).at(-1)?.ts;
}

/**
 * Self time per event name on the page's main thread between the page's marks
 * "bench:window-start" and "bench:window-end" (the whole trace without them), and the busy
 * time of its top-level tasks. Answers printable lines.
 */
export function summarizeTrace(events, top = 16) {
  const thread = mainThread(events);
  const from = markAt(events, 'bench:window-start') ?? 0;
  const to = markAt(events, 'bench:window-end') ?? Infinity;
  const complete = events
    .filter((event) => `${event.pid}:${event.tid}` === thread && event.ph === 'X' && typeof event.dur === 'number')
    .filter((event) => event.ts >= from && event.ts <= to)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const self = new Map();
  const stack = [];
  let busy = 0;
  let first = Infinity;
  let last = 0;
  for (const event of complete) {
    while (stack.length > 0 && stack[stack.length - 1].end <= event.ts) stack.pop();
    const parent = stack[stack.length - 1];
    const end = event.ts + event.dur;
    if (parent) self.set(parent.name, self.get(parent.name) - Math.min(event.dur, parent.end - event.ts));
    else {
      busy += event.dur;
      first = Math.min(first, event.ts);
      last = Math.max(last, end);
    }
    self.set(event.name, (self.get(event.name) ?? 0) + event.dur);
    stack.push({ name: event.name, end });
  }
  const span = (to === Infinity ? last : to) - (from === 0 ? first : from);
  const ms = (us) => `${(us / 1000).toFixed(0).padStart(7)} ms`;
  return [
    `main thread busy ${ms(busy)} of ${ms(span)} traced (${((100 * busy) / span).toFixed(0)} %); self time by event:`,
    ...[...self]
      .sort((a, b) => b[1] - a[1])
      .slice(0, top)
      .map(([name, us]) => `  ${ms(us)} ${((100 * us) / busy).toFixed(1).padStart(5)} %  ${name}`),
  ];
}

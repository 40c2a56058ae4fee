// CPU profiles of the benchmark page through the Chrome DevTools protocol, and where the time of
// the long tasks went. The page marks its clock by running `benchClockMark` (a named busy
// function) at a known page time; its first sample ties the profile's clock to the page's.

/** Starts sampling every millisecond; `stop()` answers the profile. */
export async function startProfile(page) {
  const session = await page.context().newCDPSession(page);
  await session.send('Profiler.enable');
  await session.send('Profiler.setSamplingInterval', { interval: 1000 });
  await session.send('Profiler.start');
  return {
    async stop() {
      const { profile } = await session.send('Profiler.stop');
      await session.detach();
      return { profile };
    },
  };
}

function frameName(node) {
  const { functionName, url, lineNumber } = node.callFrame;
  const file = url ? url.split('/').pop() : '';
  return `${functionName || '(anonymous)'}${file ? ` ${file}:${lineNumber + 1}` : ''}`;
}

/**
 * Self and inclusive time per function over the samples inside the long tasks; `clockMarkAt`
 * is the page time at which `benchClockMark` ran. Answers printable lines.
 */
export function summarizeProfile({ profile }, longTasks, clockMarkAt, top = 14) {
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const parents = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parents.set(child, node.id);
  const times = [];
  let t = profile.startTime;
  for (const delta of profile.timeDeltas) {
    t += delta;
    times.push(t);
  }
  const markIndex = profile.samples.findIndex((id) => nodes.get(id).callFrame.functionName === 'benchClockMark');
  if (markIndex < 0 || clockMarkAt === undefined) return ['(no clock mark in the profile)'];
  const toPage = (us) => (us - times[markIndex]) / 1000 + clockMarkAt;
  const inTask = (ms) => longTasks.some((task) => ms >= task.start && ms <= task.start + task.duration);

  const self = new Map();
  const inclusive = new Map();
  let total = 0;
  for (let i = 0; i < profile.samples.length - 1; i += 1) {
    if (!inTask(toPage(times[i]))) continue;
    const ms = (times[i + 1] - times[i]) / 1000;
    total += ms;
    const leaf = nodes.get(profile.samples[i]);
    self.set(frameName(leaf), (self.get(frameName(leaf)) ?? 0) + ms);
    const seen = new Set();
    for (let id = leaf.id; id !== undefined; id = parents.get(id)) {
      const name = frameName(nodes.get(id));
      if (seen.has(name)) continue;
      seen.add(name);
      inclusive.set(name, (inclusive.get(name) ?? 0) + ms);
    }
  }
  // The longest tasks one by one: what they spent most of their own time in.
  const perTask = [...longTasks]
    .sort((a, b) => b.duration - a.duration)
    .slice(0, 8)
    .map((task) => {
      const own = new Map();
      for (let i = 0; i < profile.samples.length - 1; i += 1) {
        const at = toPage(times[i]);
        if (at < task.start || at > task.start + task.duration) continue;
        const name = frameName(nodes.get(profile.samples[i]));
        own.set(name, (own.get(name) ?? 0) + (times[i + 1] - times[i]) / 1000);
      }
      const heaviest = [...own].filter(([name]) => !/^\((root|program|idle)\)/.test(name)).sort((a, b) => b[1] - a[1]).slice(0, 4);
      return `  ${task.duration.toFixed(0).padStart(5)} ms at ${(task.start / 1000).toFixed(1)} s: ${heaviest.map(([name, ms]) => `${name} ${ms.toFixed(0)}`).join('; ')}`;
    });
  const ranked = (map) =>
    [...map]
      .filter(([name]) => !/^\((root|program|idle)\)/.test(name))
      .sort((a, b) => b[1] - a[1])
      .slice(0, top);
  const native = ['(program)', '(idle)', '(garbage collector)'].map((name) => `${name} ${(self.get(name) ?? 0).toFixed(0)} ms`).join(', ');
  return [
    `sampled inside long tasks: ${total.toFixed(0)} ms (${native})`,
    'longest tasks (self ms):',
    ...perTask,
    'self:',
    ...ranked(self).map(([name, ms]) => `  ${ms.toFixed(1).padStart(8)}  ${name}`),
    'inclusive:',
    ...ranked(inclusive).map(([name, ms]) => `  ${ms.toFixed(1).padStart(8)}  ${name}`),
  ];
}

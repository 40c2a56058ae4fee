// A small test runner over playwright-core: one browser per run, a fresh context per
// test, and any page error or console error fails the test.
import { chromium } from 'playwright-core';
import { chromiumPath } from './pages.mjs';

const tests = [];

/** Registers a test; `contextOptions` are merged into the fresh context's options. */
export function test(name, fn, contextOptions = {}) {
  tests.push({ name, fn, contextOptions });
}

// How long a wait may take before the test counts as hung. Generous on purpose: the tests
// run on two busy cores, and a bound only ends a test that would never pass; it never
// measures how fast the page is.
export const WAIT_MS = 30_000;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `probe` until it stops throwing (or the time runs out, rethrowing its error); answers its value. */
export async function eventually(probe, timeoutMs = WAIT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await probe();
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await pause(25);
    }
  }
}

/**
 * Polls `read` until `predicate(value)` holds and answers that value; fails with the last
 * value read once `timeoutMs` has passed.
 */
export async function pollUntil(read, predicate, { timeoutMs = WAIT_MS, what = 'the value' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (predicate(value)) return value;
    if (Date.now() > deadline) throw new Error(`${what} never held within ${timeoutMs} ms; last read: ${JSON.stringify(value)}`);
    await pause(25);
  }
}

/**
 * Waits until the element is rendered (showing `text` as its whole text, when given) and no
 * finite animation or transition runs on it, on an ancestor (which moves it) or inside it;
 * answers its box ({ x, y, width, height }) read in that same moment. Endless animations
 * (spinners, pulses) are not waited for. Read a geometry or a style that an entry animation or
 * a transition changes only through this.
 */
export async function settled(locator, { text = null, timeoutMs = WAIT_MS } = {}) {
  return locator.evaluate(async (element, [wanted, ms]) => {
    const deadline = performance.now() + ms;
    const related = (animation) => {
      const target = animation.effect?.target;
      return Boolean(target) && (target === element || target.contains(element) || element.contains(target));
    };
    const moving = () =>
      document
        .getAnimations()
        .filter((a) => a.playState === 'running' && related(a) && Number.isFinite(a.effect.getComputedTiming().endTime));
    const shows = () => wanted === null || element.innerText.trim() === wanted;
    for (;;) {
      const running = moving();
      if (running.length === 0 && element.getClientRects().length > 0 && shows()) {
        const { x, y, width, height } = element.getBoundingClientRect();
        return { x, y, width, height };
      }
      if (performance.now() > deadline) {
        const names = running.map((a) => a.animationName ?? a.transitionProperty ?? 'animation');
        const state = names.length > 0 ? names.join(', ') : element.getClientRects().length > 0 ? '' : 'not rendered';
        throw new Error(`not settled after ${ms} ms: ${state} ${shows() ? '' : `shows ${JSON.stringify(element.innerText)}`}`);
      }
      const ended = Promise.all(running.map((a) => a.finished.catch(() => undefined)));
      await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 50))]);
    }
  }, [text, timeoutMs]);
}

/**
 * Starts noting, in the page, whether an element whose whole text is `text` ever shows (a
 * state that may pass between two polls from here on a busy machine), anywhere or inside the
 * elements of the CSS selector `within`; answers a probe that resolves to true once it has
 * shown. A reload of the page forgets it.
 */
export async function watchForText(page, text, { within = 'body' } = {}) {
  const key = `${within} ${text}`;
  await page.evaluate(([wanted, scope, name]) => {
    const seen = (window.__corvantisShownTexts ??= {});
    const matches = (element) => element.textContent.replace(/\s+/g, ' ').trim() === wanted;
    const look = () => {
      if (seen[name] || !document.body.textContent.includes(wanted)) return;
      const roots = [...document.querySelectorAll(scope)];
      if (roots.some((root) => matches(root) || [...root.querySelectorAll('*')].some(matches))) seen[name] = true;
    };
    look();
    const observer = new MutationObserver(() => {
      look();
      if (seen[name]) observer.disconnect();
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  }, [text, within, key]);
  return () => page.evaluate((name) => Boolean(window.__corvantisShownTexts?.[name]), key);
}

export const VIEWPORT = { width: 1280, height: 840 };

export async function runAll(baseUrl, filter) {
  const server = await chromium.launchServer({
    executablePath: chromiumPath(),
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  const browserPid = server.process().pid;
  let failed = 0;
  try {
    const browser = await chromium.connect(server.wsEndpoint());
    for (const { name, fn, contextOptions } of tests) {
      if (filter && !name.includes(filter)) continue;
      const started = Date.now();
      const context = await browser.newContext({ viewport: VIEWPORT, baseURL: baseUrl, ...contextOptions });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
      page.on('console', (message) => {
        if (message.type() === 'error') errors.push(`console error: ${message.text()}`);
      });
      try {
        await fn({ page, context, baseUrl });
        if (errors.length > 0) throw new Error(errors.join('\n'));
        console.log(`  ok    ${name} (${Date.now() - started} ms)`);
      } catch (error) {
        failed += 1;
        console.log(`  FAIL  ${name}\n${String(error?.stack ?? error).replace(/^/gm, '        ')}`);
      } finally {
        await context.close();
      }
    }
    await browser.close();
  } finally {
    await server.close().catch(() => {
      try {
        process.kill(browserPid, 'SIGKILL');
      } catch {
        // Already gone.
      }
    });
  }
  return failed;
}

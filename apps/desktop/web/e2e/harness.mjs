// A small test runner over playwright-core: one browser per run, a fresh context per
// test, and any page error or console error fails the test.
import { chromium } from 'playwright-core';
import { chromiumPath } from './pages.mjs';

const tests = [];

/** Registers a test; `contextOptions` are merged into the fresh context's options. */
export function test(name, fn, contextOptions = {}) {
  tests.push({ name, fn, contextOptions });
}

/** Polls `probe` until it stops throwing (or the time runs out, rethrowing its error). */
export async function eventually(probe, timeoutMs = 3000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await probe();
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }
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

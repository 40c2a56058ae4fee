// The mixer engine on Chromium's real Web Audio: builds the test-only engine page, writes its
// WAVs, serves both from a loopback server with CORS, and runs the specs in one browser
// (autoplay allowed) and the autoplay spec in a second one without that flag.
// Usage: node e2e/audio/run.mjs [name filter]
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { buildPage, chromiumPath } from '../pages.mjs';
import { writeMedia, serve } from './media.mjs';
import { specs } from './specs.mjs';
import './screenSpecs.mjs';

const dist = await buildPage(new URL('.', import.meta.url));

const executablePath = chromiumPath();
const BASE_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'];

const mediaRoot = await mkdtemp(join(tmpdir(), 'corvantis-mixer-audio-'));
await writeMedia(mediaRoot);
const site = await serve(dist, mediaRoot);
const filter = process.argv[2];
let failed = 0;

async function runGroup(autoplay, group) {
  // Headless Chromium lets media play without a gesture unless told otherwise: the second run
  // names the ordinary desktop rule, which needs a user activation.
  const policy = autoplay ? 'no-user-gesture-required' : 'document-user-activation-required';
  const args = [...BASE_ARGS, `--autoplay-policy=${policy}`];
  const browser = await chromium.launch({ executablePath, args });
  const pid = browser.process?.()?.pid;
  try {
    for (const spec of group) {
      if (filter && !spec.name.includes(filter)) continue;
      const started = Date.now();
      const page = await browser.newPage(spec.pageOptions);
      const errors = [];
      page.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
      try {
        const media = `${site.url}/media`;
        if (!spec.opensItself) {
          await page.goto(`${site.url}/index.html`);
          await page.waitForFunction(() => document.title === 'ready');
        }
        await spec.fn({ page, site: site.url, media, requested: site.requested });
        if (errors.length > 0) throw new Error(errors.join('\n'));
        console.log(`  ok    ${spec.name} (${Date.now() - started} ms)`);
      } catch (error) {
        failed += 1;
        console.log(`  FAIL  ${spec.name}\n${String(error?.stack ?? error).replace(/^/gm, '        ')}`);
      } finally {
        await page.close();
      }
    }
  } finally {
    await browser.close().catch(() => {
      try {
        if (pid) process.kill(pid, 'SIGKILL');
      } catch {
        // Already gone.
      }
    });
  }
}

try {
  console.log(`mixer audio tests against ${site.url}`);
  await runGroup(true, specs.filter((s) => !s.withoutAutoplay));
  await runGroup(false, specs.filter((s) => s.withoutAutoplay));
} finally {
  await site.close();
  await rm(mediaRoot, { recursive: true, force: true });
}
console.log(failed === 0 ? 'mixer audio tests passed' : `${failed} mixer audio test(s) failed`);
process.exit(failed === 0 ? 0 : 1);

// What every browser runner and benchmark shares: Debian's chromium, and a page of its own
// built with the application's Vite configuration into the page folder's dist/.
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

/** Debian's chromium, or CORVANTIS_CHROMIUM when set. */
export function chromiumPath() {
  if (process.env.CORVANTIS_CHROMIUM) return process.env.CORVANTIS_CHROMIUM;
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('Debian chromium is required for the browser tests (apt-get install chromium)');
  }
}

/**
 * Builds the page whose index.html is in `folderUrl`; answers the folder of the built page.
 * `minify: false` keeps the code's own names (for CPU profiles).
 */
export async function buildPage(folderUrl, { minify = true } = {}) {
  const root = fileURLToPath(folderUrl);
  await build({
    configFile: fileURLToPath(new URL('../vite.config.ts', import.meta.url)),
    root,
    publicDir: false,
    logLevel: 'warn',
    build: { outDir: `${root}dist`, emptyOutDir: true, ...(minify ? {} : { minify: false }) },
  });
  return `${root}dist`;
}

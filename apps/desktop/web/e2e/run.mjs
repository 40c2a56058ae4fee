// Runs the browser tests against the built page (dist/) in simulation mode.
// Usage: node e2e/run.mjs [name filter]
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { runAll } from './harness.mjs';
import { serveDirectory } from './server.mjs';
import './page.spec.mjs';
import './library.spec.mjs';
import './audit.spec.mjs';
import './guide.spec.mjs';
import './waveform.spec.mjs';
import './a11y.spec.mjs';
import './focus.spec.mjs';
import './recovery.spec.mjs';
import './guide-links.spec.mjs';
import './layout.spec.mjs';

const dist = fileURLToPath(new URL('../dist', import.meta.url));
if (!existsSync(`${dist}/index.html`)) {
  console.error('e2e: dist/index.html is missing; run "npm run build" first');
  process.exit(2);
}

const site = await serveDirectory(dist);
let failed = 1;
try {
  console.log(`browser tests against ${site.url}`);
  failed = await runAll(site.url, process.argv[2]);
} finally {
  await site.close();
}
console.log(failed === 0 ? 'browser tests passed' : `${failed} browser test(s) failed`);
process.exit(failed === 0 ? 0 : 1);

/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vite';

// The version has one source: the project() line of the top-level CMakeLists.txt,
// which the C++ build reads as well.
function readProjectVersion(): string {
  const cmakeLists = fileURLToPath(new URL('../../../CMakeLists.txt', import.meta.url));
  const text = readFileSync(cmakeLists, 'utf8');
  const match = /project\s*\(\s*corvantis\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)/i.exec(text);
  if (!match) {
    throw new Error(`No "project(corvantis VERSION x.y.z" line in ${cmakeLists}`);
  }
  return match[1];
}

// The user guide's "Read Guide" links open the matching chapter of the embedded guide. A build
// for a site the project runs may set CORVANTIS_GUIDE_SITE_BASE (for example
// https://guide.example.org); the links are then that base plus each article's path.
const GUIDE_SITE_BASE = (process.env.CORVANTIS_GUIDE_SITE_BASE ?? '').trim();

const LOGIC_TESTS = ['src/model/**/*.test.{ts,tsx}', 'src/bridge/**/*.test.{ts,tsx}'];
// The logic's tests in desktop mode install a stand-in of the shell before the bridge decides,
// once, which mode it is in: each needs a fresh page and modules of its own.
const LOGIC_DESKTOP_TESTS = ['src/model/**/*.desktop.test.{ts,tsx}', 'src/bridge/**/*.desktop.test.{ts,tsx}'];

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    __APP_VERSION__: JSON.stringify(readProjectVersion()),
    __GUIDE_SITE_BASE__: JSON.stringify(GUIDE_SITE_BASE),
  },
  build: {
    target: 'es2022',
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test/setup.ts'],
    css: false,
    restoreMocks: true,
    // The logic's tests share their workers' page and modules (no fresh page per file, which
    // costs more than most of them take to run); the interface's tests each get a fresh one, as
    // its modules decide things once when they load.
    projects: [
      { extends: true, test: { name: 'logic', include: LOGIC_TESTS, exclude: LOGIC_DESKTOP_TESTS, isolate: false } },
      { extends: true, test: { name: 'logic in desktop mode', include: LOGIC_DESKTOP_TESTS } },
      { extends: true, test: { name: 'interface', include: ['src/**/*.test.{ts,tsx}'], exclude: LOGIC_TESTS } },
    ],
  },
});

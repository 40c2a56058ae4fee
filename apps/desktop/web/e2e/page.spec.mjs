// The built page in a real browser, simulation mode.
import assert from 'node:assert/strict';
import { WAIT_MS, eventually, settled, test, watchForText } from './harness.mjs';

const TITLE = 'Corvantis — DJ Loudness & True-Peak Preparation';
const BANNER = 'DEMO / SIMULATION MODE:';

async function openApp(page, path = '/') {
  await page.goto(path);
  await page.getByRole('banner').waitFor();
}

test('the page head, its icon and the pictures', async ({ page, context }) => {
  await openApp(page);
  assert.equal(await page.title(), TITLE);
  const head = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    charset: document.characterSet,
    viewport: document.querySelector('meta[name="viewport"]')?.getAttribute('content'),
    icon: [...document.querySelectorAll('link[rel="icon"]')].map((l) => [l.getAttribute('type'), l.getAttribute('href')]),
    script: [...document.querySelectorAll('script[type="module"]')].map((s) => s.crossOrigin),
    styles: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.crossOrigin),
    rootChildren: document.body.children.length,
  }));
  assert.deepEqual(head, {
    lang: 'en',
    charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1.0',
    icon: [['image/svg+xml', '/icon.svg']],
    script: ['anonymous'],
    styles: ['anonymous'],
    rootChildren: 1,
  });

  const icon = await context.request.get('/icon.svg');
  assert.equal(icon.status(), 200);
  assert.match(icon.headers()['content-type'], /^image\/svg\+xml/);
  const svg = await icon.text();
  for (const part of ['width="512"', 'height="512"', 'viewBox="0 0 48 48"', 'fill="none"', 'stroke="#00d4c8"', 'stroke-width="5"', 'stroke-linecap="round"', 'M10 14V34', 'M38 14V34', 'M24 5V43']) {
    assert.ok(svg.includes(part), `icon.svg lacks ${part}`);
  }

  const png = await (await context.request.get('/icon-512.png')).body();
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [512, 512]);
  for (const picture of ['/icon-512.jpg', '/covers/cover-apex-velocity.jpg', '/covers/cover-neon-pressure.jpg', '/covers/cover-resonance-vector.jpg', '/covers/cover-sub-zero-pulse.jpg']) {
    const body = await (await context.request.get(picture)).body();
    assert.deepEqual([...body.subarray(0, 3)], [0xff, 0xd8, 0xff], `${picture} is not a JPEG`);
  }

  const logo = page.getByRole('img', { name: 'Corvantis Logo' });
  assert.equal(await logo.getAttribute('viewBox'), '0 0 48 48');
  assert.deepEqual(
    await logo.evaluate((el) => [...el.querySelectorAll('path')].map((p) => [p.getAttribute('class'), p.getAttribute('d')])),
    [['logo-core', 'M10 14V34M38 14V34'], ['logo-pulse', 'M24 5V43']],
  );
});

test('the simulation banner shows by default', async ({ page }) => {
  await openApp(page);
  await page.getByText(BANNER).waitFor();
  const text = await page.locator('.simulation-banner').innerText();
  assert.equal(
    text.replace(/\s+/g, ' ').trim(),
    'DEMO / SIMULATION MODE: Running in web browser. DSP measurements and processing are simulated. Use installed desktop application for 64-bit ITU-R BS.1770-4 engine.',
  );
});

for (const [way, setup, path] of [
  ['the query text', null, '/?hide_banner'],
  ['the stored flag', () => localStorage.setItem('corvantis_hide_simulation_banner', 'true'), '/'],
  ['the page global', () => { window.__HIDE_SIMULATION_BANNER__ = true; }, '/'],
]) {
  test(`the simulation banner hides by ${way}`, async ({ page }) => {
    if (setup) await page.addInitScript(setup);
    await openApp(page, path);
    await eventually(async () => assert.equal(await page.getByText(BANNER).count(), 0));
  });
}

test('the header shows the version and a disabled close button', async ({ page }) => {
  await openApp(page);
  const version = page.getByLabel('Application version 1.4.1');
  assert.equal(await version.innerText(), 'v1.4.1');
  const close = page.getByRole('button', { name: 'Close Corvantis' });
  assert.equal(await close.isDisabled(), true);
  assert.equal(await close.getAttribute('title'), 'Close is available in the desktop app');
  await eventually(async () => assert.equal(await close.evaluate((el) => getComputedStyle(el).opacity), '0.45'));
});

test('navigation between the four screens', async ({ page }) => {
  await openApp(page);
  const nav = page.getByRole('navigation', { name: 'Main navigation' });
  const pressed = () => nav.getByRole('button').evaluateAll((buttons) => buttons.filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.textContent));
  assert.deepEqual(await pressed(), ['Library']);
  assert.equal(await page.locator('.library-screen').count(), 1);
  for (const [label, screen] of [['Mixer Preview', 'mixer'], ['Audit', 'results'], ['Guide', 'guide']]) {
    await nav.getByRole('button', { name: label }).click();
    await eventually(async () => {
      assert.deepEqual(await pressed(), [label]);
      assert.equal(await page.locator(`[data-screen="${screen}"]`).count(), 1);
      assert.equal(await page.locator('.library-screen').count(), 0);
    });
  }
  await nav.getByRole('button', { name: 'Library' }).click();
  await page.getByRole('button', { name: 'User Guide Documentation' }).click();
  await eventually(async () => assert.deepEqual(await pressed(), ['Guide']));
  assert.equal(await page.getByRole('button', { name: 'User Guide Documentation' }).getAttribute('title'), 'Help');
});

test('the theme tokens as computed styles', async ({ page }) => {
  await openApp(page);
  const styles = () => page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    const token = (name) => root.getPropertyValue(name).trim();
    const body = getComputedStyle(document.body);
    const header = document.querySelector('.app-header');
    const button = document.querySelector('.header-nav button');
    return {
      surface: token('--bg-surface'),
      accent: token('--accent-primary'),
      fontSans: token('--font-sans'),
      fontMono: token('--font-mono'),
      radiusSm: token('--radius-sm'),
      radiusLg: token('--radius-lg'),
      cvTeal: token('--color-cv-teal'),
      cvBorder: token('--color-cv-border'),
      cvTealBg: token('--color-cv-tealBg'),
      uiGap: token('--ui-gap'),
      explorer: token('--ui-explorer'),
      bodyBackground: body.backgroundColor,
      bodyColor: body.color,
      bodyFont: body.fontFamily,
      bodyOverflow: body.overflow,
      bodySelect: body.userSelect,
      headerHeight: header.getBoundingClientRect().height,
      headerBorder: getComputedStyle(header).borderBottomColor,
      buttonBorder: getComputedStyle(button).borderTopStyle,
      buttonBackground: getComputedStyle(button).backgroundColor,
      markSize: document.querySelector('.corvantis-mark').getBoundingClientRect().width,
    };
  });
  await eventually(async () => assert.deepEqual(await styles(), {
    surface: '#1a1d23',
    accent: '#00d4c8',
    fontSans: 'system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", "Noto Sans CJK JP", "Noto Sans CJK SC", "Hiragino Sans", "Microsoft YaHei", sans-serif',
    fontMono: 'ui-monospace, "SF Mono", Consolas, "Liberation Mono", "Noto Sans Mono CJK JP", monospace',
    radiusSm: '8px',
    radiusLg: '12px',
    cvTeal: '#00d4c8',
    cvBorder: '#2a2f38',
    cvTealBg: '#0c2d2b',
    uiGap: '12px',
    explorer: '245px',
    bodyBackground: 'rgb(13, 15, 18)',
    bodyColor: 'rgb(255, 255, 255)',
    bodyFont: 'system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", "Noto Sans CJK JP", "Noto Sans CJK SC", "Hiragino Sans", "Microsoft YaHei", sans-serif',
    bodyOverflow: 'hidden',
    bodySelect: 'none',
    headerHeight: 60,
    headerBorder: 'rgb(42, 47, 56)',
    buttonBorder: 'none',
    buttonBackground: 'rgba(0, 0, 0, 0)',
    markSize: 32,
  }));

  // Tailwind's preflight stays out: none of its element rules are in the style sheet.
  const sheet = await page.evaluate(() => document.querySelector('link[rel="stylesheet"]').href);
  const css = await (await page.request.get(sheet)).text();
  assert.ok(!css.includes('abbr:where([title])'), 'the style sheet carries Tailwind preflight');
});

for (const [width, height, compact, markSize] of [
  [1000, 800, true, 28],
  [1600, 700, true, 32],
  [1600, 900, false, 32],
]) {
  test(`${compact ? 'compact' : 'regular'} tokens at ${width}x${height}`, async ({ page }) => {
    await page.setViewportSize({ width, height });
    await openApp(page);
    await eventually(async () => {
      const tokens = await page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        return ['--ui-gap', '--ui-padding', '--ui-action', '--hero-title'].map((name) => root.getPropertyValue(name).trim());
      });
      assert.deepEqual(tokens, compact ? ['8px', '12px', '32px', '23px'] : ['12px', '16px', '40px', '32px']);
      assert.equal((await settled(page.locator('.corvantis-mark'))).width, markSize);
    });
  });
}

test('a narrow window takes the header on two rows', async ({ page }) => {
  await page.setViewportSize({ width: 900, height: 800 });
  await openApp(page);
  await eventually(async () => {
    const box = await settled(page.locator('.app-header'));
    assert.ok(box.height >= 96, `header is ${box.height}px high`);
    const explorer = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ui-explorer').trim());
    assert.equal(explorer, '208px');
  });
});

async function beamStyles(page) {
  return page.evaluate(() => {
    const card = document.createElement('div');
    card.className = 'ai-loading-container is-active';
    card.style.cssText = 'width:200px;height:80px';
    document.body.append(card);
    const before = getComputedStyle(card, '::before');
    const own = getComputedStyle(card);
    const result = {
      beam: before.display === 'none' ? 'none' : before.animationName,
      outline: `${own.outlineStyle} ${own.outlineWidth} ${own.outlineColor}`,
      toastAnimation: getComputedStyle(document.querySelector('.app-toast')).animationName,
      navTransition: getComputedStyle(document.querySelector('.header-nav button')).transitionDuration,
    };
    card.remove();
    return result;
  });
}

test('motion runs when the system does not ask for less', async ({ page }) => {
  await openApp(page);
  const styles = await beamStyles(page);
  assert.equal(styles.beam, 'beam-sweep');
  assert.equal(styles.toastAnimation, 'toast-enter');
  assert.notEqual(styles.navTransition, '0s');
});

test(
  'reduced motion: a steady outline instead of the beam, no animations',
  async ({ page }) => {
    await openApp(page);
    const styles = await beamStyles(page);
    assert.deepEqual(styles, {
      beam: 'none',
      outline: 'solid 1px rgba(0, 212, 200, 0.6)',
      toastAnimation: 'none',
      navTransition: '0s',
    });
  },
  { reducedMotion: 'reduce' },
);

// The shortcut listener is installed just after the first paint, so a press that comes
// earlier finds nobody: `pressUntil` presses again, once a second, until `happened` (one wait
// started before the first press) has come about, and answers its value.
async function pressUntil(page, key, happened) {
  let outcome = null;
  const done = happened.then(
    (value) => (outcome = { value }),
    (error) => (outcome = { error }),
  );
  while (outcome === null) {
    await page.keyboard.press(key);
    await Promise.race([done, new Promise((resolve) => setTimeout(resolve, 1000))]);
  }
  if (outcome.error) throw outcome.error;
  return outcome.value;
}

const FOLDER_TOAST = 'Recursive folder import is enabled in the installed desktop application.';

test('the path prompt and the toast in a real page', async ({ page }) => {
  await openApp(page);
  // The toast's text and place once its entry animation (a slide up) has ended. The presses
  // go on until then, and each one keeps the toast up for its full time.
  const box = await pressUntil(page, 'Control+Shift+O', settled(page.locator('.app-toast'), { text: FOLDER_TOAST }));
  // At the right, 12 px above the status line (the control bar's buttons stay uncovered).
  const status = await page.locator('.import-status').boundingBox();
  assert.deepEqual([Math.round(1280 - box.x - box.width), Math.round(status.y - box.y - box.height)], [24, 12]);
});

// Imports in simulation mode: the transient file input of Ctrl+O, the status bar and the toast.
const importStatus = (page) => page.getByRole('region', { name: 'File import status' });
// A stage of the status bar, noted by the page itself: it may pass between two polls.
const watchImportStatus = (page, text) => watchForText(page, text, { within: '[aria-label="File import status"]' });
const importAnnouncement = (page) => importStatus(page).locator('[aria-live="polite"]');
const TWO_FILES = [
  { name: 'one.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF') },
  { name: 'two.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF') },
];

async function chooseWithCtrlO(page, files) {
  const chooser = await pressUntil(page, 'Control+o', page.waitForEvent('filechooser', { timeout: WAIT_MS }));
  assert.equal(chooser.isMultiple(), true);
  await chooser.setFiles(files);
}

test('import: Ctrl+O with two files analyses them, and the same files again are skipped', async ({ page }) => {
  await openApp(page, '/?hide_banner');
  const analyzing = await watchImportStatus(page, 'Analyzing tracks');
  await chooseWithCtrlO(page, TWO_FILES);
  await eventually(async () => assert.ok(await analyzing(), 'the status bar never showed Analyzing tracks'));
  await eventually(async () => assert.equal(await importAnnouncement(page).textContent(), 'Import complete · 2 ready'));
  await eventually(async () => assert.equal(await importStatus(page).getByRole('button', { name: 'Cancel analysis' }).count(), 0));

  const skipped = await watchForText(page, 'Skipped 2 already loaded track(s)', { within: '.app-toast' });
  await chooseWithCtrlO(page, TWO_FILES);
  await eventually(async () => assert.equal(await importAnnouncement(page).textContent(), 'No new tracks · 0 ready · 2 skipped'));
  await eventually(async () => assert.ok(await skipped(), 'the toast never said the files were skipped'));
});

test('import: cancelling during analysis', async ({ page }) => {
  // One worker over sixty simulated analyses of 400 ms each leaves time to cancel, even when a
  // busy machine stalls the test for a while.
  await page.addInitScript(() => localStorage.setItem('corvantis_worker_count', '1'));
  await openApp(page, '/?hide_banner');
  const files = Array.from({ length: 60 }, (_, i) => ({ ...TWO_FILES[0], name: `track${i}.wav` }));
  await chooseWithCtrlO(page, files);
  const cancel = importStatus(page).getByRole('button', { name: 'Cancel analysis' });
  await importStatus(page).getByText('Analyzing tracks', { exact: true }).waitFor();
  await cancel.click();
  await importStatus(page).getByText('Analysis cancelled by user', { exact: true }).waitFor();
  await eventually(async () => {
    assert.equal(await importAnnouncement(page).textContent(), 'Ready');
    assert.equal(await cancel.count(), 0);
  });
});

test('import: Ctrl+Shift+O explains that folders import in the desktop application', async ({ page }) => {
  await openApp(page, '/?hide_banner');
  await pressUntil(page, 'Control+Shift+O', page.locator('.app-toast').getByText(FOLDER_TOAST).waitFor({ timeout: WAIT_MS }));
});

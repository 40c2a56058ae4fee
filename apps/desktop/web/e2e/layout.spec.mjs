// The library screen's layout at the window's default size (1280 × 840): no text of the
// track table is cut where its column has room, and passing notices and tooltips stay inside
// the window and off the controls.
import assert from 'node:assert/strict';
import { eventually, settled, test } from './harness.mjs';
import { openApp, seedSession, seededTrack } from './sessions.mjs';

/** A track processed at another target than the current -12: "Verified" and its output badge. */
function processedAt(name, outputLufs) {
  const track = seededTrack(name, { stage: 'Completed', dj: -12.01, truePeak: -1 });
  track.completedOutput = {
    passId: `job_1:${track.id}`,
    path: `/out/${name}`,
    fingerprint: 'o',
    sourceFingerprint: 'f'.repeat(64),
    targetLufs: outputLufs,
    ceilingDbtp: -1,
    mode: 'PreserveDynamics',
  };
  return track;
}

const LONG_ERROR = `Destination file already exists: /home/dj/Music/${'Very_Long_Folder_Name_'.repeat(6)}/d.wav`;

// Its output stays, beside the badge that says its source is gone (the widest status cell).
const missing = { ...processedAt('r.wav', -14), error: 'File not found on disk', errorKind: 'SourceMissing' };

const TRACKS = [
  processedAt('a.mp3', -14),
  processedAt('b.flac', -9),
  missing,
  seededTrack('c.wav', { dj: -12.01, truePeak: 0.4 }),
  seededTrack('d.wav', { dj: -12.01, stage: 'Failed', error: LONG_ERROR }),
];

/** Every header and row cell of the table, and every text-holding element in them, whose text is wider than its box. */
function clippedTexts(page) {
  return page.locator('.track-table').evaluate((table) => {
    const cut = [];
    const hidden = (element) => element.closest('.visually-hidden') !== null;
    for (const element of table.querySelectorAll('th, td, th *, td *')) {
      if (hidden(element) || element.getClientRects().length === 0) continue;
      const style = getComputedStyle(element);
      if (style.overflowX === 'visible' && element.tagName !== 'TD' && element.tagName !== 'TH') continue;
      if (element.scrollWidth > element.clientWidth + 1) {
        cut.push(`${element.tagName}.${element.className}: "${element.textContent.trim()}" ${element.clientWidth}/${element.scrollWidth}`);
      }
    }
    return cut;
  });
}

const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// library shown, badge that must be drawn
const LIBRARIES = [
  ['outputs made at other targets', TRACKS.filter((track) => track !== missing), 'Output: -14.0 LUFS'],
  ['an output kept beside a source gone missing', TRACKS, `Source missing: ${missing.error}`],
  [
    'an output kept beside a source that cannot be read',
    TRACKS.map((track) => (track === missing ? { ...missing, error: 'Is a folder, not a file: /music/r.wav', errorKind: 'SourceUnreadable' } : track)),
    'Source unreadable: Is a folder, not a file: /music/r.wav',
  ],
];

for (const [what, tracks, badge] of LIBRARIES) {
  test(`at 1280 × 840 no text of the table header or rows is cut where its column has room: ${what}`, async ({ page }) => {
    await seedSession(page, tracks);
    await openApp(page);
    await page.locator('.track-row').nth(tracks.length - 1).waitFor();
    await page.getByLabel(badge).or(page.getByText(badge)).first().waitFor();
    await eventually(async () => assert.deepEqual(await clippedTexts(page), []));

    // With the inspector open beside the table, too.
    await page.locator('.track-row', { hasText: 'c.wav' }).click();
    await page.getByRole('complementary', { name: 'Track details inspector' }).waitFor();
    await eventually(async () => assert.deepEqual(await clippedTexts(page), []));
  });
}

/** The table's height, and the names of the rows a user sees: those whose middle shows the row itself. */
function seenRows(page) {
  return page.locator('.track-table-container').evaluate((container) => {
    const box = container.getBoundingClientRect();
    const seen = [];
    for (const row of container.querySelectorAll('tr.track-row')) {
      const r = row.getBoundingClientRect();
      const y = r.y + r.height / 2;
      if (y < box.top || y > box.bottom) continue;
      const hit = document.elementFromPoint(r.x + r.width / 2, y);
      if (hit !== null && row.contains(hit)) seen.push(row.querySelector('.track-title-text strong')?.textContent.trim() ?? '?');
    }
    return { height: Math.round(box.height), seen };
  });
}

const LONG_LIBRARY = Array.from({ length: 400 }, (_, index) => seededTrack(`long_${String(index).padStart(3, '0')}.wav`));

// library, the first rows a user must see at 1280 × 840
const SHOWN_LIBRARIES = [
  ['five tracks', TRACKS, ['a.mp3', 'b.flac', 'r.wav', 'c.wav', 'd.wav']],
  ['400 tracks', LONG_LIBRARY, LONG_LIBRARY.slice(0, 5).map((track) => track.source.fileName)],
];

for (const [what, tracks, first] of SHOWN_LIBRARIES) {
  test(`at 1280 × 840 the table takes its place and shows its first rows: ${what}`, async ({ page }) => {
    await seedSession(page, tracks);
    await openApp(page);
    await page.locator('.track-row').first().waitFor();
    await eventually(async () => {
      const { height, seen } = await seenRows(page);
      assert.ok(height >= 300, `the table is ${height} px tall`);
      assert.deepEqual(seen.slice(0, first.length), first);
    });
  });
}

test('the error tooltip stays inside the window, a long path included', async ({ page }) => {
  await seedSession(page, TRACKS);
  await openApp(page);
  const badge = page.getByRole('button', { name: `Error: ${LONG_ERROR}` });
  await badge.focus();
  const tooltip = page.getByRole('tooltip');
  await eventually(async () => {
    const box = await settled(tooltip);
    const width = page.viewportSize().width;
    assert.ok(box.x >= 0 && box.x + box.width <= width, `tooltip ${JSON.stringify(box)} leaves the window ${width} px wide`);
    const inner = await tooltip.evaluate((element) => [element.scrollWidth, element.clientWidth]);
    assert.ok(inner[0] <= inner[1] + 1, `tooltip text overflows its box: ${inner}`);
  });
});

test('a passing notice covers none of the library controls', async ({ page }) => {
  await seedSession(page, [seededTrack('e.wav', { dj: -12.01, stage: 'Failed', error: 'Unsupported audio format' })]);
  await openApp(page);
  await page.locator('.track-row').first().waitFor();
  // Nothing to process: the shortcut answers with a notice.
  await page.keyboard.press('Control+Enter');
  const toast = page.locator('.app-toast');
  await eventually(async () => assert.equal(await toast.innerText(), 'Failed tracks wait for Retry in Audit'));
  const toastBox = await settled(toast);
  const controls = page.locator('.control-bar button, .control-bar select, .control-bar input, .import-status button');
  const boxes = await controls.evaluateAll((elements) =>
    elements.map((element) => {
      const r = element.getBoundingClientRect();
      return { name: element.getAttribute('aria-label') || element.textContent.trim(), x: r.x, y: r.y, width: r.width, height: r.height };
    }),
  );
  assert.ok(boxes.length > 5);
  assert.deepEqual(boxes.filter((box) => overlaps(box, toastBox)).map((box) => box.name), []);
  const { width, height } = page.viewportSize();
  assert.ok(toastBox.x >= 0 && toastBox.y >= 0 && toastBox.x + toastBox.width <= width && toastBox.y + toastBox.height <= height);
});

// The library screen in a real browser, simulation mode: import, plans, batch, table and inspector.
import assert from 'node:assert/strict';
import { eventually, settled, test, watchForText } from './harness.mjs';
import { openApp, seedSession, seededTrack } from './sessions.mjs';

const RED = 'rgb(255, 106, 61)';
const AMBER = 'rgb(255, 184, 77)';

const SEEDED = [
  seededTrack('alpha.flac', { dj: -10 }),
  seededTrack('bravo.wav', { dj: -16, truePeak: 0.4 }),
  seededTrack('charlie.flac', { dj: -12 }),
  seededTrack('delta.mp3', { dj: null, stage: 'Failed', error: 'Media I/O error: unsupported codec' }),
  seededTrack('echo.wav', { dj: -8 }),
  seededTrack('foxtrot.m4a', { dj: -20 }),
];

const rowTitles = (page) => page.locator('.track-row strong').allInnerTexts();
const cellOf = (page, title, text) => page.locator('.track-row', { hasText: title }).getByText(text, { exact: true });
const colorOf = (locator) => locator.evaluate((el) => getComputedStyle(el).color);

test('fixtures: measured, planned, re-planned, processed and verified', async ({ page }) => {
  await openApp(page);
  // The stages pass quickly: the page itself notes that they showed.
  const measuring = await watchForText(page, 'Measuring');
  await page.getByRole('button', { name: 'Load test fixtures' }).click();
  await eventually(async () => assert.ok(await measuring(), 'no row showed Measuring'));
  await eventually(async () => assert.equal(await page.getByRole('img', { name: 'Ready', exact: true }).count(), 5));

  await eventually(async () => assert.deepEqual(await rowTitles(page), [
    'Sub Zero Pulse (140 BPM Dub)',
    'Neon Pressure (Extended Club Mix)',
    'Resonance Vector (Original Mix)',
    'Apex Velocity (Peak-Time Acid Edit)',
    'Vapour State (Deep Dusk Mix)',
  ]));
  const covers = page.locator('.track-row img[alt^="Cover art for"]');
  await eventually(async () =>
    assert.deepEqual(
      await covers.evaluateAll((images) => images.map((img) => [img.getAttribute('src'), img.complete && img.naturalWidth > 0])),
      [
        ['/covers/cover-sub-zero-pulse.jpg', true],
        ['/covers/cover-neon-pressure.jpg', true],
        ['/covers/cover-resonance-vector.jpg', true],
        ['/covers/cover-apex-velocity.jpg', true],
        ['/covers/cover-neon-pressure.jpg', true],
      ],
    ),
  );
  const first = 'Sub Zero Pulse';
  await cellOf(page, first, '-14.00 LUFS').waitFor();
  await eventually(async () => {
    assert.equal(await colorOf(cellOf(page, first, '+0.20 dBTP')), RED);
    assert.equal(await colorOf(cellOf(page, first, '-1.20 dB')), AMBER);
    assert.equal(
      await cellOf(page, first, '-3.2 dB').getAttribute('title'),
      'Capped by true-peak ceiling: 3.2 dB shortfall',
    );
  });

  // A preset re-plans: the ceiling still caps the gain, so the shortfall grows.
  await page.getByRole('button', { name: '-9.0', exact: true }).click();
  await eventually(async () => assert.equal(await page.getByText('-6.2 dB', { exact: true }).count(), 5));
  await page.getByRole('button', { name: '-12.0', exact: true }).click();
  await page.getByRole('button', { name: 'Match Target' }).click();
  await eventually(async () => assert.equal(await page.getByText('+2.00 dB', { exact: true }).count(), 5));
  await eventually(async () => assert.equal(await page.locator('.shortfall-chip').count(), 0));

  // Clearing every mark still processes every track.
  await page.getByRole('button', { name: 'Select all tracks' }).click();
  await eventually(async () => assert.equal(await page.locator('.track-row input[type=checkbox]:checked').count(), 0));
  const staging = await watchForText(page, 'Staging');
  await page.getByRole('button', { name: 'Process 5 tracks' }).click();
  await eventually(async () => assert.ok(await staging(), 'no row showed Staging'));
  await eventually(async () => assert.equal(await page.getByText('Verified', { exact: true }).count(), 5));

  // Outputs made at -12 LUFS while the target is now -14.
  await page.getByRole('button', { name: '-14.0', exact: true }).click();
  await eventually(async () => assert.equal(await page.getByText('Output: -12.0 LUFS', { exact: true }).count(), 5));
  await eventually(async () => assert.equal(await colorOf(page.getByText('Output: -12.0 LUFS').first()), AMBER));

  // The inspector opens from a row, takes focus, closes on Escape and gives the focus back.
  const row = page.locator('.track-row').nth(1);
  await row.focus();
  await page.keyboard.press('Enter');
  const inspector = page.getByRole('complementary', { name: 'Track details inspector' });
  await inspector.waitFor();
  await eventually(async () =>
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close Inspector'),
  );
  await inspector.getByText(/Target Compliant|Loudness Deviation|Headroom Shortfall/).waitFor();
  await inspector.getByText(/Ceiling Preserved|Ceiling Exceeded/).waitFor();
  await page.keyboard.press('Escape');
  await inspector.waitFor({ state: 'detached' });
  await eventually(async () =>
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-rowindex')), '3'),
  );
});

test('search, status filters, sorting, Shift-range and the error tooltip', async ({ page }) => {
  await seedSession(page, SEEDED);
  await openApp(page);
  await page.locator('.track-row').first().waitFor();
  const count = page.locator('.track-count-pill');

  await page.getByRole('searchbox', { name: 'Filter library tracks' }).fill('  FLAC ');
  await eventually(async () => assert.equal(await count.innerText(), '2/6'));
  await page.getByRole('searchbox', { name: 'Filter library tracks' }).fill('');
  await page.getByRole('button', { name: 'Warnings', exact: true }).click();
  await eventually(async () => assert.deepEqual(await rowTitles(page), ['bravo.wav']));
  await page.getByRole('button', { name: 'Failed', exact: true }).click();
  await eventually(async () => assert.deepEqual(await rowTitles(page), ['delta.mp3']));
  await page.getByRole('button', { name: 'All', exact: true }).click();
  await eventually(async () => assert.equal((await rowTitles(page)).length, 6));

  await page.getByRole('combobox', { name: 'Sort tracks by' }).selectOption('djLufs');
  await eventually(async () =>
    assert.deepEqual(await rowTitles(page), ['delta.mp3', 'foxtrot.m4a', 'bravo.wav', 'charlie.flac', 'alpha.flac', 'echo.wav']),
  );
  await page.getByRole('button', { name: 'Sort ascending' }).click();
  await eventually(async () =>
    assert.deepEqual(await rowTitles(page), ['echo.wav', 'alpha.flac', 'charlie.flac', 'bravo.wav', 'foxtrot.m4a', 'delta.mp3']),
  );

  // Shift-range over the shown (sorted) rows: rows 2 to 5.
  const boxes = page.locator('.track-row input[type=checkbox]');
  await boxes.nth(1).click();
  await eventually(async () => assert.equal(await boxes.nth(1).isChecked(), true));
  await boxes.nth(4).click({ modifiers: ['Shift'] });
  await eventually(async () =>
    assert.deepEqual(await boxes.evaluateAll((all) => all.map((box) => box.checked)), [false, true, true, true, true, false]),
  );

  // The failed track's error tooltip opens on keyboard focus and sits left of its badge.
  const badge = page.getByRole('button', { name: 'Error: Media I/O error: unsupported codec' });
  await badge.focus();
  const tooltip = page.getByRole('tooltip');
  await eventually(async () => {
    assert.equal(await tooltip.innerText(), 'Media I/O error: unsupported codec');
    const [badgeBox, tipBox] = [await settled(badge), await settled(tooltip)];
    assert.ok(Math.abs(tipBox.x + tipBox.width - (badgeBox.x - 8)) < 1, 'the tooltip ends 8 px left of the badge');
  });
  await page.keyboard.press('Escape');
  await eventually(async () => assert.equal(await tooltip.count(), 0));
});

test('simple mode and narrow containers hide the right columns', async ({ page }) => {
  await seedSession(page, SEEDED);
  await openApp(page);
  await page.locator('.track-row').first().waitFor();
  const headers = () =>
    page.locator('.track-table thead th').evaluateAll((cells) =>
      cells.filter((cell) => getComputedStyle(cell).display !== 'none').map((cell) => cell.innerText.trim()),
    );
  const right = ['SOURCE TRUE PEAK', 'GAIN PLAN', 'STATUS'];
  // A container under 1100 px drops the secondary figures first.
  await eventually(async () => assert.deepEqual(await headers(), ['', 'TRACK / ARTIST', 'FORMAT', 'SOURCE DJ LUFS', ...right]));
  await page.setViewportSize({ width: 1600, height: 900 });
  await eventually(async () => assert.equal((await headers()).length, 10));
  await page.getByRole('button', { name: 'Simple' }).click();
  await eventually(async () => assert.deepEqual(await headers(), ['', 'TRACK / ARTIST', 'SOURCE DJ LUFS', 'STATUS']));
  await page.getByRole('button', { name: 'Advanced' }).click();
  await eventually(async () => assert.equal((await headers()).length, 10));

  // The inspector narrows the table's container below 720 px.
  await page.setViewportSize({ width: 1100, height: 840 });
  await page.locator('.track-row').first().click();
  const inspector = page.getByRole('complementary', { name: 'Track details inspector' });
  await inspector.waitFor();
  await eventually(async () => {
    await settled(inspector);
    const width = await page.locator('.track-table-container').evaluate((el) => el.clientWidth);
    assert.ok(width <= 720, `container is ${width} px wide`);
    assert.deepEqual(await headers(), ['', 'TRACK / ARTIST', 'SOURCE DJ LUFS', 'STATUS']);
  });
});

test('a page drop imports every dropped name', async ({ page }) => {
  await openApp(page);
  await page.locator('.drop-zone').evaluate((zone) => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'a.wav'));
    data.items.add(new File(['x'], 'notes.txt'));
    zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
    zone.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  await eventually(async () => assert.deepEqual(await rowTitles(page), ['a', 'notes']));
  await eventually(async () =>
    assert.deepEqual(
      await page.locator('.track-row .cell-select input').evaluateAll((all) => all.map((box) => box.getAttribute('aria-label'))),
      ['Select a.wav', 'Select notes.txt'],
    ),
  );
});

test('a destination set through the prompt survives a reload', async ({ page }) => {
  await openApp(page);
  await page.locator('.destination-path').click();
  await page.getByRole('textbox', { name: 'Directory path' }).fill('  /srv/dj/out  ');
  await page.getByRole('button', { name: 'Save Path' }).click();
  await page.getByRole('button', { name: 'Destination folder: /srv/dj/out. Change folder' }).waitFor();
  await page.reload();
  await page.getByRole('button', { name: 'Destination folder: /srv/dj/out. Change folder' }).waitFor();
});

test('a long library renders the rows near the view; arrow keys bring the next row in', async ({ page }) => {
  const many = Array.from({ length: 300 }, (_, i) => seededTrack(`t${String(i).padStart(3, '0')}.wav`, { dj: -20 + (i % 10) }));
  await seedSession(page, many);
  await openApp(page);
  const rows = page.locator('.track-row');
  await rows.first().waitFor();
  await eventually(async () => assert.equal(await page.locator('.track-table').getAttribute('aria-rowcount'), '301'));
  assert.ok((await rows.count()) < 100, `${await rows.count()} rows rendered`);

  // With the inspector open (it takes the focus when it opens), arrows walk the rows.
  await rows.first().click();
  await page.getByRole('complementary', { name: 'Track details inspector' }).waitFor();
  await rows.first().focus();
  for (let i = 0; i < 60; i += 1) await page.keyboard.press('ArrowDown');
  const focused = page.locator('.track-row:focus');
  await eventually(async () => {
    assert.equal(await focused.getAttribute('aria-rowindex', { timeout: 1000 }), '62');
    assert.equal(await focused.getAttribute('data-track-id', { timeout: 1000 }), '/music/t060.wav');
    const [rowBox, areaBox] = [await settled(focused), await settled(page.locator('.track-table-container'))];
    assert.ok(rowBox.y >= areaBox.y && rowBox.y + rowBox.height <= areaBox.y + areaBox.height, 'the focused row is in view');
    assert.equal(await page.locator('.track-details-sidebar strong').first().innerText(), 't060.wav');
  });

  // Scrolling to the end shows the last rows.
  await page.locator('.track-table-container').evaluate((el) => {
    el.scrollTop = el.scrollHeight;
  });
  await page.locator('.track-row[data-track-id="/music/t299.wav"]').waitFor();
});

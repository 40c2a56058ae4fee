// The guide's "Read Guide" links in a real browser: each opens its chapter of this guide in
// the same window; nothing leaves the application.
import assert from 'node:assert/strict';
import { eventually, test } from './harness.mjs';
import { openApp } from './sessions.mjs';

const CHAPTERS = ['ch-ceilings', 'ch-ceilings', 'ch-waveform'];

test('the "Read Guide" links open the matching chapter of the guide in this window', async ({ page, context }) => {
  await openApp(page);
  await page.getByRole('button', { name: 'User Guide Documentation' }).click();
  const links = page.getByRole('link', { name: 'Read Guide' });
  await links.first().waitFor();
  assert.deepEqual(
    await links.evaluateAll((anchors) => anchors.map((a) => ({ href: a.getAttribute('href'), target: a.target }))),
    CHAPTERS.map((id) => ({ href: `#${id}`, target: '' })),
  );
  const address = page.url();

  for (const [index, id] of CHAPTERS.entries()) {
    await links.nth(index).click();
    await eventually(async () => {
      const place = await page.evaluate((chapterId) => {
        const scroller = document.querySelector('.guide-view');
        const offset = document.getElementById(chapterId).getBoundingClientRect().top - scroller.getBoundingClientRect().top;
        const atEnd = Math.ceil(scroller.scrollTop + scroller.clientHeight) >= scroller.scrollHeight;
        return { offset, atEnd };
      }, id);
      assert.ok(Math.abs(place.offset - 16) <= 2 || (place.atEnd && place.offset >= 0), `${id}: ${JSON.stringify(place)}`);
    });
  }
  assert.equal(page.url(), address);
  assert.equal(context.pages().length, 1);
}, { reducedMotion: 'reduce' });

// The audit screen, the settings dialog and the music explorer in a real browser, simulation mode.
import assert from 'node:assert/strict';
import { eventually, test } from './harness.mjs';
import { seededTrack } from './sessions.mjs';

const CSV_HEADER =
  'FileName,SourcePath,Stage,Method,SourceFingerprint,OutputFingerprint,OutputIntegratedLUFS,' +
  'OutputRepresentativeLUFS,OutputTruePeakDBTP,TargetDiffDB,Decodable,FrameCountMatch,' +
  'MetadataPreservation,TimingAlignment,TruePeakCompliant,Status,Details';

/** A saved track in `stage`, measured at −16 LUFS with a −2.5 dBTP true peak. */
function auditTrack(name, stage, error = null) {
  return seededTrack(name, { stage, dj: -16, truePeak: -2.5, error });
}

/** A saved session restored at the first load of the test's page (not at reloads). */
function seed(page, values) {
  return page.addInitScript((entries) => {
    if (!sessionStorage.getItem('seeded')) {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      sessionStorage.setItem('seeded', '1');
    }
  }, values);
}

async function openApp(page) {
  await page.goto('/?demo&hide_banner');
  await page.getByRole('banner').waitFor();
}

async function download(page, button) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: button }).click()]);
  const chunks = [];
  for await (const chunk of await file.createReadStream()) chunks.push(chunk);
  return { name: file.suggestedFilename(), text: Buffer.concat(chunks).toString('utf8') };
}

test('audit: reports download with their names and content; retry all re-queues cancelled tracks', async ({ page }) => {
  const tracks = [
    auditTrack('one.wav', 'Cancelled', 'Analysis cancelled'),
    auditTrack('=two, live.wav', 'Cancelled'),
    auditTrack('three.wav', 'Ready'),
  ];
  await seed(page, { corvantis_saved_session_tracks: JSON.stringify(tracks) });
  await openApp(page);
  await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Audit' }).click();
  await page.getByRole('heading', { name: 'Library Verification & Audit Reports' }).waitFor();

  const before = Date.now();
  const csv = await download(page, 'Export CSV');
  assert.match(csv.name, /^corvantis_audit_report_\d+\.csv$/);
  const stamp = Number(csv.name.match(/\d+/)[0]);
  assert.ok(stamp >= before && stamp <= Date.now(), `time stamp ${stamp}`);
  const lines = csv.text.split('\n');
  assert.equal(lines[0], CSV_HEADER);
  assert.equal(lines.length, 5);
  // A cancelled track is planned at the current settings too: its method is what Retry would do.
  assert.ok(lines[2].startsWith(`"'=two, live.wav","/music/=two, live.wav",Cancelled,PcmRewrite,`), lines[2]);

  const json = await download(page, 'Export JSON Audit');
  assert.match(json.name, /^corvantis_audit_report_\d+\.json$/);
  const report = JSON.parse(json.text);
  assert.deepEqual(
    report.map((entry) => [entry.fileName, entry.stage, entry.error]),
    [
      ['one.wav', 'Cancelled', 'Analysis cancelled'],
      ['=two, live.wav', 'Cancelled', null],
      ['three.wav', 'Ready', null],
    ],
  );

  await page.getByRole('button', { name: 'Retry All Failed (2)' }).click();
  await eventually(async () =>
    assert.equal(await page.getByRole('status').innerText(), 'Re-queued 2 track(s) for processing'),
  );
  await eventually(async () =>
    assert.equal(await page.getByRole('button', { name: /^Retry All Failed/ }).count(), 0),
  );
});

test('settings: the worker count survives a reload', async ({ page }) => {
  await openApp(page);
  const settings = page.getByRole('button', { name: 'Settings' });
  await settings.click();
  const dialog = page.getByRole('dialog', { name: 'Application Settings' });
  await dialog.getByText('4 tasks').waitFor();
  await dialog.getByRole('slider', { name: 'Worker concurrency slider' }).fill('2');
  await dialog.getByText('2 tasks').waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await eventually(async () => assert.equal(await settings.evaluate((element) => element === document.activeElement), true));
  await page.reload();
  await page.getByRole('banner').waitFor();
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('dialog', { name: 'Application Settings' }).getByText('2 tasks').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('corvantis_worker_count')), '2');
});

test('explorer: a root added through the prompt shows in the sidebar and the rail', async ({ page }) => {
  await openApp(page);
  const explorer = page.getByRole('complementary', { name: 'Root Music Explorer' });
  await explorer.getByText('No Root Folders Yet').waitFor();
  await explorer.getByRole('button', { name: 'Add Music Root Folder' }).click();
  const prompt = page.getByRole('dialog', { name: 'Add Saved Music Root' });
  const input = prompt.getByLabel('Directory path');
  await eventually(async () => assert.equal(await input.inputValue(), '~/Music'));
  await input.fill('/srv/crates/House Sets/');
  await prompt.getByRole('button', { name: 'Save Path' }).click();
  await explorer.getByRole('button', { name: 'Load tracks from House Sets' }).waitFor();
  await explorer.getByText('SAVED MUSIC ROOTS (1)').waitFor();
  await eventually(async () => assert.match(await explorer.locator('.root-item').first().getAttribute('class'), /is-selected/));
  await explorer.getByRole('button', { name: 'Collapse Sidebar' }).click();
  const rail = page.getByRole('navigation', { name: 'Root Explorer Rail' });
  const folder = rail.getByRole('button', { name: 'Load tracks from House Sets' });
  assert.equal(await folder.getAttribute('title'), '/srv/crates/House Sets/');
  await eventually(async () =>
    assert.deepEqual(
      JSON.parse(await page.evaluate(() => localStorage.getItem('corvantis_root_music_folders'))),
      ['/srv/crates/House Sets/'],
    ),
  );
});

// Saved sessions for the browser tests: small tracks the simulation restores at start.

/** Stores `tracks` as the saved session before the page's first load (not on reloads). */
export function seedSession(page, tracks) {
  return page.addInitScript((list) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('corvantis_saved_session_tracks', JSON.stringify(list));
      sessionStorage.setItem('seeded', '1');
    }
  }, tracks);
}

/** A track of the saved session: measured (unless `dj` is null) and in the given stage, with a reason of `kind`. */
export function seededTrack(name, { stage = 'Ready', dj = -14, truePeak = -1, title = null, error = null, kind = 'Other' } = {}) {
  const container = name.split('.').pop();
  return {
    id: `/music/${name}`,
    source: {
      id: `file_${name}`,
      path: `/music/${name}`,
      fileName: name,
      fileSizeBytes: 1000,
      modifiedTimestampUtc: 1,
      fingerprint: 'f'.repeat(64),
      container,
      codec: container,
      durationSeconds: 200,
      sampleRate: 44100,
      channels: 2,
      metadataSummary: { title, artist: null, hasCoverArt: false, hasExistingReplayGain: false },
    },
    analysis:
      dj === null
        ? null
        : {
            schemaVersion: '1.0.0',
            algorithmId: 'itu-r-bs1770-4-dj-v1',
            sourceFingerprint: 'f'.repeat(64),
            analyzedTimestampUtc: 1,
            integratedLufs: dj - 1,
            shortTermMaxLufs: dj + 2,
            shortTermPercentileLufs: dj,
            representativeDjLufs: dj,
            samplePeakDbfs: truePeak - 0.3,
            truePeakDbtp: truePeak,
            isSilentOrInsufficient: false,
            warnings: [],
            analyzerVersion: '1.4.1',
          },
    stage,
    error,
    errorKind: error === null ? null : kind,
    selected: false,
  };
}

/** Opens the page and waits for its header. */
export async function openApp(page, path = '/?hide_banner') {
  await page.goto(path);
  await page.getByRole('banner').waitFor();
}

import type { TrackItem } from './trackItem';
import { plan } from '../test/libraryRecords';
import { analysis, track } from '../test/records';
import { errorTooltipPlacement, matchesFilter, rangeIds, shownTracks, type TrackViewOptions } from './trackView';


const VIEW: TrackViewOptions = { search: '', filter: 'all', sortKey: 'default', ascending: true };
const ids = (tracks: TrackItem[]) => tracks.map((t) => t.id);

describe('search', () => {
  const tracks = [track('/m/a.flac'), track('/m/b.wav', { source: { ...track('/m/b.wav').source, metadataSummary: { title: 'Night Drive', artist: 'Kova', hasCoverArt: false, hasExistingReplayGain: false } } })];

  it.each([
    // search, shown ids
    ['flac', ['/m/a.flac']],
    ['  KOVA ', ['/m/b.wav']],
    ['night', ['/m/b.wav']],
    ['   ', ['/m/a.flac', '/m/b.wav']],
    ['zzz', []],
  ])('%j shows %j', (search, expected) => {
    expect(ids(shownTracks(tracks, { ...VIEW, search }))).toEqual(expected);
  });
});

describe('status filters', () => {
  it.each([
    // case, track, filter, passes
    ['shortfall exactly 0.05', track('a', { plan: plan({ shortfallDb: 0.05 }) }), 'shortfall', false],
    ['shortfall 0.06', track('a', { plan: plan({ shortfallDb: 0.06 }) }), 'shortfall', true],
    ['shortfall without a plan', track('a'), 'shortfall', false],
    ['ready track at +0.3 dBTP', track('a', { analysis: analysis({ truePeakDbtp: 0.3 }) }), 'warnings', true],
    ['no analysis', track('a'), 'warnings', false],
    ['completed with warnings', track('a', { stage: 'CompletedWithWarnings' }), 'warnings', true],
    ['cancelled', track('a', { stage: 'Cancelled' }), 'failed', true],
    ['failed', track('a', { stage: 'Failed' }), 'failed', true],
    ['queued is not ready', track('a', { stage: 'Queued' }), 'ready', false],
  ] as const)('%s', (_case, item, filter, passes) => {
    expect(matchesFilter(item, filter)).toBe(passes);
  });
});

describe('sorts', () => {
  const dj = (id: string, value: number | null) => track(id, { analysis: value === null ? undefined : analysis({ representativeDjLufs: value }) });
  const tracks = [dj('a', -10), dj('none1', null), dj('b', -12), dj('c', -10), dj('none2', null)];

  it('puts missing figures first ascending and last descending, ties in import order both ways', () => {
    expect(ids(shownTracks(tracks, { ...VIEW, sortKey: 'djLufs', ascending: true }))).toEqual(['none1', 'none2', 'b', 'a', 'c']);
    expect(ids(shownTracks(tracks, { ...VIEW, sortKey: 'djLufs', ascending: false }))).toEqual(['a', 'c', 'b', 'none1', 'none2']);
  });

  it('orders stages by collation', () => {
    const stages = ['Ready', 'Queued', 'Processing', 'Failed', 'CompletedWithWarnings', 'Completed', 'Cancelled', 'Analyzing'] as const;
    const list = stages.map((stage) => track(stage, { stage }));
    expect(ids(shownTracks(list, { ...VIEW, sortKey: 'status' }))).toEqual([...stages].reverse());
  });

  it('sorts names case-insensitively, falling back to the file name', () => {
    const list = [track('/m/beta.wav'), track('/m/Alpha.wav'), track('/m/gamma.wav')];
    expect(ids(shownTracks(list, { ...VIEW, sortKey: 'name' }))).toEqual(['/m/Alpha.wav', '/m/beta.wav', '/m/gamma.wav']);
  });

  it('keeps import order for the default key and does not reorder the input', () => {
    const copy = [...tracks];
    expect(ids(shownTracks(tracks, { ...VIEW, ascending: false }))).toEqual(ids(copy));
    shownTracks(tracks, { ...VIEW, sortKey: 'djLufs' });
    expect(tracks).toEqual(copy);
  });
});

describe('range of a Shift-click', () => {
  const shown = ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => track(id));
  it.each([
    // anchor, clicked, ids
    [1, 4, ['b', 'c', 'd', 'e']],
    [4, 1, ['b', 'c', 'd', 'e']],
    [2, 2, ['c']],
    [null, 3, null],
  ])('anchor %j, row %j', (anchor, index, expected) => {
    expect(rangeIds(shown, anchor, index)).toEqual(expected);
  });
});

describe('error tooltip placement', () => {
  it.each([
    // box, viewport, placement
    [{ top: 690, left: 900 }, { width: 1000, height: 700 }, { top: 636, right: 108 }],
    [{ top: 2, left: 1200 }, { width: 1000, height: 700 }, { top: 8, right: 8 }],
    [{ top: 100, left: 300 }, undefined, { top: 96, right: 988 }],
  ])('%j in %j', (box, viewport, expected) => {
    expect(errorTooltipPlacement(box, viewport)).toEqual(expected);
  });
});

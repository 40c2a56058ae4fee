import { describe, expect, it } from 'vitest';
import { IDLE_IMPORT_STATE, type ImportState } from './importQueue';
import {
  importAnnouncement,
  importDetail,
  importFileLine,
  importLabel,
  importPercent,
  importSummary,
  isImportWarning,
} from './importStatus';

const state = (change: Partial<ImportState>): ImportState => ({ ...IDLE_IMPORT_STATE, ...change });

describe('import status texts', () => {
  it.each([
    {
      state: state({}),
      label: 'Ready', detail: '', summary: 'Last batch: 7 tracks', percent: null, announcement: 'Ready', warning: false,
    },
    {
      state: state({ phase: 'scanning', busy: true }),
      label: 'Scanning folders…', detail: '', summary: '', percent: null, announcement: 'Scanning folders…', warning: false,
    },
    {
      state: state({ phase: 'reading', busy: true, completed: 2, total: 3 }),
      label: 'Reading tracks', detail: '2 / 3', summary: '2 / 3', percent: 66, announcement: 'Reading tracks · 60%', warning: false,
    },
    {
      state: state({ phase: 'analyzing', busy: true, completed: 0, total: 0 }),
      label: 'Analyzing tracks', detail: '', summary: '', percent: null, announcement: 'Analyzing tracks', warning: false,
    },
    {
      state: state({ phase: 'analyzing', busy: true, completed: 1, total: 3, failed: 1 }),
      label: 'Analyzing tracks', detail: '1 / 3', summary: '1 / 3', percent: 33, announcement: 'Analyzing tracks · 30%', warning: true,
    },
    {
      state: state({ phase: 'complete', ready: 2, completed: 2, total: 2 }),
      label: 'Import complete', detail: '2 ready', summary: '2 ready', percent: 100, announcement: 'Import complete · 2 ready', warning: false,
    },
    {
      state: state({ phase: 'complete', ready: 1, failed: 1, skipped: 3, error: 'disk gone' }),
      label: 'Import complete', detail: '1 ready · 1 failed · 3 skipped', summary: '1 ready · 1 failed · 3 skipped', percent: 100,
      announcement: 'Import complete · 1 ready · 1 failed · 3 skipped · Previous import failed: disk gone', warning: true,
    },
    {
      state: state({ phase: 'complete', skipped: 4 }),
      label: 'No new tracks', detail: '0 ready · 4 skipped', summary: '0 ready · 4 skipped', percent: 100,
      announcement: 'No new tracks · 0 ready · 4 skipped', warning: false,
    },
    {
      state: state({ phase: 'complete', empty: true }),
      label: 'No supported audio files found', detail: '0 ready', summary: '0 ready', percent: 100,
      announcement: 'No supported audio files found · 0 ready', warning: false,
    },
    {
      state: state({ phase: 'failed', error: 'Path not found', completed: 1, total: 4 }),
      label: 'Import failed', detail: '1 / 4', summary: 'Path not found', percent: null,
      announcement: 'Import failed · Path not found', warning: true,
    },
  ])('$label for $state.phase', ({ state: s, label, detail, summary, percent, announcement, warning }) => {
    expect(importLabel(s)).toBe(label);
    expect(importDetail(s)).toBe(detail);
    expect(importSummary(s, 7)).toBe(summary);
    expect(importPercent(s)).toBe(percent);
    expect(importAnnouncement(s)).toBe(announcement);
    expect(isImportWarning(s)).toBe(warning);
  });

  it('keeps the percent at most 100 and rounds it down', () => {
    expect(importPercent(state({ phase: 'reading', completed: 999, total: 1000 }))).toBe(99);
    expect(importPercent(state({ phase: 'analyzing', completed: 5, total: 4 }))).toBe(100);
  });

  it.each([
    // what runs, state, line shown
    { what: 'nothing yet', state: state({}), line: 'Could not select files: denied' },
    { what: 'a finished import', state: state({ phase: 'complete', ready: 2 }), line: 'Could not select files: denied' },
    { what: 'a failed import', state: state({ phase: 'failed', error: 'boom' }), line: 'Could not select files: denied' },
    { what: 'a finished import after a failed one', state: state({ phase: 'complete', error: 'boom' }), line: 'Could not select files: denied' },
    { what: 'an import reading a file', state: state({ phase: 'reading', busy: true, currentFile: 'a.wav' }), line: 'a.wav' },
    { what: 'an import after a failed one', state: state({ phase: 'scanning', busy: true, error: 'boom' }), line: 'Previous import failed' },
    { what: 'an import scanning', state: state({ phase: 'scanning', busy: true }), line: '' },
  ])('shows "$line" as the file line with $what', ({ state: current, line }) => {
    expect(importFileLine(current, 'Could not select files: denied')).toBe(line);
  });
});

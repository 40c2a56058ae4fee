// "Reload the interface" after a fault while drawing, through the page's own entry (main.tsx)
// in the desktop shell: the library comes back with the last change made before the fault,
// also when a save of an older list was still on its way then.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../test/fakeShell');
  return installFakeShell();
});
vi.mock('./slots', async (importOriginal) =>
  (await import('../test/faultyTable')).withFaultyTable(await importOriginal<typeof import('./slots')>()),
);

import { DRAG_DROP_EVENT } from '../bridge/shell/protocol';
import type { ProcessingPlan, SourceFile } from '../bridge/types';
import { drawing } from '../test/faultyTable';
import { deferred, type Deferred } from '../test/deferred';
import { analysis, sourceFile, track } from '../test/records';
import type { TrackItem } from '../model/trackItem';

// The stored rows: a save replaces them when it is answered, as the back end's does.
let rows: TrackItem[] = [track('/a.wav'), track('/b.wav')];
let holdSaves = true;
const heldSaves: Array<Deferred<null>> = [];

fake.handlers = {
  get_default_output_dir: () => '/out',
  check_encoder_availability: () => ({ ffmpegAvailable: true, ffmpegPath: null, nativeFormats: [], ffmpegFormats: [] }),
  get_saved_library_session: () => structuredClone(rows),
  save_library_session: async (args) => {
    if (holdSaves) {
      const answer = deferred<null>();
      heldSaves.push(answer);
      await answer.promise;
    }
    rows = structuredClone(args.tracks as TrackItem[]);
    return null;
  },
  discover_files_stream: (args) => ({ succeeded: (args.paths as string[]).map((path) => sourceFile(path)), failures: [] }),
  analyze_track: () => analysis(),
  generate_processing_plan: (args) =>
    ({ targetLufs: args.targetLufs, destinationPath: `/out/${(args.sourceFile as SourceFile).fileName}` }) as ProcessingPlan,
};

const savedLists = () => fake.callsOf('save_library_session').map((args) => (args.tracks as TrackItem[]).map((t) => t.id).join(' '));
const shown = () => screen.getByRole('list', { name: 'Tracks' }).textContent;

describe('reloading the interface after a fault while drawing', () => {
  it('brings the library back with the change made while an older save was on its way', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    document.body.innerHTML = '<div id="root"></div>';
    await act(async () => {
      await import('../main');
    });
    await waitFor(() => expect(shown()).toContain('/b.wav'));
    // The restored list is saved again; its save stays on its way.
    await waitFor(() => expect(heldSaves).toHaveLength(1));
    await waitFor(() => expect(fake.listeners.some((l) => l.event === DRAG_DROP_EVENT)).toBe(true));

    drawing.fail = true;
    act(() => fake.emit(DRAG_DROP_EVENT, { paths: ['/c.wav'] }));
    await screen.findByText('Corvantis ran into a problem');
    drawing.fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Reload the interface' }));
    holdSaves = false;
    await act(async () => heldSaves.forEach((save) => save.resolve(null)));

    await waitFor(() => expect(shown()).toMatch(/^\/a\.wav .*\/b\.wav .*\/c\.wav /));
    await waitFor(() => expect(rows.map((t) => t.id)).toEqual(['/a.wav', '/b.wav', '/c.wav']));
    // The window closes: its last save stores the library as the page shows it, and no save
    // since the first took the library back.
    await act(async () => {
      await fake.closingTask!();
    });
    expect(rows.map((t) => t.id)).toEqual(['/a.wav', '/b.wav', '/c.wav']);
    expect(savedLists().slice(1).filter((ids) => ids !== '/a.wav /b.wav /c.wav')).toEqual([]);
  });
});

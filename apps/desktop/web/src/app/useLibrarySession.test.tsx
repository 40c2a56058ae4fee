import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { STORAGE_KEYS } from '../bridge/storage';
import { track } from '../test/records';
import { createLibrarySession } from '../model/session/librarySession';
import { pageLibraryServices } from './pageSession';
import { useLibrarySession } from './useLibrarySession';
import type { LibrarySession } from '../model/session/librarySession';

function Harness({ session }: { session: LibrarySession }) {
  const [, library] = useLibrarySession(session);
  return (
    <>
      <button type="button" onClick={() => session.toggleOne('/c.wav')}>
        Toggle c
      </button>
      <output aria-label="Shown">
        {library.tracks.map((t) => `${t.id}${t.selected ? '+' : ''}`).join(' ')}
      </output>
    </>
  );
}

const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
const previousActEnvironment = actEnvironment.IS_REACT_ACT_ENVIRONMENT;
afterEach(() => {
  actEnvironment.IS_REACT_ACT_ENVIRONMENT = previousActEnvironment;
});

describe('the library list', () => {
  it('keeps a change that arrived before a click rendered, when the next change comes after that render', async () => {
    window.localStorage.setItem(
      STORAGE_KEYS.savedSessionTracks,
      JSON.stringify([track('/a.wav'), track('/b.wav'), track('/c.wav')]),
    );
    const session = createLibrarySession(pageLibraryServices());
    session.start();
    render(<Harness session={session} />);
    await waitFor(() => expect(screen.getByLabelText('Shown')).toHaveTextContent('/a.wav /b.wav /c.wav'));
    // Outside act, as answers and clicks arrive in the page: the click renders at once,
    // ahead of the pending list update.
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
    session.toggleOne('/a.wav');
    screen.getByRole('button', { name: 'Toggle c' }).click();
    await Promise.resolve();
    session.toggleOne('/b.wav');

    await waitFor(() => expect(screen.getByLabelText('Shown')).toHaveTextContent('/a.wav+ /b.wav+ /c.wav+'));
    expect(session.getState().tracks.map((t) => t.selected)).toEqual([true, true, true]);
    session.dispose();
  });
});

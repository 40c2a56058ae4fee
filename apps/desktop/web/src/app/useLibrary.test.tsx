import { render, screen, waitFor } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { track } from '../test/records';
import { useLibrary } from './useLibrary';

type Library = ReturnType<typeof useLibrary>;

function Harness({ expose }: { expose: (library: Library) => void }) {
  const mountedRef = useRef(true);
  const processingRef = useRef(false);
  const library = useLibrary({
    mountedRef,
    processingRef,
    isBatchActive: () => false,
    setRecentActivity: () => undefined,
    cancelImportQueue: () => undefined,
  });
  expose(library);
  return (
    <>
      <button type="button" onClick={() => library.selectTrack('/a.wav')}>
        Inspect
      </button>
      <output aria-label="Shown">{library.tracks.map((t) => t.id).join(' ')}</output>
    </>
  );
}

const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
const previousActEnvironment = actEnvironment.IS_REACT_ACT_ENVIRONMENT;
afterEach(() => {
  actEnvironment.IS_REACT_ACT_ENVIRONMENT = previousActEnvironment;
});

describe('the library list', () => {
  it('keeps an answer that arrived before a click rendered, when the next answer comes after that render', async () => {
    let library!: Library;
    render(<Harness expose={(value) => (library = value)} />);
    // Outside act, as answers and clicks arrive in the page: the click renders at once,
    // ahead of the pending list update.
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
    library.updateTracks((list) => [...list, track('/a.wav')]);
    screen.getByRole('button', { name: 'Inspect' }).click();
    await Promise.resolve();
    library.updateTracks((list) => [...list, track('/b.wav')]);

    await waitFor(() => expect(screen.getByLabelText('Shown')).toHaveTextContent('/a.wav /b.wav'));
    expect(library.getTracks().map((t) => t.id)).toEqual(['/a.wav', '/b.wav']);
  });
});

import { act, fireEvent, render, screen } from '@testing-library/react';
import type { SourceFile } from '../../bridge/types';
import { ArtworkLoader } from '../../model/artwork/loader';
import { sourceFile } from '../../test/records';
import { ArtworkSourceContext } from './artworkContext';
import { TrackArtwork } from './TrackArtwork';

function renderArtwork(source: SourceFile, load: (path: string) => Promise<string | null>, simulation = false) {
  const loader = new ArtworkLoader(load);
  return render(
    <ArtworkSourceContext.Provider value={{ loader, simulation }}>
      <TrackArtwork source={source} />
    </ArtworkSourceContext.Provider>,
  );
}

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

describe('TrackArtwork', () => {
  it('never asks for a file of size 0 and draws the placeholder', () => {
    const load = vi.fn(async () => PNG);
    renderArtwork({ ...sourceFile('/m/deep_house-anthem.mp3'), fileSizeBytes: 0 }, load);
    expect(load).not.toHaveBeenCalled();
    expect(screen.getByRole('img', { name: 'Artwork placeholder for deep_house-anthem.mp3' })).toHaveTextContent('DH');
    expect(screen.getByText('No embedded cover available')).toBeInTheDocument();
  });

  it('shows a loaded cover', async () => {
    renderArtwork(sourceFile('/m/a.mp3'), async () => PNG);
    expect(await screen.findByRole('img', { name: 'Cover art for a.mp3' })).toHaveAttribute('src', PNG);
  });

  it('offers a retry after an unsupported answer and asks again on it', async () => {
    const load = vi.fn().mockResolvedValueOnce('data:image/gif;base64,R0lG').mockResolvedValueOnce(PNG);
    renderArtwork(sourceFile('/m/a.mp3'), load);
    const retry = await screen.findByRole('button', { name: 'Retry artwork for a.mp3' });
    expect(screen.getByText('Artwork could not load')).toBeInTheDocument();
    await act(async () => fireEvent.click(retry));
    expect(await screen.findByRole('img', { name: 'Cover art for a.mp3' })).toBeInTheDocument();
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('shows the demo cover in the simulation without asking the back end', () => {
    const load = vi.fn(async () => PNG);
    renderArtwork(sourceFile('tests/fixtures/dynamic_dance_model.wav'), load, true);
    expect(screen.getByRole('img', { name: 'Cover art for dynamic_dance_model.wav' })).toHaveAttribute(
      'src',
      '/covers/cover-neon-pressure.jpg',
    );
    expect(load).not.toHaveBeenCalled();
  });
});

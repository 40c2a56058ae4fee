import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

const fake = await vi.hoisted(async () => {
  const { installFakeShell } = await import('../../test/fakeShell');
  return installFakeShell();
});

import { sourceFile } from '../../test/records';
import { TrackArtwork } from './TrackArtwork';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

describe('TrackArtwork in the desktop shell', () => {
  it('asks the back end by path once for two boxes of the same track, and shows the cover', async () => {
    fake.handlers.get_track_artwork = () => PNG;
    const source = { ...sourceFile('/music/Set One/a.mp3'), metadataSummary: { title: 'Opener', hasCoverArt: true, hasExistingReplayGain: false } };
    render(
      <>
        <TrackArtwork source={source} />
        <TrackArtwork source={source} large />
      </>,
    );
    expect(await screen.findAllByRole('img', { name: 'Cover art for Opener' })).toHaveLength(2);
    expect(fake.callsOf('get_track_artwork')).toEqual([{ path: '/music/Set One/a.mp3' }]);
  });

  it('reads "Artwork could not load" after a back-end error', async () => {
    fake.handlers.get_track_artwork = () => {
      throw new Error('Media I/O error: unreadable');
    };
    render(<TrackArtwork source={sourceFile('/music/broken.mp3')} />);
    expect(await screen.findByText('Artwork could not load')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Retry artwork for broken.mp3' })).toHaveAttribute('title', 'Retry artwork');
  });
});

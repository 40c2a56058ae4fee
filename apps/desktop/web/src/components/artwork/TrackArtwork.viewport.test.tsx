import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ArtworkLoader } from '../../model/artwork/loader';
import { deferred, type Deferred } from '../../test/deferred';
import { sourceFile } from '../../test/records';
import { ArtworkSourceContext } from './artworkContext';
import { TrackArtwork } from './TrackArtwork';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

/** Stands in for the page's visibility observation: the test says which boxes are near the view. */
class FakeObserver {
  static current: FakeObserver | null = null;
  readonly observed = new Set<Element>();
  constructor(private readonly callback: IntersectionObserverCallback) {
    FakeObserver.current = this;
  }
  observe(element: Element) {
    this.observed.add(element);
  }
  unobserve(element: Element) {
    this.observed.delete(element);
  }
  disconnect() {
    this.observed.clear();
  }
  report(element: Element, near: boolean) {
    const entry = { target: element, isIntersecting: near } as IntersectionObserverEntry;
    this.callback([entry], this as unknown as IntersectionObserver);
  }
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('TrackArtwork as rows scroll', () => {
  it('withdraws the request of a box that left the view before its load started, and asks again when it returns', async () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    const answers = new Map<string, Deferred<string | null>>();
    const load = vi.fn((path: string) => {
      const answer = deferred<string | null>();
      answers.set(path, answer);
      return answer.promise;
    });
    const paths = ['/m/one.mp3', '/m/two.mp3', '/m/three.mp3'];
    render(
      <ArtworkSourceContext.Provider value={{ loader: new ArtworkLoader(load), simulation: false }}>
        {paths.map((path) => (
          <TrackArtwork key={path} source={sourceFile(path)} />
        ))}
      </ArtworkSourceContext.Provider>,
    );
    const observer = FakeObserver.current!;
    const boxes = [...document.querySelectorAll('.track-artwork')];
    act(() => boxes.forEach((box) => observer.report(box, true)));
    expect(load.mock.calls.map(([path]) => path)).toEqual(['/m/one.mp3', '/m/two.mp3']); // two at a time
    act(() => observer.report(boxes[2], false)); // scrolled away while waiting

    await act(async () => answers.get('/m/one.mp3')!.resolve(PNG));
    await screen.findByRole('img', { name: 'Cover art for one.mp3' });
    expect(load).toHaveBeenCalledTimes(2);

    act(() => observer.report(boxes[2], true));
    await waitFor(() => expect(load.mock.calls.map(([path]) => path)).toEqual(['/m/one.mp3', '/m/two.mp3', '/m/three.mp3']));
  });
});

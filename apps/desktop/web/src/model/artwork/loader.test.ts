import { ArtworkLoader, UNSUPPORTED_ARTWORK, WITHDRAWN_ARTWORK } from './loader';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

interface Deferred {
  path: string;
  resolve: (value: string | null) => void;
  reject: (error: Error) => void;
}

function controlledLoader(limits?: ConstructorParameters<typeof ArtworkLoader>[1]) {
  const calls: Deferred[] = [];
  const loader = new ArtworkLoader(
    (path) =>
      new Promise((resolve, reject) => {
        calls.push({ path, resolve, reject });
      }),
    limits,
  );
  return { loader, calls };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('ArtworkLoader', () => {
  it.each([
    // case, answer, accepted
    ['PNG', PNG, true],
    ['JPEG', 'data:image/jpeg;base64,/9j/4AAQ', true],
    ['WebP', 'data:image/webp;base64,UklGRg==', true],
    ['no cover', null, true],
    ['GIF', 'data:image/gif;base64,R0lGODlh', false],
    ['line breaks in the Base64', 'data:image/png;base64,iVBO\nRw0KGgo=', false],
    ['trailing text', `${PNG} `, false],
    ['SVG', 'data:image/svg+xml;base64,PHN2Zz4=', false],
    ['a plain URL', 'https://example.com/cover.png', false],
  ])('accepts %s: %j', async (_case, answer, accepted) => {
    const loader = new ArtworkLoader(async () => answer);
    const result = loader.load('k', '/a.mp3');
    if (accepted) await expect(result).resolves.toBe(answer);
    else await expect(result).rejects.toThrow(UNSUPPORTED_ARTWORK);
  });

  it('runs two loads at once and starts the rest first come, first served', async () => {
    const { loader, calls } = controlledLoader();
    const results = ['a', 'b', 'c', 'd'].map((key) => loader.load(key, `/${key}`));
    await flush();
    expect(calls.map((c) => c.path)).toEqual(['/a', '/b']);
    calls[1].resolve(null);
    await results[1];
    await flush();
    expect(calls.map((c) => c.path)).toEqual(['/a', '/b', '/c']);
    expect(loader.runningCount).toBe(2);
  });

  it('shares one load per key and does not ask again for a track without a cover', async () => {
    const load = vi.fn(async () => null);
    const loader = new ArtworkLoader(load);
    const [first, second] = [loader.load('k', '/a'), loader.load('k', '/a')];
    expect(first).toBe(second);
    await first;
    await loader.load('k', '/a');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('forgets a failed load so that a later one asks again', async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error('Media I/O error: gone')).mockResolvedValueOnce(PNG);
    const loader = new ArtworkLoader(load);
    await expect(loader.load('k', '/a')).rejects.toThrow('gone');
    await expect(loader.load('k', '/a')).resolves.toBe(PNG);
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('evicts the oldest of 33 entries; a hit does not make an entry younger', async () => {
    const load = vi.fn(async (path: string) => (path === '/0' ? PNG : null));
    const loader = new ArtworkLoader(load);
    for (let i = 0; i < 32; i += 1) await loader.load(`k${i}`, `/${i}`);
    await loader.load('k0', '/0'); // a hit
    expect(load).toHaveBeenCalledTimes(32);
    await loader.load('k32', '/32');
    await loader.load('k1', '/1'); // still cached
    expect(load).toHaveBeenCalledTimes(33);
    await loader.load('k0', '/0'); // evicted first although it was hit last
    expect(load).toHaveBeenCalledTimes(34);
  });

  it('keeps the recorded characters within the bound, evicting oldest first', async () => {
    const big = `data:image/png;base64,${'A'.repeat(100)}`;
    const load = vi.fn(async () => big);
    const loader = new ArtworkLoader(load, { entries: 32, chars: big.length * 2, running: 2 });
    await loader.load('a', '/a');
    await loader.load('b', '/b');
    await loader.load('c', '/c'); // three would exceed the bound: "a" goes
    await loader.load('b', '/b');
    await loader.load('c', '/c');
    expect(load).toHaveBeenCalledTimes(3);
    await loader.load('a', '/a');
    expect(load).toHaveBeenCalledTimes(4);
  });

  it('hands an evicted pending load to its caller without recording it', async () => {
    const { loader, calls } = controlledLoader({ entries: 1, chars: 1000, running: 2 });
    const first = loader.load('a', '/a');
    loader.load('b', '/b');
    await flush();
    calls[0].resolve(PNG);
    await expect(first).resolves.toBe(PNG);
    loader.load('a', '/a');
    await flush();
    expect(calls.length).toBe(3);
  });

  it('invalidate makes the next load ask again', async () => {
    const load = vi.fn(async () => PNG);
    const loader = new ArtworkLoader(load);
    await loader.load('k', '/a');
    loader.invalidate('k');
    await loader.load('k', '/a');
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('withdraws a queued load whose rows all left the view, before it starts', async () => {
    const { loader, calls } = controlledLoader();
    const gone = new AbortController();
    const shared = [new AbortController(), new AbortController()];
    loader.load('a', '/a', new AbortController().signal);
    loader.load('b', '/b', new AbortController().signal);
    const left = loader.load('c', '/c', gone.signal);
    loader.load('d', '/d', shared[0].signal);
    loader.load('d', '/d', shared[1].signal); // a second box of the same track
    loader.load('e', '/e', new AbortController().signal);
    gone.abort();
    shared[0].abort(); // one of the two boxes of d is still in view
    await expect(left).rejects.toThrow(WITHDRAWN_ARTWORK);

    calls[0].resolve(PNG);
    calls[1].resolve(PNG);
    await flush();
    expect(calls.map((call) => call.path)).toEqual(['/a', '/b', '/d', '/e']);

    // Back in view: asked for again.
    loader.load('c', '/c', new AbortController().signal);
    calls[2].resolve(null);
    await flush();
    expect(calls.map((call) => call.path)).toEqual(['/a', '/b', '/d', '/e', '/c']);
  });

  it('lets a load that started run on when its row leaves the view, and keeps its result', async () => {
    const { loader, calls } = controlledLoader();
    const row = new AbortController();
    const result = loader.load('a', '/a', row.signal);
    row.abort();
    calls[0].resolve(PNG);
    await expect(result).resolves.toBe(PNG);
    await expect(loader.load('a', '/a')).resolves.toBe(PNG);
    expect(calls).toHaveLength(1);
  });
});

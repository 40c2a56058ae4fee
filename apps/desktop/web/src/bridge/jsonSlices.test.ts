import { describe, expect, it, vi } from 'vitest';
import { track } from '../test/records';
import { forEachInSlices, keptElementTexts, parseJsonInSlices, stringifyListInSlices } from './jsonSlices';

// A clock that moves 1 ms per reading, so that every turn of 2 ms ends after a member or two,
// and a page turn that only counts.
function steppedClock() {
  let t = 0;
  const turns = { count: 0 };
  return {
    turns,
    options: {
      budgetMs: 2,
      now: () => (t += 1),
      yieldNow: async () => {
        turns.count += 1;
      },
    },
  };
}

const library = Array.from({ length: 40 }, (_, i) =>
  track(`/music/crate ${i % 3}/track ${i} "live" \\ ü.wav`, { error: i % 7 === 0 ? 'Media I/O error: }]{[' : null }),
);

describe('stringifyListInSlices', () => {
  it('writes exactly the text JSON.stringify writes, over several turns', async () => {
    const { options, turns } = steppedClock();
    const list: unknown[] = [...library, undefined, () => 1, null, 'text', 3.5, [1, [2]]];
    expect(await stringifyListInSlices(list, options)).toBe(JSON.stringify(list));
    expect(turns.count).toBeGreaterThan(5);
    expect(await stringifyListInSlices([], options)).toBe('[]');
  });

  it('writes a list longer than one joined piece exactly', async () => {
    // Elements of 100 KB: the text is put together from several pieces, the last one short.
    const big = Array.from({ length: 7 }, (_, i) => ({ i, text: `${i}`.repeat(100 * 1024) }));
    const list: unknown[] = [...big, null, ...library];
    expect(await stringifyListInSlices(list, steppedClock().options)).toBe(JSON.stringify(list));
  });

  it('stops at its next turn when the signal is aborted', async () => {
    const controller = new AbortController();
    const { options } = steppedClock();
    const pending = stringifyListInSlices(library, {
      ...options,
      signal: controller.signal,
      yieldNow: async () => controller.abort(new Error('superseded')),
    });
    await expect(pending).rejects.toThrow('superseded');
  });
});

describe('keptElementTexts', () => {
  it('writes a list again from the texts kept for its unchanged elements, and new elements afresh', async () => {
    const elementText = keptElementTexts();
    const first: unknown[] = [...library, null, 'text', 2, undefined];
    expect(await stringifyListInSlices(first, { ...steppedClock().options, elementText })).toBe(JSON.stringify(first));
    // One track changed (a new object), one removed, one added: only those two are written.
    const changed = { ...library[3], stage: 'Failed', error: 'Decoder error' };
    const second: unknown[] = [...library.slice(0, 3), changed, ...library.slice(5), track('/music/new.wav'), null];
    const stringify = vi.spyOn(JSON, 'stringify');
    try {
      const text = await stringifyListInSlices(second, { ...steppedClock().options, elementText });
      const objectsWritten = stringify.mock.calls.filter(([value]) => typeof value === 'object' && value !== null);
      expect(objectsWritten.map(([value]) => value)).toEqual([changed, second[second.length - 2]]);
      expect(text).toBe(JSON.stringify(second));
    } finally {
      stringify.mockRestore();
    }
  });
});

describe('parseJsonInSlices', () => {
  // name | text (every one longer than the 64-character pieces, so it is taken apart)
  const cases: Array<[string, string]> = [
    ['a library', JSON.stringify(library)],
    ['a discovery reply', JSON.stringify({ succeeded: library.map((t) => t.source), failures: [{ path: '/a', fileName: 'a', error: 'x' }] })],
    ['spacing everywhere', ` \n[ ${library.slice(0, 3).map((t) => JSON.stringify(t, null, 2)).join(' ,\n\t')} ] \r\n`],
    ['empty containers and scalars', JSON.stringify({ a: [], b: {}, c: [[], [{}]], d: null, e: true, f: false, g: -1.5e-7, h: 'x'.repeat(200) })],
    ['escapes and brackets inside strings', JSON.stringify(['\\', '"', '\\"', '}]', '{[', 'a\\\\"b', '\u2028', '😀'.repeat(30)])],
    ['a repeated key keeps the last value', '{"k":1,"long":"' + 'y'.repeat(100) + '","k":2}'],
    ['deep nesting', '['.repeat(40) + '1' + ']'.repeat(40)],
    [
      'objects with "},{" inside strings and nested lists',
      JSON.stringify([
        ...library.slice(0, 4).map((t, i) => ({ ...t, note: i % 2 ? '},{"id":"x"},{' : 'plain', parts: [{ a: i }, { b: [{ c: '},{' }] }] })),
        { n: '}' },
        ...library.slice(4, 8),
      ]),
    ],
  ];

  it.each(cases)('reads %s as JSON.parse does', async (_name, text) => {
    const { options } = steppedClock();
    expect(await parseJsonInSlices(text, { ...options, pieceChars: 64 })).toStrictEqual(JSON.parse(text));
  });

  it('gives the page turns while it reads a library, and stops when the signal is aborted', async () => {
    const { options, turns } = steppedClock();
    const text = JSON.stringify(library);
    expect(await parseJsonInSlices(text, { ...options, pieceChars: 64 })).toStrictEqual(library);
    expect(turns.count).toBeGreaterThan(5);
    const controller = new AbortController();
    const pending = parseJsonInSlices(text, {
      ...options,
      pieceChars: 64,
      signal: controller.signal,
      yieldNow: async () => controller.abort(new Error('page closed')),
    });
    await expect(pending).rejects.toThrow('page closed');
  });

  it('reads and writes in full when every turn is given back to the page the page\'s own way', async () => {
    // No injected turn: each member hands the page a real new task, in order.
    const options = { budgetMs: 0, pieceChars: 64 };
    const text = await stringifyListInSlices(library, options);
    expect(text).toBe(JSON.stringify(library));
    expect(await parseJsonInSlices(text, options)).toStrictEqual(library);
  });

  it('keeps the key "__proto__" as an own property, as JSON.parse does', async () => {
    const text = `{"__proto__":{"polluted":true},"pad":"${'p'.repeat(100)}"}`;
    const value = (await parseJsonInSlices(text, { pieceChars: 16 })) as Record<string, unknown>;
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.keys(value)).toEqual(['__proto__', 'pad']);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  // name | faulty text
  const faults: Array<[string, string]> = [
    ['a missing comma', '[{"a":1} {"b":2}]'],
    ['a missing colon', '{"a" 1, "b": "' + 'x'.repeat(40) + '"}'],
    ['a bracket that closes the wrong container', '[{"a":1}, {"b":2}}'],
    ['text after the value', '[1, 2, "' + 'x'.repeat(40) + '"] extra'],
    ['an unterminated string', '[1, "abc' + 'x'.repeat(40)],
    ['a cut-off list', '[{"a":1}, {"b":' + '2'.repeat(40)],
    ['a trailing comma', '[1, 2, "' + 'x'.repeat(40) + '",]'],
    ['a bad literal', '[1, tru, "' + 'x'.repeat(40) + '"]'],
  ];

  it.each(faults)('rejects %s with a SyntaxError, as JSON.parse does', async (_name, text) => {
    expect(() => JSON.parse(text)).toThrow(SyntaxError);
    await expect(parseJsonInSlices(text, { pieceChars: 8 })).rejects.toThrow(SyntaxError);
  });
});

describe('forEachInSlices', () => {
  it('goes through the list in its order, giving the page its turn as each budget is spent', async () => {
    const { options, turns } = steppedClock();
    const seen: string[] = [];
    await forEachInSlices(['a', 'b', 'c', 'd', 'e', 'f'], (item, index) => seen.push(`${index}${item}`), options);
    expect(seen).toEqual(['0a', '1b', '2c', '3d', '4e', '5f']);
    expect(turns.count).toBeGreaterThan(1);
  });
});

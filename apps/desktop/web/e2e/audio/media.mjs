// Test media: 16-bit PCM WAV sines written at test time, and a loopback server that serves
// the test page and the media with CORS and byte ranges, remembering what was requested.
import { createReadStream } from 'node:fs';
import { stat, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';

/** A WAV of 1 kHz sines at 48 kHz, one amplitude per channel; whole periods so the loop is seamless. */
export function sineWav(amplitudes, seconds = 2, rate = 48000) {
  const channels = amplitudes.length;
  const frames = Math.round(seconds * 1000) * (rate / 1000);
  const data = Buffer.alloc(frames * channels * 2);
  for (let i = 0; i < frames; i++) {
    const phase = Math.sin((2 * Math.PI * 1000 * i) / rate);
    for (let c = 0; c < channels; c++) {
      const value = Math.max(-32768, Math.min(32767, Math.round(amplitudes[c] * phase * 32767)));
      data.writeInt16LE(value, (i * channels + c) * 2);
    }
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8);
  header.write('fmt ', 12);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * channels * 2, 28);
  header.writeUInt16LE(channels * 2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

export async function writeMedia(folder) {
  const files = {
    'stereo.wav': sineWav([0.5, 0.25]),
    'mono.wav': sineWav([0.5]),
    'other.wav': sineWav([0.5, 0.5]),
    'source.wav': sineWav([0.25, 0.25], 20),
    'source-out.wav': sineWav([0.5, 0.5], 20),
    'long.wav': sineWav([0.5, 0.5], 20),
    'long2.wav': sineWav([0.5, 0.5], 20),
    'corrupt.wav': Buffer.concat([Buffer.from('RIFF\x24\x00\x00\x00WAVEjunk'), Buffer.alloc(4000, 7)]),
    'set.aiff': Buffer.from('FORM\x00\x00\x00\x04AIFF'),
  };
  for (const [name, bytes] of Object.entries(files)) await writeFile(join(folder, name), bytes);
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.wav': 'audio/wav' };

/**
 * Serves the page from `pageRoot` and media under /media/ from `mediaRoot`. With `isolated` the
 * page is cross-origin isolated, which gives it a timer fine enough to time single frames.
 */
export function serve(pageRoot, mediaRoot, { isolated = false } = {}) {
  const requested = [];
  const server = createServer(async (request, response) => {
    const pathname = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
    const isMedia = pathname.startsWith('/media/');
    const root = isMedia ? mediaRoot : pageRoot;
    const relative = normalize(isMedia ? pathname.slice('/media'.length) : pathname === '/' ? '/index.html' : pathname);
    const file = join(root, relative);
    if (isMedia) requested.push(relative.slice(1));
    const headers = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store', 'Accept-Ranges': 'bytes' };
    if (isolated) {
      headers['Cross-Origin-Opener-Policy'] = 'same-origin';
      headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
      headers['Cross-Origin-Resource-Policy'] = 'same-origin';
    }
    try {
      if (!file.startsWith(root + sep)) throw new Error('outside');
      const info = await stat(file);
      const type = TYPES[extname(file)] ?? 'application/octet-stream';
      const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? '');
      if (range) {
        const first = range[1] === '' ? 0 : Number(range[1]);
        const last = range[2] === '' ? info.size - 1 : Math.min(info.size - 1, Number(range[2]));
        response.writeHead(206, {
          ...headers,
          'Content-Type': type,
          'Content-Length': last - first + 1,
          'Content-Range': `bytes ${first}-${last}/${info.size}`,
        });
        createReadStream(file, { start: first, end: last }).pipe(response);
        return;
      }
      response.writeHead(200, { ...headers, 'Content-Type': type, 'Content-Length': info.size });
      createReadStream(file).pipe(response);
    } catch {
      response.writeHead(404, headers);
      response.end();
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        requested,
        close: () =>
          new Promise((done) => {
            server.closeAllConnections?.();
            server.close(() => done());
          }),
      });
    });
  });
}

import { acceptedAudioPaths, droppedPaths } from './droppedPaths';

describe('dropped paths', () => {
  it('passes every dropped name in the simulation and keeps only audio for the mixer', () => {
    const paths = droppedPaths([{ name: 'a.wav' }, { name: 'notes.txt' }], true);
    expect(paths).toEqual(['a.wav', 'notes.txt']);
    expect(acceptedAudioPaths(paths)).toEqual(['a.wav']);
  });

  it('prefers the shell-given path and drops nameless files on the desktop', () => {
    const files = [{ name: 'a.wav', path: '/music/a.wav' }, { name: 'b.wav', path: '' }, { name: 'c.wav' }, { path: 7 }];
    expect(droppedPaths(files, false)).toEqual(['/music/a.wav']);
    expect(droppedPaths(files, true)).toEqual(['/music/a.wav', 'b.wav', 'c.wav']);
  });

  it.each([
    // path, accepted
    ['SET.FLAC', true],
    ['x.Aiff', true],
    ['x.aac', true],
    ['x.flac.txt', false],
    ['folder', false],
    ['wav', false],
  ])('%s accepted: %j', (path, accepted) => {
    expect(acceptedAudioPaths([path])).toEqual(accepted ? [path] : []);
  });
});

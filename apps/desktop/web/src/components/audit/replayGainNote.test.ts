import { describe, expect, it } from 'vitest';
import type { OutputVerification, TrackItemDto, TrackStage } from '../../bridge/types';
import { sourceFile } from '../../test/records';
import { replayGainNote } from './replayGainNote';

// A track of the audit: its stage, whether its source carried ReplayGain tags and whether its
// plan neutralised them (none: no plan).
function output(name: string, stage: TrackStage, carried: boolean, neutralised?: boolean): TrackItemDto {
  const source = sourceFile(`/m/${name}`);
  return {
    id: source.path,
    source: { ...source, metadataSummary: { hasCoverArt: false, hasExistingReplayGain: carried } },
    stage,
    selected: true,
    plan: neutralised === undefined ? null : ({ neutralizeReplaygain: neutralised } as TrackItemDto['plan']),
    verification: stage.startsWith('Completed') ? ({ warnings: [] } as unknown as OutputVerification) : null,
  };
}

describe('replayGainNote', () => {
  it.each([
    {
      what: 'nothing written yet',
      tracks: [output('a.mp3', 'Failed', true, true)],
      note: 'Once tracks are processed, this tells what was done to the ReplayGain tags of each output.',
    },
    {
      what: 'every output neutralised',
      tracks: [output('a.mp3', 'Completed', true, true), output('b.mp3', 'CompletedWithWarnings', true, true)],
      note: 'ReplayGain tags were removed from 2 outputs, so your DJ software will not double-amplify them.',
    },
    {
      what: 'one kept, one removed, one without',
      tracks: [
        output('kept.mp3', 'Completed', true, false),
        output('gone.mp3', 'Completed', true, true),
        output('plain.wav', 'Completed', false, true),
        output('cancelled.mp3', 'Cancelled', true, false),
      ],
      note:
        'ReplayGain tags were removed from 1 output, so your DJ software will not double-amplify them. ' +
        "1 output keeps its source's ReplayGain tags (neutralisation was off), which describe the source's level, " +
        "not the output's: kept.mp3. Turn ReplayGain off in your DJ software for it. " +
        "1 output's source carried no ReplayGain tags.",
    },
    {
      what: 'no source carried any',
      tracks: [output('a.wav', 'Completed', false, true)],
      note: 'No source carried ReplayGain tags, so no output has any.',
    },
  ])('tells $what', ({ tracks, note }) => {
    expect(replayGainNote(tracks)).toBe(note);
  });
});

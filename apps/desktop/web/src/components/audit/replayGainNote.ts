import type { TrackItemDto } from '../../bridge/types';

function outputs(count: number): string {
  return count === 1 ? '1 output' : `${count} outputs`;
}

/**
 * What was done to the ReplayGain tags of each written output, for DJ software that applies
 * them: removed where the plan neutralised its source's tags, kept where it did not (their
 * values describe the source's level, not the output's), none where the source had none.
 */
export function replayGainNote(tracks: readonly TrackItemDto[]): string {
  const written = tracks.filter(
    (t) => (t.stage === 'Completed' || t.stage === 'CompletedWithWarnings') && t.verification,
  );
  if (written.length === 0) {
    return 'Once tracks are processed, this tells what was done to the ReplayGain tags of each output.';
  }
  const carried = written.filter((t) => t.source.metadataSummary?.hasExistingReplayGain);
  const removed = carried.filter((t) => t.plan?.neutralizeReplaygain !== false);
  const kept = carried.filter((t) => t.plan?.neutralizeReplaygain === false);
  const none = written.length - carried.length;
  const parts: string[] = [];
  if (removed.length > 0) {
    parts.push(
      `ReplayGain tags were removed from ${outputs(removed.length)}, so your DJ software will not double-amplify them.`,
    );
  }
  if (kept.length > 0) {
    const names = kept.map((t) => t.source.fileName).join(', ');
    parts.push(
      `${kept.length === 1 ? '1 output keeps its' : `${kept.length} outputs keep their`} source's ReplayGain tags (neutralisation was off), which describe the source's level, not the output's: ${names}. Turn ReplayGain off in your DJ software for ${kept.length === 1 ? 'it' : 'them'}.`,
    );
  }
  if (none > 0) {
    parts.push(
      none === written.length
        ? 'No source carried ReplayGain tags, so no output has any.'
        : `${none === 1 ? "1 output's source" : `${none} outputs' sources`} carried no ReplayGain tags.`,
    );
  }
  return parts.join(' ');
}

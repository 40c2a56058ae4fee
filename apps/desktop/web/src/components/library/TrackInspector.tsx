import { Activity, ShieldCheck, TriangleAlert, Waves, X } from 'lucide-react';
import { useEffect, useRef, type ReactNode } from 'react';
import type { TrackItem } from '../../model/trackItem';
import type { CheckStatus, SourceFile } from '../../bridge/types';
import { formatDbfs, formatDbtp, formatDuration, formatFileSize, formatGainDb, formatLufs } from '../../model/format';
import { SHORTFALL_THRESHOLD_DB, trackTitle } from '../../model/trackView';
import {
  channelsLabel,
  checkBadgeClass,
  loudnessVerdict,
  peakVerdict,
  reEncodingLabel,
  VERDICT_BADGE_CLASS,
  verdictCeiling,
  verdictTarget,
  type Verdict,
} from '../../model/verdicts';
import { TrackArtwork } from '../artwork/TrackArtwork';
import { AudioMeter } from './AudioMeter';
import { sourceDamageNotes } from './sourceDamage';

export interface TrackInspectorProps {
  track: TrackItem;
  onClose: () => void;
  onCompare?: () => void;
  /** "Compare waveforms" is shown but disabled: the track has no waveform to compare. */
  compareUnavailable?: boolean;
  /** Whether the inspector takes the focus when it opens (default true). */
  takeFocus?: boolean;
}

export const COMPARE_UNAVAILABLE_TEXT = 'This track has no waveform to compare yet';

/** A path as the user knows it: without the "\\?\" verbatim prefix. */
export function displayPath(path: string): string {
  if (path.startsWith('\\\\?\\UNC\\')) return `\\\\${path.slice(8)}`;
  if (path.startsWith('\\\\?\\')) return path.slice(4);
  return path;
}

/** "WAV (pcm_s24le • 24-bit)", "MP3 (mp3 • 320 kbps)". */
/** What a fact of a source that was never read shows (it holds zeros, not real figures). */
const UNKNOWN_FACT = '—';

function known(value: number, text: string): string {
  return Number.isFinite(value) && value > 0 ? text : UNKNOWN_FACT;
}

export function formatLine(source: SourceFile): string {
  let detail = source.codec;
  if (typeof source.bitDepth === 'number') detail += ` • ${source.bitDepth}-bit`;
  else if (typeof source.bitrateBps === 'number') detail += ` • ${Math.round(source.bitrateBps / 1000)} kbps`;
  return `${source.container.toUpperCase()} (${detail})`;
}

function useInspectorFocus(onClose: () => void, takeFocus: boolean) {
  const closeRef = useRef<HTMLButtonElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const takeFocusRef = useRef(takeFocus);

  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (takeFocusRef.current) closeRef.current?.focus();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (document.querySelector('[aria-modal="true"], dialog[open]')) return;
      event.preventDefault();
      onCloseRef.current();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      // Give the focus back only when it went away with the inspector; focus that moved
      // elsewhere (the table's rows) stays where it is.
      const lost = document.activeElement === null || document.activeElement === document.body;
      if (lost && previous && previous.isConnected && previous !== document.body) previous.focus();
    };
  }, []);
  return closeRef;
}

function Fact({ label, children }: { label: string; children: ReactNode }) {
  return (
    <>
      <dt>{label}</dt>
      <dd>{children}</dd>
    </>
  );
}

function VerdictBadge({ verdict }: { verdict: Verdict }) {
  return <span className={`badge ${VERDICT_BADGE_CLASS[verdict.variant]} verdict-badge`}>{verdict.text}</span>;
}

function frameCountText(status: CheckStatus, sourceDamaged: boolean): string {
  if (status === 'Passed') return 'Matched';
  if (status === 'NotChecked') return 'Not Checked';
  // The output was held to what the damaged source decodes to, not to the whole track.
  if (sourceDamaged) return 'Source damaged';
  return 'Discrepancy';
}

export function TrackInspector({ track, onClose, onCompare, compareUnavailable = false, takeFocus = true }: TrackInspectorProps) {
  const closeRef = useInspectorFocus(onClose, takeFocus);
  const { source, analysis, plan, verification } = track;
  const title = trackTitle(track);
  const artist = source.metadataSummary?.artist;
  const path = displayPath(source.path);
  const truePeak = analysis?.truePeakDbtp;
  const target = verdictTarget(plan, verification);
  const damage = sourceDamageNotes(analysis);

  return (
    <aside className="track-details-sidebar" aria-label="Track details inspector">
      <header className="inspector-header">
        <Activity size={16} aria-hidden="true" />
        <h2>Track Inspector</h2>
        <button ref={closeRef} type="button" className="inspector-close" aria-label="Close Inspector" onClick={() => onClose()}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      {onCompare && (
        <button
          type="button"
          className="inspector-compare"
          disabled={compareUnavailable}
          title={compareUnavailable ? COMPARE_UNAVAILABLE_TEXT : undefined}
          onClick={onCompare}
        >
          <Waves size={14} aria-hidden="true" />
          Compare waveforms
        </button>
      )}

      <div className="inspector-identity">
        <TrackArtwork source={source} large />
        <div className="inspector-identity-text">
          <strong className="truncate-text" title={title}>
            {title}
          </strong>
          {artist && artist !== 'Unknown Artist' && (
            <span className="truncate-text" title={artist}>
              {artist}
            </span>
          )}
          <span className="truncate-text font-mono inspector-path" title={path}>
            {path}
          </span>
        </div>
      </div>

      {damage.map((note) => (
        <p key={note} className="inspector-damage">
          <TriangleAlert size={14} aria-hidden="true" />
          {note}
        </p>
      ))}

      <details className="glass-panel inspector-facts">
        <summary>Source Parameters</summary>
        <dl>
          <Fact label="Format:">{source.codec ? formatLine(source) : source.container.toUpperCase() || UNKNOWN_FACT}</Fact>
          <Fact label="Sample Rate:">{known(source.sampleRate, `${source.sampleRate} Hz`)}</Fact>
          <Fact label="Channels:">{known(source.channels, channelsLabel(source.channels))}</Fact>
          <Fact label="Duration:">{known(source.durationSeconds, formatDuration(source.durationSeconds))}</Fact>
          <Fact label="File Size:">{known(source.fileSizeBytes, formatFileSize(source.fileSizeBytes))}</Fact>
          <Fact label="Fingerprint:">{source.fingerprint ? `${source.fingerprint.slice(0, 10)}...` : UNKNOWN_FACT}</Fact>
        </dl>
      </details>

      <section className="glass-panel inspector-measurements">
        <h3>Loudness Measurements (BS.1770-4)</h3>
        {typeof analysis?.representativeDjLufs === 'number' && (
          <AudioMeter
            label="Perceived DJ Loudness vs Target"
            value={analysis.representativeDjLufs}
            target={target}
            unit="LUFS"
          />
        )}
        <dl>
          <div className="inspector-row text-accent">
            <dt>Representative DJ Loudness:</dt>
            <dd>{formatLufs(analysis?.representativeDjLufs)}</dd>
          </div>
          <div className="inspector-row">
            <dt>True Peak (4x Sinc):</dt>
            <dd className={typeof truePeak === 'number' && truePeak > 0 ? 'text-red' : undefined}>{formatDbtp(truePeak)}</dd>
          </div>
        </dl>
        <details>
          <summary>More measurements</summary>
          <dl>
            <Fact label="Integrated Loudness:">{formatLufs(analysis?.integratedLufs)}</Fact>
            <Fact label="Short-Term Maximum:">{formatLufs(analysis?.shortTermMaxLufs)}</Fact>
            <Fact label="Sample Peak:">{formatDbfs(analysis?.samplePeakDbfs)}</Fact>
          </dl>
        </details>
      </section>

      {plan && (
        <details className="glass-panel inspector-plan">
          <summary>Proposed Processing Plan</summary>
          <dl>
            <Fact label="Mode:">{plan.mode}</Fact>
            <Fact label="Applied Gain:">
              <span className={plan.appliedGainDb >= 0 ? 'gain-up' : 'gain-down'}>{formatGainDb(plan.appliedGainDb)}</span>
            </Fact>
          </dl>
          {plan.shortfallDb > SHORTFALL_THRESHOLD_DB && (
            <p className="inspector-shortfall">
              <TriangleAlert size={14} aria-hidden="true" />
              {`Capped by true-peak ceiling: ${plan.shortfallDb.toFixed(1)} dB shortfall`}
            </p>
          )}
          <dl>
            <Fact label="Re-encoding Required:">{reEncodingLabel(plan)}</Fact>
          </dl>
        </details>
      )}

      {verification && (
        <section className="inspector-verification" aria-label="Independent Output Verification">
          <h3>
            <ShieldCheck size={14} aria-hidden="true" />
            Independent Output Verification
          </h3>
          <div className="inspector-verdicts">
            <VerdictBadge verdict={loudnessVerdict(verification, target)} />
            <VerdictBadge verdict={peakVerdict(verification, verdictCeiling(plan, verification))} />
          </div>
          <dl>
            <Fact label="Output DJ Loudness:">
              <span className="gain-up">{formatLufs(verification.outputRepresentativeDjLufs)}</span>
            </Fact>
            <Fact label="Output True Peak:">
              {formatDbtp(verification.outputTruePeakDbtp)}{' '}
              <span className={`badge ${checkBadgeClass(verification.truePeakCompliant)}`}>
                {verification.truePeakCompliant}
              </span>
            </Fact>
            <Fact label="Frame Count:">
              {`${verification.sampleDurationOutput} frames (${frameCountText(verification.frameCountMatch, damage.length > 0)})`}
            </Fact>
            <Fact label="Metadata Preserved:">
              <span className={`badge ${checkBadgeClass(verification.metadataPreservation, '')}`}>
                {verification.metadataPreservation}
              </span>
            </Fact>
            <Fact label="Timing Alignment:">
              <small className="text-muted">{verification.timingAlignment}</small>
            </Fact>
            <Fact label="Status:">
              <span
                className={`badge ${verification.verificationStatus === 'Passed' ? 'badge-green' : verification.verificationStatus === 'PassedWithWarnings' ? 'badge-amber' : 'badge-red'}`}
              >
                {verification.verificationStatus}
              </span>
            </Fact>
          </dl>
        </section>
      )}
    </aside>
  );
}

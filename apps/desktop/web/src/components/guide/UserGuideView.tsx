import {
  ArrowLeft,
  BookOpen,
  CircleHelp,
  Compass,
  Cpu,
  ExternalLink,
  FileText,
  Layers,
  Settings,
  ShieldCheck,
  SlidersVertical,
  Volume2,
  type LucideIcon,
} from 'lucide-react';
import type { ReactNode } from 'react';
import {
  FIELD_MANUALS,
  GUIDE_CHAPTERS,
  GUIDE_FIGURES,
  fieldManualHref,
  hasGuideSite,
  triadDiagram,
  type ChapterIcon,
  type FieldManualLink,
  type GuideChapter,
  type GuideFigure,
} from './guideContent';
import './guide.css';

const ICONS: Record<ChapterIcon, LucideIcon> = {
  compass: Compass,
  book: BookOpen,
  layers: Layers,
  volume: Volume2,
  sliders: SlidersVertical,
  cpu: Cpu,
  file: FileText,
  settings: Settings,
  help: CircleHelp,
};

export interface UserGuideViewProps {
  onBackToLibrary: () => void;
}

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function'
    && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function scrollToChapter(id: string) {
  document.getElementById(id)?.scrollIntoView({
    behavior: prefersReducedMotion() ? 'auto' : 'smooth',
    block: 'start',
  });
}

function chapter(id: string): GuideChapter {
  const found = GUIDE_CHAPTERS.find((entry) => entry.id === id);
  if (!found) throw new Error(`unknown guide chapter ${id}`);
  return found;
}

function Chapter({ id, children }: { id: string; children: ReactNode }) {
  const { heading, icon } = chapter(id);
  const Icon = ICONS[icon];
  return (
    <section id={id} className="guide-chapter" aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`} className="guide-chapter-title">
        <Icon size={22} aria-hidden="true" />
        {heading}
      </h2>
      {children}
    </section>
  );
}

function Figure({ figure }: { figure: GuideFigure }) {
  return (
    <figure className="guide-figure">
      <div className="guide-figure-frame">
        <img src={figure.src} alt={figure.alt} />
      </div>
      <figcaption>{figure.caption}</figcaption>
    </figure>
  );
}

function FieldManual({ link }: { link: FieldManualLink }) {
  return (
    <aside className="guide-field-manual">
      <div>
        <p className="guide-field-manual-label">Visual Operational Field Manual</p>
        <p className="guide-field-manual-title">{link.title}</p>
      </div>
      {hasGuideSite() ? (
        <a href={fieldManualHref(link)} target="_blank" rel="noopener noreferrer">
          Read Guide
          <ExternalLink size={14} aria-hidden="true" />
        </a>
      ) : (
        <a
          href={fieldManualHref(link)}
          onClick={(event) => {
            event.preventDefault();
            scrollToChapter(link.chapter);
          }}
        >
          Read Guide
          <BookOpen size={14} aria-hidden="true" />
        </a>
      )}
    </aside>
  );
}

function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="guide-card">
      <h3>{title}</h3>
      {children}
    </div>
  );
}

function Table({ head, rows }: { head: string[]; rows: string[][] }) {
  return (
    <div className="guide-table-wrap">
      <table className="guide-table">
        <thead>
          <tr>
            {head.map((cell) => (
              <th key={cell} scope="col">
                {cell}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => (
            <tr key={row[0]}>
              {row.map((cell, index) => (
                <td key={index}>{cell}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function UserGuideView({ onBackToLibrary }: UserGuideViewProps) {
  return (
    <div className="guide-view" data-testid="guide-view">
      <div className="guide-column">
        <header className="guide-header">
          <button type="button" className="guide-back" data-testid="guide-back-btn" onClick={onBackToLibrary}>
            <ArrowLeft size={16} aria-hidden="true" />
            Return to Library
          </button>
          <div className="guide-title-row">
            <div>
              <h1>Corvantis User Guide &amp; Technical Manual</h1>
              <p>
                Local audio mastering and loudness normalization workstation for DJs, producers, and audio
                engineers.
              </p>
            </div>
            <span className="guide-offline-badge">
              <ShieldCheck size={16} aria-hidden="true" />
              100% Offline Documentation
            </span>
          </div>
        </header>

        <nav className="guide-nav" aria-label="Guide chapters">
          {GUIDE_CHAPTERS.map(({ id, button }) => (
            <button key={id} type="button" onClick={() => scrollToChapter(id)}>
              {button}
            </button>
          ))}
        </nav>

        <PhilosophyChapter />
        <QuickStartChapter />
        <FormatsChapter />
        <LoudnessChapter />
        <ModesChapter />
        <CeilingsChapter />
        <BatchChapter />
        <WaveformChapter />
        <VerificationChapter />
        <SettingsChapter />
        <FaqChapter />
      </div>
    </div>
  );
}

function PhilosophyChapter() {
  return (
    <Chapter id="ch-philosophy">
      <p>
        Mastering is the last step between a mix and a finished record: it turns sound into finished, durable
        material that plays the same on every system. Corvantis brings that step to a DJ crate. Its logo says
        the same thing: a sound-wave pulse joined to the solid core of the mark.
      </p>
      <pre className="guide-diagram" aria-label="THE CORVANTIS TRIAD">
        {triadDiagram()}
      </pre>
      <div className="guide-cards">
        <Card title="1. Local-first execution">
          <p>Everything runs on your machine: no remote calls, no analytics, and no audio is ever uploaded.</p>
        </Card>
        <Card title="2. Source immutability">
          <p>
            Your files are only read. Each output is staged in a uniquely named temporary file in the destination
            folder and only then takes the source&apos;s file name there.
          </p>
        </Card>
        <Card title="3. Independent verification">
          <p>
            After writing, the output is reopened from disk with a fresh decoder, and its integrated loudness,
            representative loudness and true peak are measured again from the written samples.
          </p>
        </Card>
      </div>
    </Chapter>
  );
}

const TARGET_PRESETS: readonly [string, string][] = [
  ['-14.0 LUFS', 'streaming platforms and broadcast'],
  ['-12.0 LUFS', 'the recommended DJ standard'],
  ['-9.0 LUFS', 'high-energy dance music and festival stages'],
  ['-6.0 LUFS', 'heavily compressed club tracks and aggressive drum and bass'],
];

function QuickStartChapter() {
  return (
    <Chapter id="ch-quickstart">
      <p>Normalize a DJ crate, album, or folder in five steps:</p>
      <h3 className="guide-step">Step 1: Ingest tracks into the crate</h3>
      <p>
        Drop files or whole folders on the drop zone, or use its &quot;Select Audio Files&quot; and &quot;Add
        Folder (Recursive)&quot; buttons, which open the system&apos;s file and folder pickers. While a drag is
        over the drop zone, a beam of light runs around its edge.
      </p>
      <Figure figure={GUIDE_FIGURES.emptyLibrary} />
      <h3 className="guide-step">Step 2: Configure loudness and safety ceiling</h3>
      <p>The control bar offers four target presets:</p>
      <ul className="guide-list">
        {TARGET_PRESETS.map(([value, use]) => (
          <li key={value}>
            <code>{value}</code> {use}
          </li>
        ))}
      </ul>
      <Figure figure={GUIDE_FIGURES.planningTable} />
      <div className="guide-cards">
        <Card title="Step 3: Select processing mode">
          <p>
            <code>PreserveDynamics</code> applies one linear gain and keeps the crest factor.{' '}
            <code>MatchTarget</code> reaches the exact target, with the oversampled look-ahead true-peak limiter
            catching the peaks.
          </p>
        </Card>
        <Card title="Step 4: Run batch processing">
          <p>
            Press Process. While the workers run, a beam of light circles the destination card and the table shows
            each track&apos;s progress.
          </p>
        </Card>
        <Card title="Step 5: Inspect verification & audit">
          <p>
            Each track gets a verification badge: <code>Passed</code>, <code>PassedWithWarnings</code> or{' '}
            <code>Failed</code>. &quot;Audit&quot; in the navigation shows the batch statistics and exports CSV and
            JSON reports.
          </p>
        </Card>
      </div>
      <FieldManual link={FIELD_MANUALS.calibrate} />
    </Chapter>
  );
}

function FormatsChapter() {
  return (
    <Chapter id="ch-formats">
      <p>The audio engine reads uncompressed, lossless and compressed containers:</p>
      <Table
        head={['Format / Container', 'Extension', 'Bit Depths / Encodings', 'Metadata Preservation']}
        rows={[
          ['WAV (RIFF / BWF)', '.wav', '16-bit PCM, 24-bit PCM, 32-bit float, BWF', 'BWF Chunks, INFO, ID3 tags'],
          ['AIFF', '.aif, .aiff', '16-bit, 24-bit uncompressed PCM', 'COMM, ID3 tags'],
          ['FLAC', '.flac', '16-bit, 24-bit lossless PCM streams', 'Vorbis Comments, Cover Art'],
          ['MP3', '.mp3', 'MPEG-1 Layer III (32 to 320 kbps CBR/VBR)', 'ID3v2.3, ID3v2.4, Cover Art'],
          ['M4A / AAC', '.m4a, .aac', 'AAC-LC in MP4 ISO container', 'iTunes MP4 metadata (moov/udta)'],
        ]}
      />
      <p>
        In Advanced mode the Music Explorer pins music root folders (for example <code>~/Music/DJ_Crates</code>),
        shows how many tracks each holds and scans them again on request. Files are identified by the SHA-256
        fingerprint of their content, and embedded cover art appears in the inspector.
      </p>
    </Chapter>
  );
}

function LoudnessChapter() {
  return (
    <Chapter id="ch-loudness">
      <Figure figure={GUIDE_FIGURES.inspector} />
      <div className="guide-cards">
        <Card title="1. BS.1770-4 Integrated Loudness (LUFS)">
          <p>
            Loudness is measured through a two-stage K-weighting: a high shelf that lifts the band from about
            1.5 kHz upward, and a high-pass whose cut is felt below about 100 Hz. The weighted signal is measured in
            400 ms blocks, and quiet blocks are dropped by an absolute and a relative gate.
          </p>
        </Card>
        <Card title="2. Representative DJ Loudness (Club Drops)">
          <p>
            Taken from the loudest 10 % of the sustained short-term loudness (the 90th percentile), so that tracks
            with long intros or breakdowns are not under-read.
          </p>
        </Card>
        <Card title="3. 4x Oversampled True Peak (dBTP)">
          <p>
            Inter-sample peaks are found by polyphase interpolation, four times oversampled at the common sample
            rates of 44.1 and 48 kHz.
          </p>
        </Card>
        <Card title="4. AudioMeter with Peak-Hold Tick">
          <p>
            The inspector&apos;s meter shows a static measurement on a scale from -24.0 to 0.0 LUFS: a bar in the
            accent colour, a white tick at the measured value and a tick at the target.
          </p>
        </Card>
      </div>
    </Chapter>
  );
}

function ModesChapter() {
  return (
    <Chapter id="ch-modes">
      <div className="guide-cards guide-cards-two">
        <Card title="PreserveDynamics Mode">
          <p>
            One constant linear gain for every frame: the crest factor is fully kept. When reaching the target would
            cross the ceiling, the gain is capped and the shortfall is reported.
          </p>
          <span className="badge badge-amber">Headroom Shortfall (+1.20 dB limited)</span>
        </Card>
        <Card title="MatchTarget Mode">
          <p>
            Every track is brought to the target. Peaks that would cross the ceiling pass an oversampled look-ahead
            true-peak limiter with a 5 ms look-ahead and a smooth release.
          </p>
          <span className="badge badge-cyan">Guaranteed: Target LUFS &amp; Ceiling dBTP</span>
        </Card>
      </div>
    </Chapter>
  );
}

function CeilingsChapter() {
  return (
    <Chapter id="ch-ceilings">
      <p>
        Safety is set by two plan fields: <code>truePeakCeilingDbtp</code>, the highest true peak an output may
        reach, and <code>targetLufs</code>, the loudness it aims for.
      </p>
      <Table
        head={['Ceiling', 'Application']}
        rows={[
          ['-0.5 dBTP', 'Club systems playing uncompressed WAV or AIFF on professional players'],
          [
            '-1.0 dBTP',
            'The universal standard and recommended value (AES TD1004 and EBU R128 baseline), safe for club setups and consumer converters',
          ],
          ['-1.5 dBTP', 'Extra margin for lossy MP3 or AAC outputs against codec overshoot'],
          ['-2.0 dBTP', 'Strict broadcast delivery'],
        ]}
      />
      <FieldManual link={FIELD_MANUALS.frameGain} />
    </Chapter>
  );
}

function BatchChapter() {
  return (
    <Chapter id="ch-batch">
      <p>
        Files are processed in parallel by the workers of the desktop back end. Each output is written to a unique
        staging file (<code>.corvantis.tmp.*</code>) and takes its final name only after the independent
        verification of the output.
      </p>
      <h3 className="guide-step">Perimeter light sweep motion engine</h3>
      <p>
        The <code>.ai-loading-container</code> perimeter beam runs around the drop zone, the control bar&apos;s
        destination card and the waveform comparison dialog while they are busy. When the system asks for reduced
        motion, the animation stops and the card shows a solid accent outline instead.
      </p>
    </Chapter>
  );
}

function WaveformChapter() {
  return (
    <Chapter id="ch-waveform">
      <Figure figure={GUIDE_FIGURES.comparison} />
      <p>
        The comparison dialog stacks the original and the processed output on one time window. The buttons
        &quot;2x&quot;, &quot;4x&quot;, &quot;8x&quot;, &quot;Zoom in&quot;, &quot;Zoom out&quot; and &quot;Fit
        track&quot; set the zoom; Ctrl (or Cmd) with the mouse wheel zooms in or out by a factor of 2, between 1x
        and 8x.
      </p>
      <p>
        Moving the pointer over a lane sets the inspection cursor, which shows its time and the source&apos;s and
        the output&apos;s bin sample peaks in dBFS; when zoomed in, dragging a lane pans the view. The Left and
        Right arrow keys move the view by a tenth of its scroll range, &quot;+&quot; and &quot;-&quot; zoom, and Esc
        closes the dialog.
      </p>
      <FieldManual link={FIELD_MANUALS.intersample} />
    </Chapter>
  );
}

function VerificationChapter() {
  return (
    <Chapter id="ch-verification">
      <Figure figure={GUIDE_FIGURES.audit} />
      <p>After every output is written, verification records these checks:</p>
      <ul className="guide-list">
        <li>Decodable: the output is reopened from disk with a fresh decoder.</li>
        <li>Frame count: compared with the source&apos;s; a difference is reported as a warning.</li>
        <li>Metadata: compared with the source&apos;s.</li>
        <li>True peak: it must not exceed the ceiling by more than 0.05 dB, or the output is not kept.</li>
        <li>
          Loudness: the representative loudness must lie within 0.5 LU of the target to pass, and within 1.0 LU to
          pass with warnings.
        </li>
      </ul>
      <p>Full CSV and JSON audit reports are exported from the Audit view.</p>
    </Chapter>
  );
}

function SettingsChapter() {
  return (
    <Chapter id="ch-settings">
      <Card title="Engine and thread optimization">
        <p>
          The settings dialog sets the number of parallel workers, from 1 to 8 (4 by default), and whether MP3
          outputs may use the lossless bitstream frame gain.
        </p>
      </Card>
    </Chapter>
  );
}

const FAQ: readonly [string, string][] = [
  [
    'Q: Why not use ReplayGain or iTunes Sound Check tags?',
    'Tags only act in players that read them, and standalone club players ignore them. Corvantis changes the audio itself, so the files play alike everywhere.',
  ],
  [
    'Q: Does Corvantis modify or compress my original tracks?',
    'No. Originals are only read; the new audio goes to the destination folder you choose.',
  ],
  [
    'Q: Which mode should I use for a live DJ set?',
    'PreserveDynamics at -12.0 LUFS and -1.0 dBTP for modern club tracks that are already loud; MatchTarget when you mix older dynamic tracks, vinyl rips and modern productions, to keep the volume even across transitions.',
  ],
  [
    'Q: Can I run Corvantis offline while traveling?',
    'Yes. No internet connection is needed: the whole audio engine runs on your machine.',
  ],
];

function FaqChapter() {
  return (
    <Chapter id="ch-faq">
      <dl className="guide-faq">
        {FAQ.map(([question, answer]) => (
          <div key={question}>
            <dt>{question}</dt>
            <dd>{answer}</dd>
          </div>
        ))}
      </dl>
    </Chapter>
  );
}

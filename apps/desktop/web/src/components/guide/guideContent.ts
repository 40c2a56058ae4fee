// The fixed parts of the user guide: chapters, figures and the field-manual links.

/**
 * Where the "Read Guide" articles live: a site given at build time (vite.config.ts), empty
 * unless set; without one the links open the matching chapter of this guide.
 */
export const GUIDE_SITE_BASE: string = __GUIDE_SITE_BASE__;

export type ChapterIcon =
  | 'compass'
  | 'book'
  | 'layers'
  | 'volume'
  | 'sliders'
  | 'cpu'
  | 'file'
  | 'settings'
  | 'help';

export interface GuideChapter {
  id: string;
  button: string;
  heading: string;
  icon: ChapterIcon;
}

export const GUIDE_CHAPTERS: readonly GuideChapter[] = [
  { id: 'ch-philosophy', button: '1. Philosophy', heading: 'Chapter 1: Introduction & Philosophy', icon: 'compass' },
  { id: 'ch-quickstart', button: '2. Quick Start', heading: 'Chapter 2: Quick Start Walkthrough', icon: 'book' },
  { id: 'ch-formats', button: '3. Formats', heading: 'Chapter 3: Audio Ingestion & Supported Formats', icon: 'layers' },
  { id: 'ch-loudness', button: '4. Loudness', heading: 'Chapter 4: Loudness Standards & DJ Mechanics', icon: 'volume' },
  { id: 'ch-modes', button: '5. Modes', heading: 'Chapter 5: Processing Modes Deep-Dive', icon: 'sliders' },
  { id: 'ch-ceilings', button: '6. Ceilings', heading: 'Chapter 6: Safety Ceilings & Headroom Shortfalls', icon: 'sliders' },
  { id: 'ch-batch', button: '7. Batch', heading: 'Chapter 7: Batch Orchestration & Native Desktop Integration', icon: 'cpu' },
  { id: 'ch-waveform', button: '8. Waveform', heading: 'Chapter 8: Interactive Waveform Inspector', icon: 'sliders' },
  { id: 'ch-verification', button: '9. Verification', heading: 'Chapter 9: Independent Verification & Audit Reports', icon: 'file' },
  { id: 'ch-settings', button: '10. Settings', heading: 'Chapter 10: Advanced Settings & Optimization', icon: 'settings' },
  { id: 'ch-faq', button: 'FAQ', heading: 'Frequently Asked Questions (FAQ)', icon: 'help' },
];

export interface GuideFigure {
  src: string;
  alt: string;
  caption: string;
}

export const GUIDE_FIGURES = {
  emptyLibrary: {
    src: '/guide/01-empty-library-dropzone.png',
    alt: 'Figure 2.1: Initial Crate DropZone with drag-and-drop ingestion',
    caption:
      'Figure 2.1: Initial Crate DropZone with drag-and-drop ingestion, format badges (WAV, AIFF, FLAC, MP3, M4A), and the 1-click test fixture button.',
  },
  planningTable: {
    src: '/guide/02-batch-ingestion-and-planning.png',
    alt: 'Figure 2.2: Batch Ingestion & Planning Table',
    caption:
      'Figure 2.2: Batch Ingestion & Planning Table displaying target loudness, peak ceiling, detected LUFS, representative drop LUFS, and calculated gain plans across 5 tracks.',
  },
  inspector: {
    src: '/guide/03-track-inspector-and-meter.png',
    alt: 'Figure 4.1: Track Inspector in Advanced Mode showing live BS.1770-4 AudioMeter',
    caption:
      'Figure 4.1: Track Inspector in Advanced Mode showing live BS.1770-4 AudioMeter, true peak ceiling alerts, format telemetry, and inline waveform lane.',
  },
  comparison: {
    src: '/guide/04-waveform-comparison-hud.png',
    alt: 'Figure 8.1: Dual-Lane Waveform Comparison HUD',
    caption:
      'Figure 8.1: Waveform Comparison HUD comparing Original vs. Processed Output passes with zoom controls, timestamp readouts, and true-peak guidelines.',
  },
  audit: {
    src: '/guide/06-batch-verification-results.png',
    alt: 'Figure 9.1: Independent Verification & Audit Reports',
    caption:
      'Figure 9.1: Library Verification & Audit Reports view showing verified compliance across all 5 tracks with sample-accurate checks and stat card halos.',
  },
} satisfies Record<string, GuideFigure>;

export interface FieldManualLink {
  title: string;
  /** The article's path on the guide site. */
  path: string;
  /** The chapter of this guide on the article's subject. */
  chapter: string;
}

export const FIELD_MANUALS = {
  calibrate: {
    title: 'How to Calibrate Rekordbox & USB Crates for Club Sound Systems',
    path: '/articles/how-to-calibrate-rekordbox-usb-crates-for-club-sound-systems.html',
    // The chapter that sets an output's target and ceiling per sound system, club players included.
    chapter: 'ch-ceilings',
  },
  frameGain: {
    title: 'Lossless MP3 FrameGain & Headroom Shortfall Guide',
    path: '/articles/lossless-mp3-framegain-and-headroom-shortfall-guide.html',
    chapter: 'ch-ceilings',
  },
  intersample: {
    title: 'How to Diagnose Intersample Distortion with the Waveform HUD',
    path: '/articles/how-to-diagnose-intersample-clipping-waveform-hud.html',
    chapter: 'ch-waveform',
  },
} satisfies Record<string, FieldManualLink>;

/** The article's address on the guide site, with exactly one slash between the two. */
export function articleUrl(path: string, base: string = GUIDE_SITE_BASE): string {
  return `${base.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`;
}

/** Whether the "Read Guide" links leave the application (a guide site was set at build time). */
export function hasGuideSite(base: string = GUIDE_SITE_BASE): boolean {
  return base.trim() !== '';
}

/** Where a "Read Guide" link leads: the article on the guide site, else the matching chapter here. */
export function fieldManualHref(link: FieldManualLink, base: string = GUIDE_SITE_BASE): string {
  return hasGuideSite(base) ? articleUrl(link.path, base.trim()) : `#${link.chapter}`;
}

const TRIAD_COLUMNS: readonly (readonly string[])[] = [
  ['Local-First', '100% Offline', 'Zero Cloud/Track', 'Telemetry Leak'],
  ['Source Media', 'Immutability', 'Never Overwrite', 'Original Sources'],
  ['Independent', 'Remeasurement', 'Re-read Disk', 'After Staging'],
];

function centred(text: string, width: number): string {
  const left = Math.floor((width - text.length) / 2);
  return ' '.repeat(left) + text + ' '.repeat(width - text.length - left);
}

/** The chapter 1 diagram, boxed with line-drawing characters. */
export function triadDiagram(cellWidth = 20): string {
  const inner = cellWidth * 3 + 2;
  const rule = (left: string, join: string, right: string) =>
    left + Array(3).fill('─'.repeat(cellWidth)).join(join) + right;
  const lines = [
    `┌${'─'.repeat(inner)}┐`,
    `│${centred('THE CORVANTIS TRIAD', inner)}│`,
    rule('├', '┬', '┤'),
  ];
  for (let row = 0; row < TRIAD_COLUMNS[0].length; row += 1) {
    lines.push(`│${TRIAD_COLUMNS.map((column) => centred(column[row], cellWidth)).join('│')}│`);
  }
  lines.push(rule('└', '┴', '┘'));
  return lines.join('\n');
}

import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../app/App';
import { UserGuideView } from './UserGuideView';
import { articleUrl, FIELD_MANUALS, fieldManualHref } from './guideContent';

// jsdom has no layout: record which element each scroll was asked of.
function recordScrolls() {
  const scrolled: { id: string; options: unknown }[] = [];
  const original = Element.prototype.scrollIntoView;
  beforeEach(() => {
    scrolled.length = 0;
    Element.prototype.scrollIntoView = function (this: Element, options?: unknown) {
      scrolled.push({ id: this.id, options });
    };
  });
  afterEach(() => {
    Element.prototype.scrollIntoView = original;
  });
  return scrolled;
}

function reduceMotion(reduce: boolean) {
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: reduce && query.includes('reduce'), media: query }));
}
afterEach(() => {
  vi.unstubAllGlobals();
});

const CHAPTER_BUTTONS: { button: string; id: string; heading: string }[] = [
  { button: '1. Philosophy', id: 'ch-philosophy', heading: 'Chapter 1: Introduction & Philosophy' },
  { button: '2. Quick Start', id: 'ch-quickstart', heading: 'Chapter 2: Quick Start Walkthrough' },
  { button: '3. Formats', id: 'ch-formats', heading: 'Chapter 3: Audio Ingestion & Supported Formats' },
  { button: '4. Loudness', id: 'ch-loudness', heading: 'Chapter 4: Loudness Standards & DJ Mechanics' },
  { button: '5. Modes', id: 'ch-modes', heading: 'Chapter 5: Processing Modes Deep-Dive' },
  { button: '6. Ceilings', id: 'ch-ceilings', heading: 'Chapter 6: Safety Ceilings & Headroom Shortfalls' },
  { button: '7. Batch', id: 'ch-batch', heading: 'Chapter 7: Batch Orchestration & Native Desktop Integration' },
  { button: '8. Waveform', id: 'ch-waveform', heading: 'Chapter 8: Interactive Waveform Inspector' },
  { button: '9. Verification', id: 'ch-verification', heading: 'Chapter 9: Independent Verification & Audit Reports' },
  { button: '10. Settings', id: 'ch-settings', heading: 'Chapter 10: Advanced Settings & Optimization' },
  { button: 'FAQ', id: 'ch-faq', heading: 'Frequently Asked Questions (FAQ)' },
];

describe('UserGuideView', () => {
  const scrolled = recordScrolls();

  it('scrolls each chapter button to its own section, in page order', async () => {
    reduceMotion(false);
    const user = userEvent.setup();
    render(<UserGuideView onBackToLibrary={() => {}} />);
    const nav = screen.getByRole('navigation', { name: 'Guide chapters' });
    expect(within(nav).getAllByRole('button').map((b) => b.textContent)).toEqual(
      CHAPTER_BUTTONS.map((c) => c.button),
    );
    const sections = Array.from(document.querySelectorAll('section.guide-chapter'));
    expect(sections.map((s) => s.id)).toEqual(CHAPTER_BUTTONS.map((c) => c.id));

    for (const { button, id, heading } of CHAPTER_BUTTONS) {
      await user.click(within(nav).getByRole('button', { name: button }));
      expect(scrolled.at(-1)).toEqual({ id, options: { behavior: 'smooth', block: 'start' } });
      expect(within(document.getElementById(id)!).getByRole('heading', { level: 2 })).toHaveTextContent(heading);
    }
    expect(scrolled).toHaveLength(CHAPTER_BUTTONS.length);
  });

  it('jumps without smooth motion under the reduced-motion preference', async () => {
    reduceMotion(true);
    const user = userEvent.setup();
    render(<UserGuideView onBackToLibrary={() => {}} />);
    await user.click(screen.getByRole('button', { name: 'FAQ' }));
    expect(scrolled).toEqual([{ id: 'ch-faq', options: { behavior: 'auto', block: 'start' } }]);
  });

  it('raises onBackToLibrary from "Return to Library"', async () => {
    const onBack = vi.fn();
    const user = userEvent.setup();
    render(<UserGuideView onBackToLibrary={onBack} />);
    await user.click(screen.getByTestId('guide-back-btn'));
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it('opens the matching chapter of this guide from each field manual, in this window', async () => {
    reduceMotion(false);
    const user = userEvent.setup();
    render(<UserGuideView onBackToLibrary={() => {}} />);
    const links = screen.getAllByRole('link', { name: 'Read Guide' });
    expect(links.map((link) => link.getAttribute('href'))).toEqual(['#ch-ceilings', '#ch-ceilings', '#ch-waveform']);
    for (const link of links) expect(link).not.toHaveAttribute('target');
    await user.click(links[1]);
    expect(scrolled).toEqual([{ id: 'ch-ceilings', options: { behavior: 'smooth', block: 'start' } }]);
  });

  // Each article's subject, and what the chapter its link opens must say about it.
  it.each([
    {
      article: 'How to Calibrate Rekordbox & USB Crates for Club Sound Systems',
      chapter: 'ch-ceilings',
      covers: ['targetLufs', 'truePeakCeilingDbtp', 'Club systems', 'professional players'],
    },
    {
      article: 'Lossless MP3 FrameGain & Headroom Shortfall Guide',
      chapter: 'ch-ceilings',
      covers: ['Headroom Shortfalls', 'lossy MP3'],
    },
    {
      article: 'How to Diagnose Intersample Distortion with the Waveform HUD',
      chapter: 'ch-waveform',
      covers: ['comparison dialog', 'sample peaks'],
    },
  ])('$article opens the chapter on its subject', async ({ article, chapter, covers }) => {
    reduceMotion(true);
    const user = userEvent.setup();
    render(<UserGuideView onBackToLibrary={() => {}} />);
    const card = screen.getByText(article).closest('aside')!;
    await user.click(within(card).getByRole('link', { name: 'Read Guide' }));
    expect(scrolled).toEqual([{ id: chapter, options: { behavior: 'auto', block: 'start' } }]);
    for (const words of covers) expect(document.getElementById(chapter)).toHaveTextContent(words);
  });

  it.each([
    { base: '', href: '#ch-ceilings' },
    { base: '   ', href: '#ch-ceilings' },
    {
      base: 'https://guide.example.org/',
      href: 'https://guide.example.org/articles/how-to-calibrate-rekordbox-usb-crates-for-club-sound-systems.html',
    },
  ])('leads a field manual with the guide site "$base" to $href', ({ base, href }) => {
    expect(fieldManualHref(FIELD_MANUALS.calibrate, base)).toBe(href);
  });

  it.each([
    { base: 'https://corvantis.app', path: '/articles/a.html', url: 'https://corvantis.app/articles/a.html' },
    { base: 'https://corvantis.app/', path: '/articles/a.html', url: 'https://corvantis.app/articles/a.html' },
    { base: 'https://example.org/docs', path: 'articles/a.html', url: 'https://example.org/docs/articles/a.html' },
  ])('joins $base and $path with one slash', ({ base, path, url }) => {
    expect(articleUrl(path, base)).toBe(url);
  });

  it('shows the five figures from the embedded guide folder with their alternative texts', () => {
    render(<UserGuideView onBackToLibrary={() => {}} />);
    const images = screen.getAllByRole('img').filter((img) => img.tagName === 'IMG');
    expect(images.map((img) => img.getAttribute('src'))).toEqual([
      '/guide/01-empty-library-dropzone.png',
      '/guide/02-batch-ingestion-and-planning.png',
      '/guide/03-track-inspector-and-meter.png',
      '/guide/04-waveform-comparison-hud.png',
      '/guide/06-batch-verification-results.png',
    ]);
    expect(screen.getByAltText('Figure 8.1: Dual-Lane Waveform Comparison HUD').closest('section')).toHaveAttribute(
      'id',
      'ch-waveform',
    );
  });
});

describe('the guide screen in the application root', () => {
  recordScrolls();

  it.each([
    { opener: 'the Guide navigation button', open: () => screen.getByRole('button', { name: 'Guide' }) },
    { opener: 'the help button', open: () => screen.getByRole('button', { name: 'User Guide Documentation' }) },
  ])('opens from $opener and "Return to Library" brings the library back', async ({ open }) => {
    const user = userEvent.setup();
    render(<App />);
    await user.click(open());
    expect(await screen.findByRole('heading', { name: 'Corvantis User Guide & Technical Manual' })).toBeVisible();
    expect(screen.queryByRole('button', { name: 'Select audio files' })).toBeNull();

    await user.click(screen.getByTestId('guide-back-btn'));
    expect(screen.queryByTestId('guide-view')).toBeNull();
    expect(screen.getByRole('button', { name: 'Select audio files' })).toBeVisible();
    expect(screen.getByRole('button', { name: 'Library' })).toHaveAttribute('aria-pressed', 'true');
  });
});

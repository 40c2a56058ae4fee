import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { MusicExplorer, type MusicExplorerProps } from './MusicExplorer';

function props(overrides: Partial<MusicExplorerProps> = {}): MusicExplorerProps {
  return {
    rootFolders: [],
    onAddRootFolder: vi.fn(),
    onRemoveRootFolder: vi.fn(),
    onSelectRootFolder: vi.fn(),
    isCollapsed: false,
    onToggleCollapse: vi.fn(),
    currentLoadedTrackCount: 0,
    onOpenFolderInExplorer: vi.fn(),
    selectedRoot: null,
    onClearLibrary: vi.fn(),
    ...overrides,
  };
}

const rowOf = (name: string) => screen.getByRole('button', { name: `Load tracks from ${name}` }).closest('li')!;

describe('MusicExplorer', () => {
  it('invites a first root when none is saved', () => {
    const p = props();
    render(<MusicExplorer {...p} />);
    expect(screen.getByText('SAVED MUSIC ROOTS (0)')).toBeInTheDocument();
    expect(screen.getByText('No Root Folders Yet')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Select Root Folder' }));
    expect(p.onAddRootFolder).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: 'Clear active library session' })).toBeNull();
    expect(screen.getByText('0 tracks')).toBeInTheDocument();
  });

  it('marks the first row without a selection and shows each root with its count and actions', () => {
    const p = props({
      rootFolders: ['C:\\Music', '/home/dj/Crate/'],
      tracksInRootsCount: { 'C:\\Music': 3 },
      currentLoadedTrackCount: 1,
    });
    const { rerender } = render(<MusicExplorer {...p} />);
    expect(rowOf('Music')).toHaveClass('is-selected');
    expect(rowOf('Crate')).not.toHaveClass('is-selected');
    expect(within(rowOf('Music')).getByTitle('Tracks currently loaded from this root')).toHaveTextContent('3');
    expect(within(rowOf('Crate')).getByTitle('Tracks currently loaded from this root')).toHaveTextContent('0');
    expect(screen.getByText('1 track')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Scan tracks from Crate' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove Music from roots' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open Crate in file explorer' }));
    expect(p.onSelectRootFolder).toHaveBeenCalledWith('/home/dj/Crate/');
    expect(p.onRemoveRootFolder).toHaveBeenCalledWith('C:\\Music');
    expect(p.onOpenFolderInExplorer).toHaveBeenCalledWith('/home/dj/Crate/');
    rerender(<MusicExplorer {...p} selectedRoot="/home/dj/Crate/" />);
    expect(rowOf('Crate')).toHaveClass('is-selected');
    expect(rowOf('Music')).not.toHaveClass('is-selected');
  });

  it('offers cancel while importing and refuses to clear while processing', () => {
    const p = props({ currentLoadedTrackCount: 2, isImporting: true, isProcessing: true, onCancelImport: vi.fn() });
    render(<MusicExplorer {...p} batchStatus="Processing" />);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel active import' }));
    expect(p.onCancelImport).toHaveBeenCalledTimes(1);
    const clear = screen.getByRole('button', { name: 'Clear active library session' });
    expect(clear).toBeDisabled();
    expect(clear).toHaveAttribute('title', 'Cannot clear library while processing is active');
    expect(screen.getByText('Processing')).toBeInTheDocument();
  });

  it('collapses to a rail that still loads roots', () => {
    const p = props({ rootFolders: ['/a/Sets'], isCollapsed: true });
    render(<MusicExplorer {...p} />);
    const rail = screen.getByRole('navigation', { name: 'Root Explorer Rail' });
    fireEvent.click(within(rail).getByRole('button', { name: 'Load tracks from Sets' }));
    fireEvent.click(within(rail).getByRole('button', { name: 'Expand Root Explorer' }));
    expect(p.onSelectRootFolder).toHaveBeenCalledWith('/a/Sets');
    expect(p.onToggleCollapse).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('MUSIC EXPLORER')).toBeNull();
  });
});

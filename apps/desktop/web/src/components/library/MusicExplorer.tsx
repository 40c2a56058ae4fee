import {
  ChevronLeft,
  ChevronRight,
  ExternalLink,
  Folder,
  FolderPlus,
  Plus,
  RefreshCw,
  Trash2,
  X,
} from 'lucide-react';
import { rootDisplayName } from '../../model/roots';
import './MusicExplorer.css';

export interface MusicExplorerProps {
  rootFolders: string[];
  onAddRootFolder: () => void;
  onRemoveRootFolder: (root: string) => void;
  onSelectRootFolder: (root: string) => void;
  isCollapsed: boolean;
  onToggleCollapse: () => void;
  currentLoadedTrackCount: number;
  /** Per root, the loaded tracks from it. */
  tracksInRootsCount?: Record<string, number>;
  onOpenFolderInExplorer: (root: string) => void;
  selectedRoot: string | null;
  batchStatus?: string;
  onClearLibrary: () => void;
  isProcessing?: boolean;
  isImporting?: boolean;
  onCancelImport?: () => void;
}

function ExplorerRail(props: MusicExplorerProps) {
  return (
    <nav className="explorer-rail" aria-label="Root Explorer Rail">
      <button type="button" className="rail-btn" aria-label="Expand Root Explorer" onClick={props.onToggleCollapse}>
        <ChevronRight size={16} aria-hidden="true" />
      </button>
      <button type="button" className="rail-btn" aria-label="Add Music Root Folder" onClick={props.onAddRootFolder}>
        <Plus size={16} aria-hidden="true" />
      </button>
      {props.rootFolders.map((root) => (
        <button
          key={root}
          type="button"
          className="rail-btn rail-root"
          title={root}
          aria-label={`Load tracks from ${rootDisplayName(root)}`}
          onClick={() => props.onSelectRootFolder(root)}
        >
          <Folder size={16} aria-hidden="true" />
        </button>
      ))}
    </nav>
  );
}

function ActiveBatch(props: MusicExplorerProps) {
  const { currentLoadedTrackCount: count, isProcessing = false, isImporting = false } = props;
  return (
    <section className="explorer-batch">
      <div className="explorer-batch-head">
        <h3>ACTIVE BATCH</h3>
        {isImporting && props.onCancelImport && (
          <button
            type="button"
            className="batch-cancel-btn"
            aria-label="Cancel active import"
            title="Cancel track import and analysis"
            onClick={props.onCancelImport}
          >
            <X size={12} aria-hidden="true" />
            Cancel
          </button>
        )}
        {count > 0 && (
          <button
            type="button"
            className="batch-clear-btn"
            aria-label="Clear active library session"
            title={
              isProcessing
                ? 'Cannot clear library while processing is active'
                : 'Clear all tracks from active library session'
            }
            disabled={isProcessing}
            onClick={props.onClearLibrary}
          >
            <Trash2 size={12} aria-hidden="true" />
            Clear
          </button>
        )}
      </div>
      <p className="batch-summary">
        <strong>{`${count} ${count === 1 ? 'track' : 'tracks'}`}</strong>
        <span className="batch-status">
          <span className="status-dot" aria-hidden="true" />
          {props.batchStatus ?? 'Ready'}
        </span>
      </p>
    </section>
  );
}

function RootRow({ root, selected, count, props }: { root: string; selected: boolean; count: number; props: MusicExplorerProps }) {
  const name = rootDisplayName(root);
  return (
    <li className={`root-item${selected ? ' is-selected' : ''}`}>
      <button
        type="button"
        className="root-load"
        title={root}
        aria-label={`Load tracks from ${name}`}
        onClick={() => props.onSelectRootFolder(root)}
      >
        <Folder size={14} aria-hidden="true" />
        <span className="truncate-text">{name}</span>
      </button>
      <span className="root-count" title="Tracks currently loaded from this root">
        {count}
      </span>
      <button
        type="button"
        className="root-tool"
        title="Scan & Load Tracks into Batch"
        aria-label={`Scan tracks from ${name}`}
        onClick={() => props.onSelectRootFolder(root)}
      >
        <RefreshCw size={12} aria-hidden="true" />
      </button>
      <button
        type="button"
        className="root-tool"
        title="Remove from Saved Roots"
        aria-label={`Remove ${name} from roots`}
        onClick={() => props.onRemoveRootFolder(root)}
      >
        <X size={12} aria-hidden="true" />
      </button>
      <button
        type="button"
        className="root-open"
        title={root}
        aria-label={`Open ${name} in file explorer`}
        onClick={() => props.onOpenFolderInExplorer(root)}
      >
        <ExternalLink size={12} aria-hidden="true" />
      </button>
    </li>
  );
}

/** The library's left sidebar: saved music roots and the active batch. */
export function MusicExplorer(props: MusicExplorerProps) {
  if (props.isCollapsed) return <ExplorerRail {...props} />;
  const { rootFolders, tracksInRootsCount = {} } = props;
  const selected = props.selectedRoot ?? rootFolders[0] ?? null;
  return (
    <aside className="root-explorer" aria-label="Root Music Explorer">
      <div className="explorer-heading">
        <h2>MUSIC EXPLORER</h2>
        <button
          type="button"
          className="explorer-collapse"
          aria-label="Collapse Sidebar"
          title="Collapse Sidebar"
          onClick={props.onToggleCollapse}
        >
          <ChevronLeft size={16} aria-hidden="true" />
        </button>
      </div>
      <button type="button" className="explorer-add" aria-label="Add Music Root Folder" onClick={props.onAddRootFolder}>
        <Plus size={14} aria-hidden="true" />
        Add
      </button>
      <ActiveBatch {...props} />
      <section className="explorer-roots">
        <h3>{`SAVED MUSIC ROOTS (${rootFolders.length})`}</h3>
        {rootFolders.length === 0 ? (
          <div className="no-roots">
            <FolderPlus size={24} aria-hidden="true" />
            <p className="no-roots-title">No Root Folders Yet</p>
            <p className="no-roots-note">
              Add your music library folders for quick 1-click scanning and batch loading.
            </p>
            <button type="button" aria-label="Select Root Folder" onClick={props.onAddRootFolder}>
              + Select Root Folder
            </button>
          </div>
        ) : (
          <ul className="root-list">
            {rootFolders.map((root) => (
              <RootRow
                key={root}
                root={root}
                selected={root === selected}
                count={tracksInRootsCount[root] ?? 0}
                props={props}
              />
            ))}
          </ul>
        )}
      </section>
    </aside>
  );
}

import { CircleHelp, Power, Settings, ShieldCheck } from 'lucide-react';
import { memo } from 'react';
import { appVersion, isDesktopShell } from '../../bridge/env';
import { errorText } from '../../bridge/errors';
import { Logo } from './Logo';

export type Screen = 'library' | 'mixer' | 'results' | 'guide';

export const SCREENS: ReadonlyArray<{ screen: Screen; label: string }> = [
  { screen: 'library', label: 'Library' },
  { screen: 'mixer', label: 'Mixer Preview' },
  { screen: 'results', label: 'Audit' },
  { screen: 'guide', label: 'Guide' },
];

export interface HeaderBarProps {
  simpleMode?: boolean;
  onSimpleModeChange?: (simple: boolean) => void;
  onOpenSettings: () => void;
  activeScreen: Screen;
  onNavigate: (screen: Screen) => void;
  onNotify?: (message: string) => void;
}

async function closeCurrentWindow(onNotify?: (message: string) => void) {
  try {
    const { getCurrentWindow } = await import('../../bridge/shell/window');
    await getCurrentWindow().close();
  } catch (error) {
    onNotify?.(`Could not close Corvantis: ${errorText(error)}`);
  }
}

/** The header: brand, screens, simple mode, settings and quit; renders again only when its values change. */
export const HeaderBar = memo(function HeaderBar({
  simpleMode = false,
  onSimpleModeChange,
  onOpenSettings,
  activeScreen,
  onNavigate,
  onNotify,
}: HeaderBarProps) {
  return (
    <header className="app-header">
      <div className="header-brand">
        <Logo size={32} className="corvantis-mark" />
        <h1>Corvantis</h1>
        <span className="brand-badge">PRO DJ LOUDNESS</span>
        <span className="desktop-version" aria-label={`Application version ${appVersion}`}>
          v{appVersion}
        </span>
      </div>

      <nav className="header-nav" aria-label="Main navigation">
        {SCREENS.map(({ screen, label }) => (
          <button
            key={screen}
            type="button"
            aria-pressed={activeScreen === screen}
            onClick={() => onNavigate(screen)}
          >
            {label}
          </button>
        ))}
      </nav>

      <div className="header-actions">
        {onSimpleModeChange && (
          <div className="view-mode-switch" role="group" aria-label="Interface mode">
            <button type="button" aria-pressed={simpleMode} onClick={() => onSimpleModeChange(true)}>
              Simple
            </button>
            <button type="button" aria-pressed={!simpleMode} onClick={() => onSimpleModeChange(false)}>
              Advanced
            </button>
          </div>
        )}
        <span className="local-assurance">
          <ShieldCheck size={16} aria-hidden="true" />
          Local &amp; Immutable
        </span>
        <div className="header-utilities">
          <button type="button" aria-label="Settings" onClick={onOpenSettings}>
            <Settings size={18} aria-hidden="true" />
          </button>
          <button
            type="button"
            aria-label="User Guide Documentation"
            title="Help"
            onClick={() => onNavigate('guide')}
          >
            <CircleHelp size={18} aria-hidden="true" />
          </button>
          <button
            type="button"
            aria-label="Close Corvantis"
            title={isDesktopShell ? 'Close Corvantis safely' : 'Close is available in the desktop app'}
            disabled={!isDesktopShell}
            onClick={() => void closeCurrentWindow(onNotify)}
          >
            <Power size={18} aria-hidden="true" />
          </button>
        </div>
      </div>
    </header>
  );
});

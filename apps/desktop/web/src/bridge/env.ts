import { SHELL_BRIDGE_GLOBAL } from './shell/protocol';

/** The build version, taken from the project's one version source at build time. */
export const appVersion: string = __APP_VERSION__;

/**
 * True when the page runs inside the desktop shell, false in an ordinary browser
 * (simulation mode). Decided once, when this script loads.
 */
export const isDesktopShell: boolean =
  typeof window !== 'undefined' &&
  (window as unknown as Record<string, unknown>)[SHELL_BRIDGE_GLOBAL] != null;

// The host facilities the page uses besides its own commands: the window
// title, bringing the window to the front and the host's version. The window
// calls are fired without waiting, and a refusal has no further effect.

import { invokeHostFacility } from './bridge';

export function setWindowTitle(title: string): void {
  invokeHostFacility('window', 'set_title', { title }).catch(() => {});
}

/** Show, un-minimise and focus, started in this order. */
export function bringWindowToFront(): void {
  for (const c of ['show', 'unminimize', 'set_focus']) invokeHostFacility('window', c).catch(() => {});
}

/** The host's application version, or null when the host does not answer. */
export async function hostAppVersion(): Promise<string | null> {
  try {
    const v = await invokeHostFacility<unknown>('app', 'version');
    return typeof v === 'string' && v ? v : null;
  } catch {
    return null;
  }
}

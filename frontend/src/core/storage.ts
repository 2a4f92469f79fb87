// Every key the page keeps in local storage, in one place, and the three
// guarded accessors the rest of the page uses. Storage can be missing, full or
// refused by the web view; callers get null / false instead of an exception.

export const StorageKey = {
  lang: 'tw_lang',
  org: 'tw_org',
  ws: 'tw_ws',
  name: 'tw_name',
  email: 'tw_email',
  // Plain copies of the session token written by older builds; only read to
  // move them into the credential store, then removed.
  jwtLegacy: 'tw_jwt',
  jwtPlaintextFallback: 'tw_jwt_plaintext_fallback',
  jwtBackend: 'tw_jwt_backend',
  sidebarCollapsed: 'tw_sb_collapsed',
  fontScale: 'tw_set_font',
  autonomous: 'tw_set_autonomous',
  autoApprove: 'tw_set_autoApprove',
} as const;

export type StorageKeyName = (typeof StorageKey)[keyof typeof StorageKey];

/** Chart positions of one workspace. */
export function orgPositionsKey(workspaceId: string): string {
  return 'tw_org_pos_' + workspaceId;
}

/** Pinned binding-key fingerprint of one PC launcher. */
export function launcherPinKey(workspaceId: string, deviceId: string): string {
  return 'tw_launcher_pin:' + workspaceId + ':' + deviceId;
}

/** Every cache record starts with this; the digit is the record format. */
export const SWR_KEY_PREFIX = 'tw_swr_';
export function swrKey(scope: string, key: string): string {
  return 'tw_swr_1:' + scope + ':' + key;
}

function storage(): Storage | null {
  try {
    return window.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readStorage(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Returns false when the value could not be stored (no storage, quota). */
export function writeStorage(key: string, value: string): boolean {
  try {
    const s = storage();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStorage(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    /* storage refused: nothing to remove */
  }
}

/** All keys currently stored, in index order; empty when storage is unusable. */
export function storageKeys(): string[] {
  try {
    const s = storage();
    if (!s) return [];
    const keys: string[] = [];
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k !== null) keys.push(k);
    }
    return keys;
  } catch {
    return [];
  }
}

/** Removes every stored key that starts with `prefix`. The keys are listed
 * before the first removal: WebKitGTK reorders its keys when one goes, so a
 * walk by index while removing skips some. */
export function removeStorageWithPrefix(prefix: string): void {
  for (const k of storageKeys()) if (k.startsWith(prefix)) removeStorage(k);
}

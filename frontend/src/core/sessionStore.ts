// The session token lives in the operating system's credential store, reached
// through the host's session_secret_* commands. Older builds kept plain copies
// in local storage; restoring or saving moves them into the store and removes
// them, so after a successful restore or save no plain copy is left behind.
//
//   const jwt = await restoreSession();   // token, null, or throws SecureSessionStoreError
//   await saveSession(jwt);               // 'keychain', or throws
//   await clearSession();                 // never throws

import { invokeCommand } from './bridge';
import { StorageKey, readStorage, removeStorage, writeStorage } from './storage';

const TAG = '[sessionStore]';

export type SecureOperation = 'read' | 'write';

export class SecureSessionStoreError extends Error {
  readonly operation: SecureOperation;
  constructor(operation: SecureOperation, cause: string) {
    super(operation === 'read' ? 'secure_session_read_failed' : 'secure_session_write_failed', { cause });
    this.name = 'SecureSessionStoreError';
    this.operation = operation;
  }
}

export type ReadOutcome = { ok: true; jwt: string | null } | { ok: false; reason: string };
export type WriteOutcome = { ok: true } | { ok: false; reason: string };

function rejectionText(e: unknown): string {
  return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
}

export async function readSessionSecret(): Promise<ReadOutcome> {
  try {
    const value = await invokeCommand<unknown>('session_secret_get');
    return { ok: true, jwt: typeof value === 'string' ? value : null };
  } catch (e) {
    const reason = rejectionText(e);
    console.warn(TAG, 'session_secret_get failed:', reason);
    return { ok: false, reason };
  }
}

export async function writeSessionSecret(token: string): Promise<WriteOutcome> {
  try {
    await invokeCommand('session_secret_set', { value: token });
    return { ok: true };
  } catch (e) {
    const reason = rejectionText(e);
    console.warn(TAG, 'session_secret_set failed:', reason);
    return { ok: false, reason };
  }
}

// Moves one plain copy into the store. `alsoRemove` names the other copy,
// which would otherwise be left readable in local storage.
async function migratePlainCopy(key: string, value: string, alsoRemove?: string): Promise<string> {
  const w = await writeSessionSecret(value);
  if (!w.ok) throw new SecureSessionStoreError('write', w.reason);
  removeStorage(key);
  if (alsoRemove) removeStorage(alsoRemove);
  writeStorage(StorageKey.jwtBackend, 'keychain');
  return value;
}

export async function restoreSession(): Promise<string | null> {
  const r = await readSessionSecret();
  if (!r.ok) throw new SecureSessionStoreError('read', r.reason);
  if (r.jwt) {
    removeStorage(StorageKey.jwtLegacy);
    removeStorage(StorageKey.jwtPlaintextFallback);
    writeStorage(StorageKey.jwtBackend, 'keychain');
    return r.jwt;
  }
  const legacy = readStorage(StorageKey.jwtLegacy);
  if (legacy) return migratePlainCopy(StorageKey.jwtLegacy, legacy, StorageKey.jwtPlaintextFallback);
  const fallback = readStorage(StorageKey.jwtPlaintextFallback);
  if (fallback) return migratePlainCopy(StorageKey.jwtPlaintextFallback, fallback);
  return null;
}

export async function saveSession(token: string): Promise<'keychain'> {
  const w = await writeSessionSecret(token);
  if (!w.ok) throw new SecureSessionStoreError('write', w.reason);
  removeStorage(StorageKey.jwtLegacy);
  removeStorage(StorageKey.jwtPlaintextFallback);
  writeStorage(StorageKey.jwtBackend, 'keychain');
  return 'keychain';
}

export async function clearSession(): Promise<void> {
  removeStorage(StorageKey.jwtLegacy);
  removeStorage(StorageKey.jwtPlaintextFallback);
  removeStorage(StorageKey.jwtBackend);
  try {
    await invokeCommand('session_secret_delete');
  } catch (e) {
    console.warn(TAG, '키체인 항목 삭제 실패 — 평문 사본은 이미 제거했다', rejectionText(e));
  }
}

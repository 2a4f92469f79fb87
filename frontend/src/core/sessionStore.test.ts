import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('./bridge', () => ({ invokeCommand: (...a: unknown[]) => invoke(...a) }));

const { SecureSessionStoreError, clearSession, readSessionSecret, restoreSession, saveSession, writeSessionSecret } =
  await import('./sessionStore');

// A credential store backed by a variable; `fail` makes a command reject.
let stored: string | null;
let fail: Record<string, string>;
function fakeHost(cmd: string, args?: { value?: string }) {
  if (fail[cmd]) return Promise.reject(fail[cmd]);
  if (cmd === 'session_secret_get') return Promise.resolve(stored);
  if (cmd === 'session_secret_set') return ((stored = args!.value!), Promise.resolve(null));
  if (cmd === 'session_secret_delete') return Promise.resolve((stored = null));
  return Promise.reject(`command ${cmd} not found`);
}

function plainKeys() {
  return {
    jwt: localStorage.getItem('tw_jwt'),
    fallback: localStorage.getItem('tw_jwt_plaintext_fallback'),
    backend: localStorage.getItem('tw_jwt_backend'),
  };
}

describe('sessionStore', () => {
  beforeEach(() => {
    localStorage.clear();
    stored = null;
    fail = {};
    invoke.mockReset().mockImplementation(fakeHost);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  it('reads and writes through the credential-store commands', async () => {
    await expect(readSessionSecret()).resolves.toEqual({ ok: true, jwt: null });
    await expect(writeSessionSecret('tok')).resolves.toEqual({ ok: true });
    expect(invoke).toHaveBeenLastCalledWith('session_secret_set', { value: 'tok' });
    await expect(readSessionSecret()).resolves.toEqual({ ok: true, jwt: 'tok' });
    fail.session_secret_get = 'keychain_read: locked';
    await expect(readSessionSecret()).resolves.toEqual({ ok: false, reason: 'keychain_read: locked' });
  });

  it.each([
    {
      name: 'token in the store; stale plain copies are removed',
      store: 'K',
      jwt: 'J',
      fallback: 'F',
      result: 'K',
      after: { jwt: null, fallback: null, backend: 'keychain' },
      storeAfter: 'K',
    },
    {
      name: 'legacy copy is moved into the store',
      store: null,
      jwt: 'J',
      fallback: null,
      result: 'J',
      after: { jwt: null, fallback: null, backend: 'keychain' },
      storeAfter: 'J',
    },
    {
      name: 'empty legacy copy, fallback copy moved; only the fallback key removed',
      store: null,
      jwt: '',
      fallback: 'F',
      result: 'F',
      after: { jwt: '', fallback: null, backend: 'keychain' },
      storeAfter: 'F',
    },
    {
      name: 'nothing anywhere',
      store: null,
      jwt: null,
      fallback: null,
      result: null,
      after: { jwt: null, fallback: null, backend: null },
      storeAfter: null,
    },
  ])('restoreSession: $name', async ({ store, jwt, fallback, result, after, storeAfter }) => {
    stored = store;
    if (jwt !== null) localStorage.setItem('tw_jwt', jwt);
    if (fallback !== null) localStorage.setItem('tw_jwt_plaintext_fallback', fallback);
    await expect(restoreSession()).resolves.toBe(result);
    expect(plainKeys()).toEqual(after);
    expect(stored).toBe(storeAfter);
  });

  it('a failed read fails the restore even when a plain copy exists', async () => {
    localStorage.setItem('tw_jwt', 'J');
    fail.session_secret_get = 'keychain_open: no service';
    const err = await restoreSession().catch((e) => e);
    expect(err).toBeInstanceOf(SecureSessionStoreError);
    expect(err).toMatchObject({
      name: 'SecureSessionStoreError',
      message: 'secure_session_read_failed',
      operation: 'read',
      cause: 'keychain_open: no service',
    });
    expect(localStorage.getItem('tw_jwt')).toBe('J');
  });

  it('a failed migration write keeps the plain copy', async () => {
    localStorage.setItem('tw_jwt_plaintext_fallback', 'F');
    fail.session_secret_set = 'keychain_write: denied';
    const err = await restoreSession().catch((e) => e);
    expect(err).toMatchObject({ message: 'secure_session_write_failed', operation: 'write', cause: 'keychain_write: denied' });
    expect(plainKeys()).toEqual({ jwt: null, fallback: 'F', backend: null });
  });

  it('saveSession stores the token and leaves no plain copy', async () => {
    localStorage.setItem('tw_jwt', 'old');
    localStorage.setItem('tw_jwt_plaintext_fallback', 'old2');
    await expect(saveSession('new')).resolves.toBe('keychain');
    expect(stored).toBe('new');
    expect(plainKeys()).toEqual({ jwt: null, fallback: null, backend: 'keychain' });

    fail.session_secret_set = 'keychain_write: empty value';
    await expect(saveSession('')).rejects.toMatchObject({ operation: 'write', cause: 'keychain_write: empty value' });
  });

  it('clearSession removes the plain keys first and survives a failed delete', async () => {
    localStorage.setItem('tw_jwt', 'J');
    localStorage.setItem('tw_jwt_backend', 'keychain');
    fail.session_secret_delete = 'keychain_delete: locked';
    await expect(clearSession()).resolves.toBeUndefined();
    expect(plainKeys()).toEqual({ jwt: null, fallback: null, backend: null });
    expect(console.warn).toHaveBeenCalledWith(
      '[sessionStore]',
      '키체인 항목 삭제 실패 — 평문 사본은 이미 제거했다',
      'keychain_delete: locked',
    );
  });
});

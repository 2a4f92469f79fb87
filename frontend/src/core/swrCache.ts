// Stale-while-revalidate cache in local storage: a restarted window shows the
// last known lists at once while fresh data is fetched. Records expire after
// seven days (checked on reading); values whose JSON text exceeds 262,144
// characters are not cached at all. Every storage failure is swallowed.
//
//   cachePut(orgId, 'convos', list); const list = cacheGet(orgId, 'convos');

import { SWR_KEY_PREFIX, removeStorageWithPrefix, swrKey } from './storage';

export const CACHE_MAX_AGE_MS = 7 * 24 * 60 * 60 * 1000; // 604,800,000
export const CACHE_MAX_CHARS = 262_144;

interface CacheRecord {
  v: 1;
  at: number;
  data?: unknown;
}

function isRecord(x: unknown): x is CacheRecord {
  if (typeof x !== 'object' || x === null || Array.isArray(x)) return false;
  const r = x as Record<string, unknown>;
  return r.v === 1 && typeof r.at === 'number';
}

export function cacheGet<T = unknown>(scope: string, key: string): T | null {
  if (!scope) return null;
  try {
    const k = swrKey(scope, key);
    const text = window.localStorage.getItem(k);
    if (text === null) return null;
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      return null;
    }
    if (!isRecord(parsed)) return null;
    if (Date.now() - parsed.at > CACHE_MAX_AGE_MS) {
      window.localStorage.removeItem(k);
      return null;
    }
    return parsed.data === undefined ? null : (parsed.data as T);
  } catch {
    return null;
  }
}

export function cachePut(scope: string, key: string, data: unknown): void {
  if (!scope) return;
  try {
    const text = JSON.stringify({ v: 1, at: Date.now(), data });
    if (text.length > CACHE_MAX_CHARS) return;
    window.localStorage.setItem(swrKey(scope, key), text);
  } catch {
    /* full storage or unserialisable value: not cached */
  }
}

export function cacheClearAll(): void {
  removeStorageWithPrefix(SWR_KEY_PREFIX);
}

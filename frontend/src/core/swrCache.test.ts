import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CACHE_MAX_AGE_MS, CACHE_MAX_CHARS, cacheClearAll, cacheGet, cachePut } from './swrCache';

const KEY = 'tw_swr_1:ws1:convos';
const NOW = 1_800_000_000_000;

describe('swrCache', () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  it('stores a versioned record and reads it back', () => {
    cachePut('ws1', 'convos', [{ id: 'a', title: 'A' }]);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ v: 1, at: NOW, data: [{ id: 'a', title: 'A' }] });
    expect(cacheGet('ws1', 'convos')).toEqual([{ id: 'a', title: 'A' }]);
  });

  it.each([
    ['exactly seven days old', CACHE_MAX_AGE_MS, true],
    ['seven days and 1 ms old', CACHE_MAX_AGE_MS + 1, false],
  ])('a record %s: returned=%s (expired ones are removed)', (_name, age, kept) => {
    localStorage.setItem(KEY, JSON.stringify({ v: 1, at: NOW - age, data: 'x' }));
    expect(cacheGet('ws1', 'convos')).toBe(kept ? 'x' : null);
    expect(localStorage.getItem(KEY) !== null).toBe(kept);
  });

  it.each([
    ['malformed JSON', '{not json'],
    ['another record format', JSON.stringify({ v: 2, at: NOW, data: 1 })],
    ['a time that is not a number', JSON.stringify({ v: 1, at: '1', data: 1 })],
    ['not an object', '[1,2]'],
  ])('%s gives null and stays in storage', (_name, text) => {
    localStorage.setItem(KEY, text);
    expect(cacheGet('ws1', 'convos')).toBeNull();
    expect(localStorage.getItem(KEY)).toBe(text);
  });

  it('a record without data gives null', () => {
    localStorage.setItem(KEY, JSON.stringify({ v: 1, at: NOW }));
    expect(cacheGet('ws1', 'convos')).toBeNull();
  });

  it('an empty scope neither reads nor writes storage', () => {
    const get = vi.spyOn(Storage.prototype, 'getItem');
    const set = vi.spyOn(Storage.prototype, 'setItem');
    expect(cacheGet('', 'convos')).toBeNull();
    cachePut('', 'convos', 1);
    expect(get).not.toHaveBeenCalled();
    expect(set).not.toHaveBeenCalled();
    vi.restoreAllMocks();
  });

  it('measures the size limit in characters and keeps the old entry when over it', () => {
    const overhead = JSON.stringify({ v: 1, at: NOW, data: '' }).length;
    cachePut('ws1', 'convos', 'old');
    // Hangul is three bytes in UTF-8: a byte count would refuse this one.
    const fits = '가'.repeat(CACHE_MAX_CHARS - overhead);
    cachePut('ws1', 'convos', fits);
    expect(cacheGet('ws1', 'convos')).toBe(fits);
    cachePut('ws1', 'convos', 'old');
    cachePut('ws1', 'convos', fits + 'x'); // 262,145 characters
    expect(cacheGet('ws1', 'convos')).toBe('old');
  });

  it('swallows storage failures', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(() => cachePut('ws1', 'convos', 1)).not.toThrow();
    expect(cacheGet('ws1', 'convos')).toBeNull();
    vi.restoreAllMocks();
  });

  it('cacheClearAll removes every cache entry and nothing else', () => {
    cachePut('acct', 'workspaces', []);
    cachePut('ws1', 'convos', []);
    cachePut('ws2', 'hist:c1', []);
    localStorage.setItem('tw_lang', 'ko');
    localStorage.setItem('tw_swr_0:old', 'x');
    cacheClearAll();
    expect(Object.keys(localStorage)).toEqual(['tw_lang']);
  });

  it('cacheClearAll removes every cache entry when a removal reorders the keys', () => {
    // WebKitGTK hands out its keys in another order after a removal; model
    // that by moving the first key to the end on every removal.
    for (const k of ['tw_lang', 'tw_swr_1:a:convos', 'tw_swr_1:a:hist:c1', 'tw_swr_1:acct:workspaces', 'tw_org'])
      localStorage.setItem(k, '1');
    let order = Object.keys(localStorage);
    const remove = Storage.prototype.removeItem;
    vi.spyOn(Storage.prototype, 'key').mockImplementation((i: number) => order[i] ?? null);
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(function (this: Storage, k: string) {
      remove.call(this, k);
      order = order.filter((o) => o !== k);
      order.push(order.shift()!);
    });
    cacheClearAll();
    vi.restoreAllMocks();
    expect(Object.keys(localStorage).sort()).toEqual(['tw_lang', 'tw_org']);
  });
});

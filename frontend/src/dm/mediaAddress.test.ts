import { afterEach, describe, expect, it } from 'vitest';

import { dmMediaUrl } from './mediaAddress';

describe('dmMediaUrl', () => {
  afterEach(() => {
    delete (window as unknown as { __ornaveHost?: unknown }).__ornaveHost;
  });

  const base = 'http://127.0.0.1:40123/0123abcd/';

  it.each([
    ['windows', 'm 1', true, base, 'http://dmmedia.localhost/m%201'],
    ['linux with the host base', 'm 1', false, base, base + 'm%201'],
    ['linux without a base', 'm 1', false, undefined, 'dmmedia://localhost/m%201'],
    ['an empty base counts as none', 'abc', false, '', 'dmmedia://localhost/abc'],
    ['reserved characters are encoded', 'a/b?c#d', false, base, base + 'a%2Fb%3Fc%23d'],
  ])('%s', (_why, id, windows, mediaBase, want) => {
    expect(dmMediaUrl(id, windows, mediaBase)).toBe(want);
  });

  it('takes the base the host handed to the page by default', () => {
    expect(dmMediaUrl('m 1', false)).toBe('dmmedia://localhost/m%201');
    (window as unknown as { __ornaveHost: unknown }).__ornaveHost = {
      call: () => Promise.resolve(null),
      values: { mediaBase: base },
    };
    expect(dmMediaUrl('m 1', false)).toBe(base + 'm%201');
    expect(dmMediaUrl('m 1', true)).toBe('http://dmmedia.localhost/m%201');
  });
});

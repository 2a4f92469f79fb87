import { describe, expect, it } from 'vitest';
import { TestLauncher } from './testLauncher';
import {
  CREDENTIAL_LABEL,
  OFFER_LABEL,
  SAFETY_LABEL,
  base64UrlDecode,
  base64UrlEncode,
  checkP256Jwk,
  computeSafetyNumber,
  jwkThumbprint,
  lengthPrefixed,
  offerTranscript,
  sealCredentials,
  verifyOfferSignature,
  type OfferFields,
} from './sealing';

const hex = (b: Uint8Array) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join(' ');

const FIELDS: OfferFields = {
  orgId: 'ws-2',
  deviceId: 'dev-1',
  connectorId: 'mssql_erp',
  requestId: 'req-1',
  launcherNonceB64url: 'bm9uY2U',
  bindingFpr: 'fpr',
  kemJwkThumbprint: 'kfpr',
  exp: '1999999999',
};

async function launcherKeys() {
  const l = await TestLauncher.create();
  return { l, bindingJwk: l.bindingJwk, kemJwk: l.kemJwk };
}

describe('encodings', () => {
  it('base64url round-trips without padding and in the URL-safe alphabet', () => {
    const bytes = new Uint8Array([0xfb, 0xff, 0xbf, 0x01]);
    expect(base64UrlEncode(bytes)).toBe('-_-_AQ');
    expect(Array.from(base64UrlDecode('-_-_AQ'))).toEqual(Array.from(bytes));
    expect(base64UrlEncode(new Uint8Array())).toBe('');
    expect(base64UrlDecode('').length).toBe(0);
  });

  it.each(['abcde', 'a', '!!!!'])('refuses %s as base64url', (text) => {
    expect(() => base64UrlDecode(text)).toThrow();
  });

  it.each([
    ['1', '00 00 00 01 31'],
    ['', '00 00 00 00'],
    ['가', '00 00 00 03 ea b0 80'],
  ])('length-prefixes %j', (text, bytes) => {
    expect(hex(lengthPrefixed(text))).toBe(bytes);
  });

  it('labels have the lengths the launcher expects', () => {
    expect([OFFER_LABEL.length, CREDENTIAL_LABEL.length, SAFETY_LABEL.length]).toEqual([25, 26, 25]);
  });

  it('the transcript is the ten prefixed elements in order', () => {
    const t = offerTranscript(FIELDS);
    const first = lengthPrefixed(OFFER_LABEL);
    expect(hex(t.slice(0, first.length))).toBe(hex(first));
    expect(hex(t.slice(first.length, first.length + 5))).toBe('00 00 00 01 31');
    expect(hex(t.slice(-14))).toBe(hex(lengthPrefixed('1999999999')));
  });
});

describe('keys and thumbprints', () => {
  it.each([
    [{ kty: 'EC', crv: 'P-384', x: 'a', y: 'b' }],
    [{ kty: 'EC', crv: 'P-256', x: 1, y: 'b' }],
    [{ kty: 'RSA', n: 'a', e: 'AQAB' }],
    [null],
    ['EC'],
  ])('refuses %j', (jwk) => {
    expect(() => checkP256Jwk(jwk)).toThrow('invalid_jwk');
  });

  it('keeps only the four members of an accepted key', () => {
    expect(checkP256Jwk({ kid: 'k', use: 'sig', kty: 'EC', crv: 'P-256', x: 'a', y: 'b' })).toEqual({
      kty: 'EC',
      crv: 'P-256',
      x: 'a',
      y: 'b',
    });
  });

  it('thumbprint depends on crv, kty, x and y only', async () => {
    const { bindingJwk } = await launcherKeys();
    const a = await jwkThumbprint(bindingJwk);
    const reordered = { y: bindingJwk.y, x: bindingJwk.x, kid: 'other', crv: 'P-256', kty: 'EC', ext: false };
    expect(await jwkThumbprint(reordered)).toBe(a);
    expect(a).toMatch(/^[A-Za-z0-9_-]{43}$/);
  });

  it('safety numbers are twelve groups of five digits starting with 0 or 1', async () => {
    for (const fpr of ['', 'a', 'fingerprint-3']) {
      const n = await computeSafetyNumber(fpr);
      expect(n).toMatch(/^[01]\d{4}( \d{5}){11}$/);
      expect(n.length).toBe(71);
    }
    expect(await computeSafetyNumber('x')).not.toBe(await computeSafetyNumber('y'));
  });
});

describe('offer signature', () => {
  it('accepts the launcher signature over the transcript and nothing else', async () => {
    const k = await launcherKeys();
    const offer = await k.l.offer({ orgId: 'ws-2', deviceId: 'dev-1', connectorId: 'c', requestId: 'r', exp: 5 });
    const fields = await k.l.fields({ orgId: 'ws-2', deviceId: 'dev-1', connectorId: 'c', requestId: 'r', exp: 5 });
    expect(await verifyOfferSignature(k.bindingJwk, offerTranscript(fields), offer.sigB64Url)).toBe(true);
    const other = offerTranscript({ ...fields, deviceId: 'dev-2' });
    expect(await verifyOfferSignature(k.bindingJwk, other, offer.sigB64Url)).toBe(false);
    const { bindingJwk: stranger } = await launcherKeys();
    expect(await verifyOfferSignature(stranger, offerTranscript(fields), offer.sigB64Url)).toBe(false);
  });

  it.each([63, 65])('a %i-byte signature is plainly false', async (n) => {
    const k = await launcherKeys();
    expect(await verifyOfferSignature(k.bindingJwk, offerTranscript(FIELDS), base64UrlEncode(new Uint8Array(n)))).toBe(false);
  });

  it('an undecodable signature or a wrong key fails', async () => {
    const k = await launcherKeys();
    await expect(verifyOfferSignature(k.bindingJwk, new Uint8Array(), 'a')).rejects.toThrow();
    await expect(verifyOfferSignature({ kty: 'EC', crv: 'P-521', x: 'a', y: 'b' }, new Uint8Array(), '')).rejects.toThrow('invalid_jwk');
  });
});

describe('sealing', () => {
  const payload = JSON.stringify({ orgId: 'ws-2', fields: { user: 'sa', password: '비밀 pw' } });

  it('the launcher opens what the page seals', async () => {
    const k = await launcherKeys();
    const sealed = await sealCredentials({ ...k.kemJwk, kid: 'x' }, FIELDS, payload);
    expect(await k.l.open(FIELDS, sealed)).toBe(payload);
    expect(base64UrlDecode(sealed.ivB64).length).toBe(12);
    expect(base64UrlDecode(sealed.ctB64).length).toBe(new TextEncoder().encode(payload).length + 16);
    expect(sealed.ctB64).not.toContain(base64UrlEncode(new TextEncoder().encode('비밀')));
  });

  it('opening fails when any bound element differs', async () => {
    const k = await launcherKeys();
    const sealed = await sealCredentials(k.kemJwk, FIELDS, payload);
    for (const changed of [{ orgId: 'ws-9' }, { requestId: 'req-2' }, { bindingFpr: 'other' }]) {
      await expect(k.l.open({ ...FIELDS, ...changed }, sealed)).rejects.toThrow();
    }
    const { l: stranger } = await launcherKeys();
    await expect(stranger.open(FIELDS, sealed)).rejects.toThrow();
  });

  it('two seals of the same payload share nothing', async () => {
    const k = await launcherKeys();
    const a = await sealCredentials(k.kemJwk, FIELDS, payload);
    const b = await sealCredentials(k.kemJwk, FIELDS, payload);
    expect(a.epkJwk.x).not.toBe(b.epkJwk.x);
    expect(a.ivB64).not.toBe(b.ivB64);
    expect(a.ctB64).not.toBe(b.ctB64);
  });

  it('refuses a key-agreement key that is not P-256', async () => {
    await expect(sealCredentials({ kty: 'EC', crv: 'P-384', x: 'a', y: 'b' }, FIELDS, payload)).rejects.toThrow('invalid_jwk');
  });
});

// Sealing connector credentials in the page for one PC launcher, which the
// service only relays: the launcher's signed offer is checked against its
// binding key, the values are encrypted to its key-agreement key (ephemeral
// ECDH P-256, HKDF-SHA-256, AES-256-GCM) with both sides' context bound into
// the additional data, and a 60-digit safety number lets a person compare the
// launcher's identity by eye. Only WebCrypto; nothing is kept between calls.
//
//   const bindingFpr = await jwkThumbprint(offer.bindingJwk);
//   if (!(await verifyOfferSignature(offer.bindingJwk, offerTranscript(fields), offer.sigB64Url))) ...
//   const sealed = await sealCredentials(offer.kemJwk, fields, JSON.stringify(payload));
//
// The three labels and the version are shared with the launcher: changing
// one breaks every launcher in the field.

export const OFFER_LABEL = 'ORNAVE/launcher-offer/v01';
export const CREDENTIAL_LABEL = 'ORNAVE/credential-seal/v01';
export const SAFETY_LABEL = 'ORNAVE/safety-number/v001';
export const PROTOCOL_VERSION = '1';

export interface P256Jwk {
  kty: 'EC';
  crv: 'P-256';
  x: string;
  y: string;
}

export interface OfferFields {
  orgId: string;
  deviceId: string;
  connectorId: string;
  requestId: string;
  launcherNonceB64url: string;
  bindingFpr: string;
  kemJwkThumbprint: string;
  exp: string;
}

export interface SealedCredential {
  epkJwk: P256Jwk;
  ivB64: string;
  ctB64: string;
}

const utf8 = (s: string) => new TextEncoder().encode(s);

// WebCrypto wants views on a plain ArrayBuffer: a copy is one.
function ab(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  return new Uint8Array(bytes);
}

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function base64UrlEncode(bytes: Uint8Array): string {
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** Throws on text that is not base64url. */
export function base64UrlDecode(text: string): Uint8Array {
  let s = text.replace(/-/g, '+').replace(/_/g, '/');
  if (s.length % 4 === 1) throw new Error('invalid base64url');
  while (s.length % 4) s += '=';
  const bin = atob(s);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function lengthPrefixed(text: string): Uint8Array {
  const body = utf8(text);
  const out = new Uint8Array(4 + body.length);
  new DataView(out.buffer).setUint32(0, body.length, false);
  out.set(body, 4);
  return out;
}

function contextElements(f: OfferFields): string[] {
  return [f.orgId, f.deviceId, f.connectorId, f.requestId, f.launcherNonceB64url, f.bindingFpr, f.kemJwkThumbprint];
}

export function offerTranscript(f: OfferFields): Uint8Array {
  return concat([OFFER_LABEL, PROTOCOL_VERSION, ...contextElements(f), f.exp].map(lengthPrefixed));
}

export function credentialAad(f: OfferFields & { epkX: string; epkY: string }): Uint8Array {
  return concat([CREDENTIAL_LABEL, PROTOCOL_VERSION, ...contextElements(f), f.epkX, f.epkY].map(lengthPrefixed));
}

export function checkP256Jwk(jwk: unknown): P256Jwk {
  const j = jwk as Record<string, unknown> | null;
  if (typeof j !== 'object' || j === null || Array.isArray(j)) throw new Error('invalid_jwk');
  if (j.kty !== 'EC' || j.crv !== 'P-256' || typeof j.x !== 'string' || typeof j.y !== 'string') {
    throw new Error('invalid_jwk');
  }
  return { kty: 'EC', crv: 'P-256', x: j.x, y: j.y };
}

async function sha256(bytes: Uint8Array): Promise<Uint8Array> {
  return new Uint8Array(await crypto.subtle.digest('SHA-256', ab(bytes)));
}

/** RFC 7638 thumbprint of an EC key: only crv, kty, x, y count. */
export async function jwkThumbprint(jwk: { crv?: unknown; kty?: unknown; x?: unknown; y?: unknown }): Promise<string> {
  const canonical = `{"crv":${JSON.stringify(jwk.crv)},"kty":${JSON.stringify(jwk.kty)},"x":${JSON.stringify(jwk.x)},"y":${JSON.stringify(jwk.y)}}`;
  return base64UrlEncode(await sha256(utf8(canonical)));
}

export async function verifyOfferSignature(bindingJwk: unknown, transcript: Uint8Array, sigB64Url: string): Promise<boolean> {
  const key = checkP256Jwk(bindingJwk);
  const sig = base64UrlDecode(sigB64Url);
  if (sig.length !== 64) return false;
  const pub = await crypto.subtle.importKey('jwk', key, { name: 'ECDSA', namedCurve: 'P-256' }, false, ['verify']);
  return crypto.subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, pub, ab(sig), ab(transcript));
}

export async function sealCredentials(kemJwk: unknown, fields: OfferFields, plaintext: string): Promise<SealedCredential> {
  const peer = checkP256Jwk(kemJwk);
  const eph = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
  const epk = await crypto.subtle.exportKey('jwk', eph.publicKey);
  if (typeof epk.x !== 'string' || typeof epk.y !== 'string') throw new Error('epk_export_fail');
  const aad = credentialAad({ ...fields, epkX: epk.x, epkY: epk.y });
  const peerKey = await crypto.subtle.importKey('jwk', peer, { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  const shared = await crypto.subtle.deriveBits({ name: 'ECDH', public: peerKey }, eph.privateKey, 256);
  const ikm = await crypto.subtle.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  const key = await crypto.subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: ab(await sha256(aad)), info: ab(utf8(CREDENTIAL_LABEL)) },
    ikm,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt'],
  );
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const ct = await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv: ab(iv), additionalData: ab(aad), tagLength: 128 },
    key,
    ab(utf8(plaintext)),
  );
  return {
    epkJwk: { kty: 'EC', crv: 'P-256', x: epk.x, y: epk.y },
    ivB64: base64UrlEncode(iv),
    ctB64: base64UrlEncode(new Uint8Array(ct)),
  };
}

/** 60 decimal digits of SHA-256(label || fingerprint), in 12 groups of five. */
export async function computeSafetyNumber(fingerprint: string): Promise<string> {
  const d = await sha256(concat([utf8(SAFETY_LABEL), utf8(fingerprint)]));
  let n = 0n;
  for (const b of d) n = (n << 8n) | BigInt(b);
  const digits = n.toString(10).padStart(78, '0').slice(0, 60);
  return digits.match(/.{5}/g)!.join(' ');
}

export { launcherPinKey } from '../core/storage';

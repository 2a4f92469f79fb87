// A stand-in for the customer's PC launcher in the page tests: its own two
// P-256 key pairs made per test, offers signed the way the launcher signs
// them, and the opening of a delivery the way the launcher opens it.

import {
  base64UrlDecode,
  base64UrlEncode,
  credentialAad,
  CREDENTIAL_LABEL,
  jwkThumbprint,
  offerTranscript,
  type OfferFields,
} from './sealing';

const copy = (b: Uint8Array) => new Uint8Array(b);

export class TestLauncher {
  private constructor(
    private readonly binding: CryptoKeyPair,
    private readonly kem: CryptoKeyPair,
    readonly bindingJwk: JsonWebKey,
    readonly kemJwk: JsonWebKey,
  ) {}

  static async create(): Promise<TestLauncher> {
    const binding = await crypto.subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, true, ['sign', 'verify']);
    const kem = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
    return new TestLauncher(
      binding,
      kem,
      await crypto.subtle.exportKey('jwk', binding.publicKey),
      await crypto.subtle.exportKey('jwk', kem.publicKey),
    );
  }

  bindingFpr(): Promise<string> {
    return jwkThumbprint(this.bindingJwk);
  }

  async fields(f: { orgId: string; deviceId: string; connectorId: string; requestId: string; exp: number }): Promise<OfferFields> {
    return {
      orgId: f.orgId,
      deviceId: f.deviceId,
      connectorId: f.connectorId,
      requestId: f.requestId,
      launcherNonceB64url: 'bm9uY2UtMQ',
      bindingFpr: await jwkThumbprint(this.bindingJwk),
      kemJwkThumbprint: await jwkThumbprint(this.kemJwk),
      exp: String(f.exp),
    };
  }

  /** The body of a 2xx credential-session answer. */
  async offer(f: { orgId: string; deviceId: string; connectorId: string; requestId: string; exp: number }) {
    const fields = await this.fields(f);
    const sig = await crypto.subtle.sign({ name: 'ECDSA', hash: 'SHA-256' }, this.binding.privateKey, copy(offerTranscript(fields)));
    return {
      requestId: f.requestId,
      launcherNonce: fields.launcherNonceB64url,
      sigB64Url: base64UrlEncode(new Uint8Array(sig)),
      exp: f.exp,
      bindingJwk: this.bindingJwk,
      kemJwk: this.kemJwk,
    };
  }

  /** Opens a delivery body {epkJwk, ivB64, ctB64} for the offer fields given. */
  async open(fields: OfferFields, body: { epkJwk: JsonWebKey; ivB64: string; ctB64: string }): Promise<string> {
    const epk = await crypto.subtle.importKey('jwk', body.epkJwk, { name: 'ECDH', namedCurve: 'P-256' }, false, []);
    const shared = await crypto.subtle.deriveBits({ name: 'ECDH', public: epk }, this.kem.privateKey, 256);
    const aad = credentialAad({ ...fields, epkX: String(body.epkJwk.x), epkY: String(body.epkJwk.y) });
    const salt = await crypto.subtle.digest('SHA-256', copy(aad));
    const ikm = await crypto.subtle.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
    const key = await crypto.subtle.deriveKey(
      { name: 'HKDF', hash: 'SHA-256', salt, info: new TextEncoder().encode(CREDENTIAL_LABEL) },
      ikm,
      { name: 'AES-GCM', length: 256 },
      false,
      ['decrypt'],
    );
    const pt = await crypto.subtle.decrypt(
      { name: 'AES-GCM', iv: copy(base64UrlDecode(body.ivB64)), additionalData: copy(aad) },
      key,
      copy(base64UrlDecode(body.ctB64)),
    );
    return new TextDecoder().decode(pt);
  }
}

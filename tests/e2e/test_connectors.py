"""Connector activation in the real window: signed in as the workspace owner
against the standalone fake service, the user opens the org chart's connector
button, activates a database connector, answers the set-up chat (which shows
the worker's progress while the agent works), confirms the launcher's safety
number and gets the passed connection test. The test plays the PC launcher:
its key pairs are made here, it signs the offer the service relays, and it
opens what the page delivered; the password never reaches the service in the
clear."""

import base64
import hashlib
import json
import ssl
import struct
import time
import unittest
import urllib.request

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

from signed_in import SignedInCase, wait_until

# Shared with the page: the launcher's side of the sealing protocol.
OFFER_LABEL = 'ORNAVE/launcher-offer/v01'
CREDENTIAL_LABEL = 'ORNAVE/credential-seal/v01'
VERSION = '1'

ORG = 'ws-2'
DEVICE = 'pc-1'
CONNECTOR = 'erp_mssql'
REQUEST = 'req-e2e-1'
NONCE = 'bm9uY2UtZTJl'
USER = 'sa_reader'
PASSWORD = 'S3cret-pw-7Q'
PROGRESS = '데이터베이스 드라이버를 확인하는 중'


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b'=').decode()


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + '=' * (-len(text) % 4))


def prefixed(*texts):
    out = b''
    for t in texts:
        raw = t.encode()
        out += struct.pack('>I', len(raw)) + raw
    return out


def public_jwk(key):
    n = key.public_key().public_numbers()
    return {'kty': 'EC', 'crv': 'P-256', 'x': b64url(n.x.to_bytes(32, 'big')), 'y': b64url(n.y.to_bytes(32, 'big'))}


def thumbprint(jwk):
    text = '{"crv":%s,"kty":%s,"x":%s,"y":%s}' % tuple(json.dumps(jwk[k]) for k in ('crv', 'kty', 'x', 'y'))
    return b64url(hashlib.sha256(text.encode()).digest())


class TestLauncher:
    def __init__(self):
        self.binding = ec.generate_private_key(ec.SECP256R1())
        self.kem = ec.generate_private_key(ec.SECP256R1())
        self.binding_jwk = public_jwk(self.binding)
        self.kem_jwk = public_jwk(self.kem)
        self.exp = int(time.time()) + 900
        self.context = [ORG, DEVICE, CONNECTOR, REQUEST, NONCE, thumbprint(self.binding_jwk), thumbprint(self.kem_jwk)]

    def offer(self):
        der = self.binding.sign(prefixed(OFFER_LABEL, VERSION, *self.context, str(self.exp)), ec.ECDSA(hashes.SHA256()))
        r, s = decode_dss_signature(der)
        return {'requestId': REQUEST, 'launcherNonce': NONCE, 'sigB64Url': b64url(r.to_bytes(32, 'big') + s.to_bytes(32, 'big')),
                'exp': self.exp, 'bindingJwk': self.binding_jwk, 'kemJwk': self.kem_jwk}

    def open(self, delivery):
        epk = delivery['epkJwk']
        peer = ec.EllipticCurvePublicNumbers(int.from_bytes(b64url_decode(epk['x']), 'big'),
                                             int.from_bytes(b64url_decode(epk['y']), 'big'), ec.SECP256R1()).public_key()
        shared = self.kem.exchange(ec.ECDH(), peer)
        aad = prefixed(CREDENTIAL_LABEL, VERSION, *self.context, epk['x'], epk['y'])
        key = HKDF(algorithm=hashes.SHA256(), length=32, salt=hashlib.sha256(aad).digest(),
                   info=CREDENTIAL_LABEL.encode()).derive(shared)
        return json.loads(AESGCM(key).decrypt(b64url_decode(delivery['ivB64']), b64url_decode(delivery['ctB64']), aad))


def route(method, path, answer, **extra):
    return dict({'method': method, 'path': path, 'status': 200, 'json': answer}, **extra)


class ConnectorActivationTest(SignedInCase):
    def setUp(self):
        self.launcher = TestLauncher()
        entry = {'key': CONNECTOR, 'label': 'ERP 데이터베이스', 'status': 'active', 'engine': 'mssql', 'fields': [
            {'name': 'host', 'label': '서버주소', 'required': True},
            {'name': 'port', 'label': '포트', 'required': True},
            {'name': 'user', 'label': '아이디', 'required': True},
            {'name': 'password', 'label': '암호', 'required': True, 'secret': True},
        ]}
        self.scenario = {'routes': [
            # The owner's account: the connector buttons are a manager's.
            route('GET', '/api/me', {'user': {'name': '김민지', 'email': 'kim@example.com'}, 'activeWorkspaceId': ORG,
                                     'active': {'role': 'owner'}, 'settings': {},
                                     'workspaces': [{'id': ORG, 'name': 'Lighthouse', 'role': 'owner', 'locale': 'ko'}]}),
            route('GET', '/api/connector-catalog', {'connectors': [entry]}),
            route('GET', '/api/connections', {'connections': []}),
            route('GET', '/api/db-grants', {'grants': []}),
            route('GET', '/api/connector/activation/requests', {'requests': []}),
            route('GET', '/api/connector/launcher-status',
                  {'devices': [{'deviceId': DEVICE, 'online': True, 'minVersionOk': True, 'lastSeenAt': int(time.time())}]}),
            route('POST', '/api/connector/discover', {'candidates': [
                {'engine': 'mssql', 'host': '10.1.2.3\\ERP', 'port': 1433, 'evidence': ['SQL Server 2019 (MSSQLSERVER) 설치됨']}]}),
            # The agent takes its time, so the worker's progress can show.
            route('POST', '/api/connector/setup-chat', {'reply': '계정을 이 채팅에 입력해 주세요.', 'actions': []}, delay_ms=2500),
            route('POST', '/api/connector/credential/session', self.launcher.offer()),
            route('POST', '/api/connector/credential/deliver', {'connectionTest': 'pass'}),
        ]}
        super().setUp()

    def push_to_worker(self, frame):
        req = urllib.request.Request(self.svc.base_url + '/__fake/worker/push', data=json.dumps(frame).encode(),
                                     method='POST', headers={'Content-Type': 'application/json'})
        with urllib.request.urlopen(req, context=ssl.create_default_context(cafile=self.svc.ca_file)) as r:
            r.read()

    def type_into_chat(self, text):
        self.q("const i = document.querySelector('.ca-input'); i.value = %s;"
               "i.dispatchEvent(new Event('input', {bubbles: true}));"
               "i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))" % json.dumps(text))

    def test_activation_seals_the_credentials_for_the_launcher(self):
        self.sign_in()
        self.click('#gridtoggle')
        wait_until(lambda: self.q("const b = document.getElementById('connfab'); return b && !b.hidden"),
                   what='connector button')
        self.click('#connfab')
        wait_until(lambda: 'ERP 데이터베이스' in (self.text('.conn-panel') or ''), what='palette with the catalogue')
        wait_until(lambda: self.q("return getComputedStyle(document.querySelector('.conn-backdrop')).opacity === '1'"),
                   what='palette faded in')
        self.shot('connectors_palette')

        self.click('.conn-activate')
        # The scan prefills host and port; the agent asks for the account.
        wait_until(lambda: any(r['target'].startswith('/api/connector/setup-chat') for r in self.svc.requests()),
                   what='the agent asked')
        self.push_to_worker({'type': 'connector_setup_progress', 'text': PROGRESS})
        wait_until(lambda: self.text('.ca-wave-label') == PROGRESS, what='worker progress under the typing dots')
        self.shot('connectors_setup_progress')
        wait_until(lambda: '계정을 이 채팅에 입력해 주세요.' in (self.text('.ca-chat') or ''), 10, 'agent question')
        self.type_into_chat(USER)
        wait_until(lambda: self.q("const i = document.querySelector('.ca-input'); return i && i.type === 'password'"),
                   what='masked input for the password')
        self.type_into_chat(PASSWORD)
        self.assertNotIn(PASSWORD, self.q('return document.body.textContent'))

        wait_until(lambda: self.q("return !!document.querySelector('.connact-safety')"), 20, 'safety number')
        self.shot('connectors_safety_number')
        self.q("const b = document.querySelector('.connact-safety-ok'); b.checked = true;"
               "b.dispatchEvent(new Event('change', {bubbles: true}))")
        self.click('.connact-proceed')
        wait_until(lambda: '연결 테스트 성공' in (self.text('.connact-msg.ok') or ''), 20, 'passed connection test')
        self.shot('connectors_activated')

        requests = self.svc.requests()
        self.assertFalse([r['target'] for r in requests if PASSWORD in r['body']], 'password sent in the clear')
        deliveries = [r for r in requests if r['target'].startswith('/api/connector/credential/deliver')]
        self.assertEqual(len(deliveries), 1)
        delivery = json.loads(deliveries[0]['body'])
        self.assertEqual(sorted(delivery), ['ctB64', 'epkJwk', 'ivB64', 'requestId'])
        payload = self.launcher.open(delivery)
        self.assertEqual(payload['orgId'], ORG)
        self.assertEqual(payload['connectorKey'], CONNECTOR)
        self.assertEqual(payload['fields'], {'host': '10.1.2.3\\ERP', 'port': '1433', 'user': USER, 'password': PASSWORD})
        self.assertEqual(self.q("return localStorage.getItem(%s)" % json.dumps('tw_launcher_pin:%s:%s' % (ORG, DEVICE))),
                         thumbprint(self.launcher.binding_jwk))


if __name__ == '__main__':
    unittest.main()

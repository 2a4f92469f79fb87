import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../shell/testing';

const fake = vi.hoisted(() => ({ host: null as null | { invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown> } }));
vi.mock('../core/bridge', () => ({ invokeCommand: (c: string, a: Record<string, unknown>) => fake.host!.invoke(c, a) }));

const api = await import('./connectorApi');
const { configureServiceAccess } = await import('../core/serviceAccess');

let host: FakeHost;
let org = 'ws-1';
beforeEach(() => {
  org = 'ws-1';
  host = new FakeHost();
  fake.host = host;
  configureServiceAccess({ getJwt: () => 'jwt-' + org, getWorkspaceId: () => org });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('lists', () => {
  it('normalises the catalogue and its fields', async () => {
    host.answers.get_connector_catalog = {
      connectors: [
        { key: '', label: 'dropped' },
        {
          key: 'erp',
          label: 7,
          status: 'active',
          engine: 3,
          discover: { mode: 'auto' },
          guard: null,
          fields: [null, { label: 'no name' }, { name: 'pw', secret: 1, required: 0, hint: { en: 'x' }, helpUrl: 5 }],
        },
      ],
    };
    expect(await api.getConnectorCatalog()).toEqual([
      {
        key: 'erp',
        label: '7',
        status: 'active',
        discover: { mode: 'auto' },
        fields: [{ name: 'pw', label: 'pw', required: false, secret: true, hint: { en: 'x' } }],
      },
    ]);
  });

  it('reads the session at call time and answers null after a failure', async () => {
    host.answers.get_db_grants = { grants: [{ connectionRef: 'c', deptId: null }, { connectionRef: '' }] };
    org = 'ws-2';
    expect(await api.getDbGrants()).toEqual([{ connectionRef: 'c', deptId: '', connectorKey: '' }]);
    expect(host.calls[0].args).toEqual({ jwt: 'jwt-ws-2', orgId: 'ws-2' });
    host.failures.get_connections = 'offline';
    expect(await api.getConnections()).toBeNull();
  });

  it('activation lists drop entries without ids and are empty on failure', async () => {
    host.answers.connector_activation_requests = {
      status: 200,
      body: { requests: [{ requestId: 'r', connectorKey: 'erp', label: 1, createdAt: 5 }, { requestId: 'x' }] },
    };
    expect(await api.listActivationRequests()).toEqual([{ requestId: 'r', connectorKey: 'erp', createdAt: 5 }]);
    expect(await api.listActivationMembers()).toEqual([]);
  });
});

describe('connector replies', () => {
  it.each([
    ['a rejected command', undefined, { status: 0, body: {} }],
    ['a reply without status', { body: { a: 1 } }, { status: 0, body: { a: 1 } }],
    ['a 403', { status: 403, body: { error: 'no' } }, { status: 403, body: { error: 'no' } }],
  ])('%s', async (_, answer, reply) => {
    if (answer) host.answers.connector_introspect = answer;
    expect(await api.introspectConnection({ requestId: 'r' })).toEqual(reply);
  });

  it('sends the launcher-status ids only as a pair and the session request id only when given', async () => {
    host.answers.connector_launcher_status = { status: 200, body: {} };
    host.answers.connector_credential_session = { status: 200, body: {} };
    await api.getLauncherStatus({ connectorId: 'erp' });
    await api.getLauncherStatus({ connectorId: 'erp', activationRequestId: 'a' });
    await api.openCredentialSession('erp', 'dev', '');
    expect(host.calls.map((c) => c.args)).toEqual([
      { jwt: 'jwt-ws-1', orgId: 'ws-1' },
      { jwt: 'jwt-ws-1', orgId: 'ws-1', connectorId: 'erp', activationRequestId: 'a' },
      { jwt: 'jwt-ws-1', orgId: 'ws-1', body: { connectorId: 'erp', deviceId: 'dev' } },
    ]);
  });

  it.each([
    [
      { status: 200, body: { ok: true, requestId: 'a1' } },
      { ok: true, requestId: 'a1' },
    ],
    [
      { status: 200, body: { ok: false } },
      { ok: false, error: '200' },
    ],
    [
      { status: 403, body: { ok: true, error: 'not_manager' } },
      { ok: false, error: 'not_manager' },
    ],
  ])('delegation %j', async (answer, out) => {
    host.answers.connector_activation_delegate = answer;
    expect(await api.delegateActivation('erp', 'u')).toEqual(out);
  });
});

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

  it('drops catalogue entries with an empty key and fields without a string name', async () => {
    host.answers.get_connector_catalog = {
      connectors: [
        { key: '', label: 'x' },
        { key: 'pg', label: null, status: 'ga', engine: 3, guard: [], fields: [{ name: 'host', secret: 1 }, { label: 'no name' }, null] },
      ],
    };
    expect(await api.getConnectorCatalog()).toEqual([
      { key: 'pg', label: '', status: 'ga', guard: [], fields: [{ name: 'host', label: 'host', required: false, secret: true }] },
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
    host.failures.connector_activation_members = 'x';
    expect(await api.listActivationMembers()).toEqual([]);
  });
});

describe('connector replies', () => {
  const introspect = () => api.introspectConnection({ requestId: 'r' });
  const discover = () => api.discoverSystems('pg', 'dev');
  it.each([
    ['a rejected command', 'connector_introspect', introspect, undefined, { status: 0, body: {} }],
    ['a reply without status', 'connector_introspect', introspect, { body: { a: 1 } }, { status: 0, body: { a: 1 } }],
    ['a 403', 'connector_introspect', introspect, { status: 403, body: { error: 'no' } }, { status: 403, body: { error: 'no' } }],
    ['a rejected discovery', 'connector_discover', discover, undefined, { status: 0, body: {} }],
    ['a discovery without status', 'connector_discover', discover, { body: { a: 1 } }, { status: 0, body: { a: 1 } }],
    ['a 403 discovery', 'connector_discover', discover, { status: 403, body: { error: 'no' } }, { status: 403, body: { error: 'no' } }],
  ])('%s', async (_, cmd, call, answer, reply) => {
    if (answer) host.answers[cmd] = answer;
    else host.failures[cmd] = 'boom';
    expect(await call()).toEqual(reply);
  });

  it('sends the launcher-status ids only as a pair and the session request id only when given', async () => {
    host.answers.connector_launcher_status = { status: 200, body: {} };
    host.answers.connector_credential_session = { status: 200, body: {} };
    await api.getLauncherStatus({ connectorId: 'erp' });
    await api.getLauncherStatus({ connectorId: 'erp', activationRequestId: 'a' });
    await api.openCredentialSession('erp', 'dev', '');
    await api.openCredentialSession('erp', 'dev', 'r1');
    expect(host.calls.map((c) => c.args)).toEqual([
      { jwt: 'jwt-ws-1', orgId: 'ws-1' },
      { jwt: 'jwt-ws-1', orgId: 'ws-1', connectorId: 'erp', activationRequestId: 'a' },
      { jwt: 'jwt-ws-1', orgId: 'ws-1', body: { connectorId: 'erp', deviceId: 'dev' } },
      { jwt: 'jwt-ws-1', orgId: 'ws-1', body: { connectorId: 'erp', deviceId: 'dev', activationRequestId: 'r1' } },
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
    [
      { status: 403, body: { ok: true, error: 'denied' } },
      { ok: false, error: 'denied' },
    ],
  ])('delegation %j', async (answer, out) => {
    host.answers.connector_activation_delegate = answer;
    expect(await api.delegateActivation('erp', 'u')).toEqual(out);
  });
});

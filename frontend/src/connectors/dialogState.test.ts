import { describe, expect, it } from 'vitest';
import { connectionRefFor, fieldRole, launcherState, pickDefaultDevice, sealedPayload, type LauncherDevice } from './dialogState';

const dev = (deviceId: string, online: boolean, extra: Partial<LauncherDevice> = {}): LauncherDevice => ({ deviceId, online, ...extra });

describe('launcher devices', () => {
  it.each([
    [null, 'loading'],
    [[], 'none'],
    [[dev('a', false)], 'offline'],
    [[dev('a', true, { minVersionOk: false })], 'outdated'],
    [[dev('a', true, { minVersionOk: false }), dev('b', true)], 'ready'],
  ])('%j is %s', (devices, state) => {
    expect(launcherState(devices as LauncherDevice[] | null)).toBe(state);
  });

  it.each([
    [[dev('A', true, { minVersionOk: false }), dev('B', true)], 'B'],
    [[dev('B', false, { lastSeenAt: 100 }), dev('A', false, { lastSeenAt: 200 })], 'A'],
    [[dev('ms', false, { lastSeenAt: 1_600_000_000_000 }), dev('s', false, { lastSeenAt: 1_700_000_000 })], 's'],
    [[dev('first', false, { lastSeenAt: 'not a date' }), dev('second', false)], 'first'],
    [[dev('iso', false, { lastSeenAt: '2030-01-01T00:00:00Z' }), dev('num', false, { lastSeenAt: 1_800_000_000 })], 'iso'],
    [[], ''],
  ])('picks from %j', (devices, id) => {
    expect(pickDefaultDevice(devices)).toBe(id);
  });
});

describe('fields and references', () => {
  it.each([
    ['Server_Address', 'host'],
    ['DB_PORT', 'port'],
    ['dbname', 'database'],
    ['COM_CODE', 'company'],
    ['label', 'alias'],
    ['ID', 'user'],
    ['password', 'plain'],
    ['hostname', 'plain'],
  ])('%s has the role %s', (name, role) => {
    expect(fieldRole(name)).toBe(role);
  });

  it.each([
    ['mssql.erp', ' Main DB! ', 'mssqlerp_MainDB'],
    ['@@@', '', 'conn_' + (1234567).toString(36)],
    ['k'.repeat(30), 'a'.repeat(60), ('k'.repeat(22) + '_' + 'a'.repeat(40)).slice(0, 64)],
  ])('reference of %s with alias %j', (key, alias, ref) => {
    const r = connectionRefFor(key, alias, 1234567);
    expect(r).toBe(ref);
    expect(r.length).toBeLessThanOrEqual(64);
  });

  it('the sealed payload keeps its key order and leaves absent members out', () => {
    const base = { opts: { orgId: 'o', getLocale: () => 'ko', onActivated: () => {} }, values: { pw: 'x' } };
    expect(sealedPayload({ ...base, entry: { key: 'k', label: '' } }, 'r', 'e')).toBe(
      '{"orgId":"o","connectorKey":"k","connectionRef":"r","engine":"e","fields":{"pw":"x"}}',
    );
    expect(Object.keys(JSON.parse(sealedPayload({ ...base, entry: { key: 'k', label: '', guard: {}, discover: {} } }, 'r', 'e')))).toEqual([
      'orgId',
      'connectorKey',
      'connectionRef',
      'engine',
      'fields',
      'discover',
      'guard',
    ]);
  });
});

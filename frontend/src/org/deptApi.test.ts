import { beforeEach, describe, expect, it, vi } from 'vitest';
import { testHost as host } from '../core/__mocks__/bridge';

vi.mock('../core/bridge');

const api = { ...(await import('./deptApi')), ...(await import('../connectors/connectorApi')) };
const { configureServiceAccess } = await import('../core/serviceAccess');

const warnings: unknown[][] = [];
beforeEach(() => {
  host.calls = [];
  host.answers = {};
  host.failures = {};
  localStorage.clear();
  api.clearLocalPositions();
  warnings.length = 0;
  vi.spyOn(console, 'warn').mockImplementation((...a: unknown[]) => void warnings.push(a));
  configureServiceAccess({ getJwt: () => 'jwt-1', getWorkspaceId: () => 'ws-1' });
});

describe('position cache', () => {
  it('falls back to the stored map, keeping only entries with two finite numbers', async () => {
    localStorage.setItem('tw_org_pos_ws-1', JSON.stringify({ a: { x: '10', y: 20 }, b: { x: 'left', y: 1 }, c: null }));
    host.failures.get_positions = 'error sending request';
    expect(await api.loadPositions('ws-1')).toEqual({ a: { x: 10, y: 20 } });
    expect(String(warnings[0][0])).toMatch(/^\[deptApi\] loadPositions 실패/);
  });

  it('logs the failure without the workspace id that the address carries', async () => {
    host.failures.get_positions = 'error sending request for url (https://api.example/api/org/positions?ws=ws-1)';
    await api.loadPositions('ws-1');
    expect(warnings[0][1]).toBe('error sending request for url (https://api.example/api/org/positions?…)');
  });

  it('a successful load without positions empties the local copy', async () => {
    localStorage.setItem('tw_org_pos_ws-1', JSON.stringify({ a: { x: 1, y: 2 } }));
    host.answers.get_positions = {};
    expect(await api.loadPositions('ws-1')).toEqual({});
    expect(JSON.parse(localStorage.getItem('tw_org_pos_ws-1')!)).toEqual({});
    host.failures.get_positions = 'down';
    expect(await api.loadPositions('ws-1')).toEqual({});
  });

  it('a rejected save keeps the new position locally and resolves', async () => {
    host.failures.save_position = 'HTTP status server error (500)';
    await expect(api.savePosition('ws-1', 'd1', 5, 6)).resolves.toBeUndefined();
    expect(JSON.parse(localStorage.getItem('tw_org_pos_ws-1')!)).toEqual({ d1: { x: 5, y: 6 } });
    expect(host.calls[0]).toEqual({ cmd: 'save_position', args: { jwt: 'jwt-1', orgId: 'ws-1', nodeId: 'd1', x: 5, y: 6 } });
    // The warning names the node but never the workspace.
    expect(String(warnings[0][0])).toContain('savePosition(d1)');
    expect(String(warnings[0][0])).not.toContain('ws-1');
  });

  it('the local write comes before the command: a failing load during the save sees it', async () => {
    let settle: (v: unknown) => void = () => {};
    host.answers.save_position = () => new Promise((r) => (settle = r));
    host.failures.get_positions = 'down';
    const saving = api.savePosition('ws-1', 'n', 1, 2);
    expect(await api.loadPositions('ws-1')).toEqual({ n: { x: 1, y: 2 } });
    settle({});
    await saving;
  });

  it.each([
    ['every workspace', () => api.clearLocalPositions()],
    ['that workspace', () => api.clearLocalPositions('ws-1')],
  ])('a load that settles after clearing %s leaves nothing behind', async (_n, clear) => {
    // A sign-out or a workspace switch clears the cache while the chart's
    // load of the workspace it leaves is still on its way.
    let settle: (v: unknown) => void = () => {};
    host.answers.get_positions = () => new Promise((r) => (settle = r));
    const loading = api.loadPositions('ws-1');
    clear();
    settle({ positions: { d1: { x: 1, y: 2 } } });
    expect(await loading).toEqual({ d1: { x: 1, y: 2 } });
    expect(localStorage.getItem('tw_org_pos_ws-1')).toBeNull();
    host.failures.get_positions = 'down';
    expect(await api.loadPositions('ws-1')).toEqual({});
  });

  it('clearing without a workspace removes every position key and no other', () => {
    localStorage.setItem('tw_org_pos_a', '{}');
    localStorage.setItem('tw_org_pos_b', '{}');
    localStorage.setItem('tw_org', 'a');
    localStorage.setItem('tw_swr_1:a:depts', '{}');
    api.clearLocalPositions();
    expect(Object.keys(localStorage).sort()).toEqual(['tw_org', 'tw_swr_1:a:depts']);
  });
});

describe('organisation wrappers', () => {
  it.each([
    [
      'provisionOrg without ok counts as success',
      'provision_org',
      { created: 2 },
      () => api.provisionOrg({ departments: [] }),
      { ok: true, created: 2 },
    ],
    ['provisionOrg with ok false', 'provision_org', { ok: false }, () => api.provisionOrg({}), { ok: false }],
    [
      'applyOrgEdits passes the service error',
      'apply_org_edits',
      { ok: false, error: 'locked' },
      () => api.applyOrgEdits([]),
      { ok: false, error: 'locked' },
    ],
    ['applyOrgEdits ok false without error', 'apply_org_edits', { ok: false }, () => api.applyOrgEdits([]), { ok: false }],
    ['setDepartmentParent ok false', 'set_department_parent', { ok: false }, () => api.setDepartmentParent('d1', null), { ok: false }],
    ['placeDbGrant ignores the answer', 'place_db_grant', { ok: false }, () => api.placeDbGrant('r', 'd'), { ok: true }],
  ])('%s', async (_n, cmd, answer, call, expected) => {
    host.answers[cmd] = answer;
    expect(await call()).toEqual(expected);
  });

  it.each([
    ['provisionOrg', 'provision_org', () => api.provisionOrg({})],
    ['applyOrgEdits', 'apply_org_edits', () => api.applyOrgEdits([])],
    ['setDepartmentParent', 'set_department_parent', () => api.setDepartmentParent('d1', 'd2')],
    ['removeDbGrant', 'remove_db_grant', () => api.removeDbGrant('r', '')],
  ])('%s turns a rejection into ok false with its text', async (_n, cmd, call) => {
    host.failures[cmd] = 'request_failed';
    expect(await call()).toEqual({ ok: false, error: 'request_failed' });
  });

  it('sends the session with every call, read at call time', async () => {
    host.answers.set_department_parent = {};
    let ws = 'ws-a';
    configureServiceAccess({ getJwt: () => 'j', getWorkspaceId: () => ws });
    await api.setDepartmentParent('d1', null);
    ws = 'ws-b';
    await api.setDepartmentParent('d1', '__detached__');
    expect(host.calls.map((c) => c.args)).toEqual([
      { jwt: 'j', orgId: 'ws-a', deptId: 'd1', parentId: null },
      { jwt: 'j', orgId: 'ws-b', deptId: 'd1', parentId: '__detached__' },
    ]);
  });

  it('getDepartmentDetail fills defaults and passes a rejection on', async () => {
    host.answers.get_department_detail = { name: null };
    expect(await api.getDepartmentDetail('d9')).toEqual({ id: 'd9', name: '', agentPrompt: null });
    host.failures.get_department_detail = 'not found';
    await expect(api.getDepartmentDetail('d9')).rejects.toBe('not found');
  });

  it('getDbGrants drops grants without a reference and keeps the all-departments grant', async () => {
    host.answers.get_db_grants = { grants: [{ connectionRef: 'a', connectorKey: 'pg' }, { connectionRef: '', deptId: 'd' }, null] };
    expect(await api.getDbGrants()).toEqual([{ connectionRef: 'a', deptId: '', connectorKey: 'pg' }]);
    host.failures.get_db_grants = 'x';
    expect(await api.getDbGrants()).toBeNull();
    expect(String(warnings[0][0])).toBe('[deptApi] getDbGrants 실패:');
  });
});

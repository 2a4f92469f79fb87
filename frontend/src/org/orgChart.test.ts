import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../shell/testing';

const host = new FakeHost();
vi.mock('../core/bridge', () => ({
  invokeCommand: (c: string, a?: Record<string, unknown>) => host.invoke(c, a),
  invokeHostFacility: () => Promise.reject('no host'),
  hostValue: () => undefined,
}));

const { page, resetPageState } = await import('../shell/state');
const { org, resetOrgState, normalizeDepartment } = await import('./orgState');
const chart = await import('./orgChart');
const { loadChartDepartments } = await import('./departments');
const { cachePut } = await import('../core/swrCache');
const { clearLocalPositions } = await import('./deptApi');
const { configureServiceAccess } = await import('../core/serviceAccess');
const { DisposableStore } = await import('../core/lifecycle');

const flush = () => new Promise((r) => setTimeout(r, 0));
const nodeAt = (id: string) => {
  const n = document.querySelector<HTMLElement>(id === '__owner__' ? '.dept-node.owner' : `.dept-node[data-dept="${id}"]`)!;
  return { x: parseFloat(n.style.left), y: parseFloat(n.style.top) };
};

function loaded(departments: unknown[], positions = {}): void {
  org.departments = departments.map(normalizeDepartment);
  org.positions = positions;
  org.chartLoaded = true;
}

// What a test lends the chart of the connector palette; each test starts
// with no chips and nobody listening to their clicks.
let links = new DisposableStore();

beforeEach(() => {
  links.dispose();
  links = new DisposableStore();
  document.body.innerHTML = '<div id="deptviewport"><div id="deptview"></div></div>';
  resetPageState();
  resetOrgState();
  chart.destroyOrgChart();
  clearLocalPositions();
  localStorage.clear();
  page.orgId = 'ws-1';
  page.jwt = 'jwt';
  page.wsName = 'Acme';
  page.workspaces = [{ id: 'ws-1', name: 'Acme', role: 'owner' }];
  page.viewMode = 'dept';
  host.calls = [];
  host.failures = {};
  host.answers = { save_position: {}, set_department_parent: {} };
  configureServiceAccess({ getJwt: () => page.jwt, getWorkspaceId: () => page.orgId });
});

describe('rendering', () => {
  it('draws the tree layout shifted by the margin when nothing is saved', () => {
    loaded([
      { id: 'a', name: 'A' },
      { id: 'b', name: 'B', parentId: 'a' },
    ]);
    chart.renderOrgChart();
    expect([nodeAt('__owner__'), nodeAt('a'), nodeAt('b')]).toEqual([
      { x: 40, y: 40 },
      { x: 40, y: 210 },
      { x: 40, y: 380 },
    ]);
    expect(document.querySelector('.dept-node-name')!.textContent).toBe('Acme');
    const path = document.querySelector('path[data-src="a"][data-tgt="b"]')!;
    expect(path.getAttribute('d')).toBe('M 130 292 C 130 336, 130 336, 130 380');
  });

  it('shifts saved positions right of the margin without changing the saved values', () => {
    loaded([{ id: 'a', name: 'A' }], { a: { x: -60, y: 300 }, __owner__: { x: 'x', y: 1 } });
    chart.renderOrgChart();
    expect(nodeAt('a')).toEqual({ x: 40, y: 300 });
    expect(nodeAt('__owner__')).toEqual({ x: 140, y: 40 });
    expect(org.positions.a).toEqual({ x: -60, y: 300 });
  });

  it('an empty list shows the owner and the call to action, which opens agent mode', () => {
    loaded([]);
    chart.renderOrgChart();
    expect(document.querySelectorAll('.dept-node')).toHaveLength(1);
    document.querySelector<HTMLElement>('.dept-empty-cta-btn')!.click();
    expect(page.viewMode).toBe('agent');
  });

  it('shows three chips and the overflow mark; the owner carries the grants to all departments', () => {
    const grants = ['pg', 'my', 'sap', 'x', ''].map((k, i) => ({ connectionRef: 'r' + i, deptId: 'a', connectorKey: k }));
    links.add(chart.chartConnectors.grants.provide(() => [...grants, { connectionRef: 'all', deptId: '', connectorKey: 'pg' }]));
    links.add(chart.chartConnectors.connectorLabel.provide((k) => (k === 'pg' ? 'PostgreSQL' : undefined)));
    loaded([{ id: 'a', name: 'A' }]);
    chart.renderOrgChart();
    const chips = document.querySelector('[data-dept="a"] .dept-conn-chips')!;
    expect(Array.from(chips.children).map((c) => c.textContent)).toEqual(['P', 'M', 'S', '+2']);
    expect((chips.children[0] as HTMLElement).title).toBe('PostgreSQL');
    expect(document.querySelector('.owner .dept-conn-chip')!.getAttribute('data-conn-ref')).toBe('all');
  });

  it.each([
    ['a known connector', 'pg', 'PostgreSQL'],
    ['an unknown connector, by its key', 'zz', 'zz'],
  ])('a manager clicking the chip of %s names the placement for its removal', (_n, connectorKey, label) => {
    const onChipClick = vi.fn();
    links.add(chart.chartConnectors.grants.provide(() => [{ connectionRef: 'r', deptId: 'a', connectorKey }]));
    links.add(chart.chartConnectors.connectorLabel.provide((k) => (k === 'pg' ? 'PostgreSQL' : undefined)));
    links.add(chart.onConnectorChipClick(onChipClick));
    loaded([{ id: 'a', name: 'A' }]);
    // Drawn again and its chips refreshed: still one answer to a click.
    chart.renderOrgChart();
    chart.renderOrgChart();
    chart.refreshConnectorChips();
    document.querySelector<HTMLElement>('[data-dept="a"] .dept-conn-chip')!.click();
    expect(onChipClick.mock.calls).toEqual([[{ connectionRef: 'r', deptId: 'a', label }]]);
  });

  it('a member gets no handles, read-only chips that do nothing, and no auto-arrange, but may drag', () => {
    page.workspaces = [{ id: 'ws-1', name: 'Acme', role: 'member' }];
    const onChipClick = vi.fn();
    links.add(chart.chartConnectors.grants.provide(() => [{ connectionRef: 'r', deptId: 'a', connectorKey: 'pg' }]));
    links.add(chart.onConnectorChipClick(onChipClick));
    loaded([{ id: 'a', name: 'A' }]);
    chart.renderOrgChart();
    expect(document.querySelector('.dept-handle')).toBeNull();
    expect(document.querySelector('.dept-conn-chips')!.classList.contains('readonly')).toBe(true);
    document.querySelector<HTMLElement>('.dept-conn-chip')!.click();
    expect(onChipClick).not.toHaveBeenCalled();
    chart.autoArrange();
    expect(host.calls).toEqual([]);
    const n = document.querySelector('[data-dept="a"]')!;
    for (const [type, x] of [
      ['pointerdown', 0],
      ['pointermove', 30],
      ['pointerup', 30],
    ] as const) {
      const e = new MouseEvent(type, { bubbles: true, clientX: x, clientY: 0, button: 0 });
      Object.defineProperty(e, 'pointerId', { value: 1 });
      n.dispatchEvent(e);
    }
    expect(host.calls.map((c) => c.cmd)).toEqual(['save_position']);
  });

  it('a load failure with nothing shown draws the error line', () => {
    org.chartFailed = true;
    chart.renderOrgChart();
    expect(document.querySelector('.dept-status')!.textContent).toBe('부서 구조도를 불러오지 못했어요.');
  });
});

describe('operations', () => {
  it('re-parenting keeps the node in place, and a refusal restores the old parent', async () => {
    loaded([
      { id: 'a', name: 'A' },
      { id: 'b', name: 'B' },
    ]);
    chart.renderOrgChart();
    host.answers.set_department_parent = { ok: false };
    const pending = chart.reparentDepartment('b', 'a');
    const edge = document.querySelector('path[data-tgt="b"]')!;
    expect([edge.getAttribute('data-src'), edge.namespaceURI]).toEqual(['a', 'http://www.w3.org/2000/svg']);
    expect(org.positions.b).toEqual(nodeAt('b'));
    await pending;
    expect(org.departments[1].parentId).toBeNull();
    expect(document.querySelector('path[data-tgt="b"]')!.getAttribute('data-src')).toBe('__owner__');
  });

  it('detaching removes the edge', async () => {
    loaded([{ id: 'a', name: 'A' }]);
    chart.renderOrgChart();
    await chart.reparentDepartment('a', '__detached__');
    expect(document.querySelector('path[data-tgt="a"]')).toBeNull();
    expect(host.calls.at(-1)).toEqual({
      cmd: 'set_department_parent',
      args: { jwt: 'jwt', orgId: 'ws-1', deptId: 'a', parentId: '__detached__' },
    });
  });

  it('auto-arrange saves every node, the owner included, for the current workspace', () => {
    loaded([
      { id: 'a', name: 'A' },
      { id: 'd', name: 'D', parentId: '__detached__' },
    ]);
    chart.autoArrange();
    const saves = host.calls.filter((c) => c.cmd === 'save_position').map((c) => [c.args.nodeId, c.args.x, c.args.y]);
    // The saves are fired together, in no particular order.
    expect(saves.sort()).toEqual([
      ['__owner__', 40, 40],
      ['a', 40, 210],
      ['d', 300, 40],
    ]);
    expect(nodeAt('d')).toEqual({ x: 300, y: 40 });
  });

  it('two quick member switches: only the second answer decides', async () => {
    loaded([{ id: 'a', name: 'A', members: [{ userId: 'u1', name: 'Kim' }] }]);
    chart.renderOrgChart();
    const answers: ((ok: boolean) => void)[] = [];
    host.answers.get_worker_token = 'wt';
    vi.stubGlobal('fetch', () => new Promise((r) => answers.push((ok) => r({ status: ok ? 200 : 500 }))));
    const first = chart.setSubtreeRead('a', 'u1', 'Kim', true);
    await flush();
    const second = chart.setSubtreeRead('a', 'u1', 'Kim', false);
    await flush();
    answers[1](false);
    await second;
    answers[0](true);
    await first;
    const icon = document.querySelector<HTMLElement>('.dept-member')!;
    expect([icon.dataset.subtree, org.departments[0].members[0].subtreeRead]).toEqual(['1', true]);
    expect(document.querySelector('.dept-toast')!.textContent).toBe('변경하지 못했어요. 잠시 후 다시 시도해주세요.');
    vi.unstubAllGlobals();
  });

  it('the department prompt opens with the local name and an empty body when the detail fails', async () => {
    loaded([{ id: 'a', name: 'Sales' }]);
    host.failures.get_department_detail = 'down';
    await chart.openDeptPrompt('a');
    expect(document.body.textContent).toContain('Sales 부서장 프롬프트');
  });
});

describe('chart data', () => {
  it('draws cached data at once and again only when the fresh data differs', async () => {
    const departments = [{ id: 'a', name: 'A', parentId: null, agents: [], members: [] }];
    cachePut('ws-1', 'depts', { departments, positions: {} });
    host.answers.get_departments = { departments };
    host.answers.get_positions = { positions: {} };
    const loading = loadChartDepartments();
    expect(document.querySelector('[data-dept="a"]')).not.toBeNull();
    const canvas = document.querySelector('.dept-canvas');
    await loading;
    expect(document.querySelector('.dept-canvas')).toBe(canvas);
    host.answers.get_departments = { departments: [...departments, { id: 'b', name: 'B' }] };
    await loadChartDepartments();
    expect(document.querySelector('[data-dept="b"]')).not.toBeNull();
  });

  it.each([
    [
      'a department added',
      '.dept-node[data-dept="b"]',
      [
        { id: 'a', name: 'A' },
        { id: 'n', name: 'New' },
        { id: 'b', name: 'B' },
      ],
    ],
    [
      'the focused department renamed',
      '.dept-node[data-dept="b"]',
      [
        { id: 'a', name: 'A' },
        { id: 'b', name: 'B team' },
      ],
    ],
    [
      'the focused member’s department renamed',
      '.dept-member[data-member="u1"]',
      [
        { id: 'a', name: 'A' },
        { id: 'b', name: 'B team', members: [{ userId: 'u1', name: 'Kim' }] },
      ],
    ],
  ])('a departments answer that draws the chart anew keeps the focus on the same node, the same element: %s', async (_n, sel, fresh) => {
    const before = [
      { id: 'a', name: 'A' },
      { id: 'b', name: 'B', members: [{ userId: 'u1', name: 'Kim' }] },
    ];
    loaded(before);
    chart.renderOrgChart();
    const focused = document.querySelector<HTMLElement>(sel)!;
    focused.focus();
    const parent = focused.parentElement;
    host.answers.get_departments = { departments: fresh };
    host.answers.get_positions = { positions: {} };
    await loadChartDepartments();
    await flush();
    expect([document.activeElement === focused, focused.parentElement === parent, focused.isConnected]).toEqual([true, true, true]);
  });

  it('drops an answer that comes after a workspace switch, and stores no positions of the workspace left', async () => {
    let settle: (v: unknown) => void = () => {};
    host.answers.get_departments = () => new Promise((r) => (settle = r));
    host.answers.get_positions = { positions: {} };
    const loading = loadChartDepartments();
    // The switch's reset clears the stored positions.
    page.orgId = 'ws-2';
    clearLocalPositions();
    (await import('../shell/scopes')).endWorkspaceScope();
    settle({ departments: [{ id: 'old', name: 'Old' }] });
    await loading;
    expect([org.departments, org.chartLoaded, document.querySelector('[data-dept="old"]')]).toEqual([[], false, null]);
    expect(localStorage.getItem('tw_org_pos_ws-1')).toBeNull();
  });

  it('shows the skeleton without a cache and the error when the first load fails', async () => {
    host.failures.get_departments = 'down';
    const loading = loadChartDepartments();
    expect(document.querySelectorAll('.dept-skel .dept-skel-node')).toHaveLength(4);
    await loading;
    expect(document.querySelector('.dept-status')).not.toBeNull();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../shell/testing';

const fake = vi.hoisted(() => ({ host: null as null | { invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown> } }));
vi.mock('../core/bridge', () => ({
  invokeCommand: (c: string, a: Record<string, unknown>) => fake.host!.invoke(c, a),
  hostValue: () => undefined,
}));

const { configureServiceAccess } = await import('../core/serviceAccess');
const { connectorData, loadConnectorData, resetConnectorData, configureConnectorChart } = await import('./connectorData');
const { openConnectorPalette, closeConnectorPalette, openDelegatedRequest, openDelegatePicker, confirmRemovePlacement } =
  await import('./palette');
const { currentActivation, closeActivation } = await import('./activation');
const { page } = await import('../shell/state');
const { cacheGet } = await import('../core/swrCache');

let host: FakeHost;
let chartLink: { dispose(): void } | null = null;
const toast = vi.fn();
const chips = vi.fn();

const CATALOG = {
  connectors: [
    { key: 'mssql', label: 'ERP DB', status: 'active', fields: [] },
    { key: 'slack', label: 'Slack', status: 'coming_soon' },
    { key: 'pg', label: 'PostgreSQL' },
  ],
};

const flush = () => new Promise((r) => setTimeout(r, 0));
const panel = () => document.querySelector('.conn-panel')?.textContent ?? '';
const click = (sel: string) => (document.querySelector(sel) as HTMLElement).click();

function signIn(role: string, orgId = 'ws-2') {
  page.orgId = orgId;
  page.workspaces = [{ id: orgId, name: 'W', role }];
}

afterEach(() => chartLink?.dispose());
beforeEach(() => {
  closeConnectorPalette();
  closeActivation();
  document.body.innerHTML = '<div id="app"><button id="connfab" hidden></button></div>';
  localStorage.clear();
  host = new FakeHost();
  fake.host = host;
  configureServiceAccess({ getJwt: () => 'jwt', getWorkspaceId: () => page.orgId });
  chartLink = configureConnectorChart({
    departments: () => [{ id: 'd1', name: '영업' }],
    refreshConnectorChips: chips,
    showDeptToast: toast,
  });
  resetConnectorData();
  signIn('owner');
  toast.mockReset();
  host.answers = {
    get_connector_catalog: CATALOG,
    get_connections: { connections: [{ connectorKey: 'pg', connectionRef: 'pg_main', status: 'active' }] },
    get_db_grants: { grants: [{ connectionRef: 'pg_main', deptId: '', connectorKey: 'pg' }] },
    place_db_grant: {},
    remove_db_grant: {},
    connector_activation_requests: { status: 200, body: { requests: [] } },
    connector_activation_members: { status: 200, body: { members: [{ userId: 'u7', name: '박', email: 'p@x.io', role: 'member' }] } },
    connector_activation_delegate: { status: 200, body: { ok: true, requestId: 'a1' } },
    connector_launcher_status: { status: 200, body: { devices: [] } },
  };
});

describe('connector data', () => {
  it('the button shows with the first catalogue entry and the cache serves the next start', async () => {
    const fab = document.getElementById('connfab')!;
    host.answers.get_connector_catalog = { connectors: [] };
    await loadConnectorData();
    expect(fab.hidden).toBe(true);
    host.answers.get_connector_catalog = CATALOG;
    await loadConnectorData();
    expect(fab.hidden).toBe(false);
    expect(chips).toHaveBeenCalled();
    expect((cacheGet<Record<string, unknown[]>>('ws-2', 'conn')?.catalog ?? []).length).toBe(3);

    resetConnectorData();
    expect(fab.hidden).toBe(true);
    host.failures.get_connections = 'offline';
    await loadConnectorData();
    expect(fab.hidden).toBe(false);
    expect(connectorData.grants).toHaveLength(1);
  });

  it('a failed list keeps what was shown', async () => {
    await loadConnectorData();
    host.failures.get_db_grants = 'offline';
    host.answers.get_connector_catalog = { connectors: [] };
    await loadConnectorData();
    expect(connectorData.catalogue).toHaveLength(3);
  });

  it('answers for a workspace left meanwhile are dropped', async () => {
    let answer: (v: unknown) => void = () => {};
    host.answers.get_connector_catalog = () => new Promise((r) => (answer = r));
    const load = loadConnectorData();
    signIn('owner', 'ws-9');
    resetConnectorData();
    answer(CATALOG);
    await load;
    expect(connectorData.catalogue).toHaveLength(0);
    expect(connectorData.loading).toBe(false);
  });
});

describe('palette', () => {
  it('a manager sees active, placed and the rest of the catalogue with actions', async () => {
    await loadConnectorData();
    openConnectorPalette();
    await flush();
    const text = panel();
    expect(text).toContain('활성 연결');
    expect(text).toContain('배치됨');
    expect(text).toContain('전체 부서');
    expect(document.querySelectorAll('.conn-activate')).toHaveLength(1);
    expect(document.querySelector('.conn-row.dim')?.textContent).toContain('활성화 대기 중');
    expect(text).not.toContain('커넥터는 관리자만');
  });

  it('a member gets the read-only note, no buttons and the web note', async () => {
    signIn('member');
    host.answers.connector_activation_requests = {
      status: 200,
      body: { requests: [{ requestId: 'r1', connectorKey: 'mssql', requesterName: '김' }] },
    };
    await loadConnectorData();
    openConnectorPalette();
    await vi.waitFor(() => expect(panel()).toContain('요청자: 김'));
    expect(panel()).toContain('커넥터는 관리자만 변경할 수 있어요.');
    expect(panel()).toContain('활성화는 웹+PC 런처에서 진행합니다');
    expect(document.querySelectorAll('.conn-place, .conn-unplace, .conn-activate, .conn-delegate')).toHaveLength(0);
    click('.conn-inbox-row');
    expect(currentActivation()?.opts.activationRequestId).toBe('r1');
  });

  it('a connection whose status is not active stays activatable', async () => {
    host.answers.get_connections = { connections: [{ connectorKey: 'mssql', connectionRef: 'm1', status: 'error' }] };
    await loadConnectorData();
    openConnectorPalette();
    expect(panel()).toContain('활성화된 연결이 없어요.');
    expect((document.querySelector('.conn-activate') as HTMLElement).dataset.key).toBe('mssql');
    click('.conn-activate');
    expect(currentActivation()?.entry.key).toBe('mssql');
  });

  it('placing on the whole workspace sends the empty department id', async () => {
    await loadConnectorData();
    openConnectorPalette();
    click('.conn-place');
    const picks = Array.from(document.querySelectorAll<HTMLElement>('.conn-deptpick'));
    expect(picks.map((p) => p.textContent)).toEqual(['워크스페이스 전체', '영업']);
    picks[0].click();
    await vi.waitFor(() => expect(host.commands()).toContain('place_db_grant'));
    expect(host.calls.find((c) => c.cmd === 'place_db_grant')!.args).toMatchObject({ connectionRef: 'pg_main', deptId: '' });
    await vi.waitFor(() => expect(connectorData.expanded).toBe(''));
  });

  it('a refused removal shows the toast', async () => {
    await loadConnectorData();
    host.failures.remove_db_grant = 'forbidden';
    confirmRemovePlacement('PostgreSQL', connectorData.grants[0]);
    expect(document.querySelector('.connrm-backdrop')?.textContent).toContain('PostgreSQL 배치를 해제할까요?');
    click('.connrm-go');
    await vi.waitFor(() => expect(toast).toHaveBeenCalledWith('변경하지 못했어요. 잠시 후 다시 시도해주세요.'));
    expect(document.querySelector('.connrm-backdrop')).toBeNull();
  });

  it('a removal opens with Cancel focused: an Enter right after opening removes nothing', async () => {
    await loadConnectorData();
    confirmRemovePlacement('PostgreSQL', connectorData.grants[0]);
    const focused = document.activeElement as HTMLElement;
    expect(focused.classList.contains('connrm-cancel')).toBe(true);
    focused.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    expect(document.querySelector('.connrm-backdrop')).toBeNull();
    expect(host.commands()).not.toContain('remove_db_grant');
  });

  it('Escape in the activation dialog opened from the palette closes both; the picker over it closes alone', async () => {
    await loadConnectorData();
    openConnectorPalette();
    click('.conn-activate');
    expect(currentActivation()).not.toBeNull();
    openDelegatePicker({ key: 'mssql', label: 'ERP DB' });
    const escape = () =>
      (document.activeElement ?? document.body).dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }),
      );
    escape();
    expect([!!document.querySelector('.delegpick-backdrop'), !!currentActivation(), !!document.querySelector('.conn-panel')]).toEqual([
      false,
      true,
      true,
    ]);
    escape();
    expect(currentActivation()).toBeNull();
    // Closed: it fades out and goes.
    await vi.waitFor(() => expect(document.querySelector('.conn-panel')).toBeNull());
  });

  it('a delegated request whose connector left the catalogue does nothing', async () => {
    await loadConnectorData();
    openDelegatedRequest({ requestId: 'r', connectorKey: 'gone' });
    expect(currentActivation()).toBeNull();
  });

  it('the inbox refreshes every 20 s only while the palette is open', async () => {
    vi.useFakeTimers();
    try {
      openConnectorPalette();
      await vi.advanceTimersByTimeAsync(40_000);
      expect(host.commands().filter((c) => c === 'connector_activation_requests')).toHaveLength(3);
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      await vi.advanceTimersByTimeAsync(60_000);
      expect(host.commands().filter((c) => c === 'connector_activation_requests')).toHaveLength(3);
      expect(document.querySelector('.conn-backdrop')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('a redraw under the focus', () => {
  const inbox = (...ids: string[]) => ({
    status: 200,
    body: { requests: ids.map((id) => ({ requestId: id, connectorKey: 'mssql', requesterName: id })) },
  });
  const grant = (deptId: string) => ({ connectionRef: 'pg_main', deptId, connectorKey: 'pg' });

  // Each case: the rows at first, the row the user is on, the rows a poll or
  // an answer draws next (a newer item first), what Enter then does and on
  // what.
  it.each<[string, () => Promise<void>, string, () => Promise<void>, () => unknown, unknown]>([
    [
      'the inbox poll puts a newer request first',
      async () => {
        host.answers.connector_activation_requests = inbox('r-mine');
        openConnectorPalette();
        await vi.advanceTimersByTimeAsync(0);
      },
      '.conn-inbox-row',
      async () => {
        host.answers.connector_activation_requests = inbox('r-new', 'r-mine');
        await vi.advanceTimersByTimeAsync(20_000);
      },
      () => currentActivation()?.opts.activationRequestId,
      'r-mine',
    ],
    [
      'a grants answer puts a newer placement first',
      async () => {
        host.answers.get_db_grants = { grants: [grant('')] };
        await loadConnectorData();
        openConnectorPalette();
        await vi.advanceTimersByTimeAsync(0);
      },
      '.conn-unplace',
      async () => {
        host.answers.get_db_grants = { grants: [grant('d1'), grant('')] };
        await loadConnectorData();
      },
      () => host.calls.filter((c) => c.cmd === 'remove_db_grant').map((c) => c.args?.deptId),
      [''],
    ],
    [
      // Its Activate and Delegate buttons both carry the connector's key.
      'a catalogue answer puts a new connector first',
      async () => {
        host.answers.get_connector_catalog = { connectors: [CATALOG.connectors[0]] };
        await loadConnectorData();
        openConnectorPalette();
        await vi.advanceTimersByTimeAsync(0);
      },
      '.conn-activate',
      async () => {
        host.answers.get_connector_catalog = { connectors: [{ key: 'crm', label: 'CRM', status: 'active' }, CATALOG.connectors[0]] };
        await loadConnectorData();
      },
      () => currentActivation()?.entry.key,
      'mssql',
    ],
  ])(
    '%s: the focus stays on the row of the same item, the same element, and Enter acts on it',
    async (_name, setUp, row, redraw, acted, want) => {
      vi.useFakeTimers();
      try {
        await loadConnectorData();
        await setUp();
        const mine = document.querySelector<HTMLElement>(row)!;
        mine.focus();
        const parent = mine.parentElement;
        const before = mine.closest('.conn-row')?.textContent;
        await redraw();
        expect(document.querySelectorAll(row)).toHaveLength(2);
        expect([document.activeElement, mine.parentElement, mine.closest('.conn-row')?.textContent]).toEqual([mine, parent, before]);
        mine.click();
        await vi.advanceTimersByTimeAsync(0);
      } finally {
        vi.useRealTimers();
      }
      expect(acted()).toEqual(want);
    },
  );
});

describe('a redraw that takes away the item under the focus', () => {
  const inbox = (...ids: string[]) => ({
    status: 200,
    body: { requests: ids.map((id) => ({ requestId: id, connectorKey: 'mssql', requesterName: id })) },
  });
  const grant = (deptId: string) => ({ connectionRef: 'pg_main', deptId, connectorKey: 'pg' });

  // Each case: the rows at first, the row the user is on, a poll or an
  // answer without that item, and where the focus goes: its list, else the
  // palette's body; on no control that acts on an item (another request, a
  // placement, a connector), so a second Enter does nothing the user never
  // chose.
  it.each<[string, () => void, string, () => Promise<void>, string]>([
    [
      'the inbox poll without the request, another still there',
      () => (host.answers.connector_activation_requests = inbox('r-a', 'r-b')),
      '.conn-inbox-row[data-request="r-a"]',
      async () => {
        host.answers.connector_activation_requests = inbox('r-b');
        await vi.advanceTimersByTimeAsync(20_000);
      },
      'conninbox',
    ],
    [
      'the inbox poll without the last request',
      () => (host.answers.connector_activation_requests = inbox('r-a')),
      '.conn-inbox-row[data-request="r-a"]',
      async () => {
        host.answers.connector_activation_requests = inbox();
        await vi.advanceTimersByTimeAsync(20_000);
      },
      'connbody',
    ],
    [
      'a grants answer without the placement, another still there',
      () => (host.answers.get_db_grants = { grants: [grant('d1'), grant('')] }),
      '.conn-unplace[data-dept="d1"]',
      async () => {
        host.answers.get_db_grants = { grants: [grant('')] };
        await loadConnectorData();
      },
      'connplaced',
    ],
    [
      'a grants answer without the last placement',
      () => (host.answers.get_db_grants = { grants: [grant('d1')] }),
      '.conn-unplace[data-dept="d1"]',
      async () => {
        host.answers.get_db_grants = { grants: [] };
        await loadConnectorData();
      },
      'connbody',
    ],
  ])('%s', async (_name, first, row, redraw, want) => {
    vi.useFakeTimers();
    try {
      first();
      await loadConnectorData();
      openConnectorPalette();
      await vi.advanceTimersByTimeAsync(0);
      document.querySelector<HTMLElement>(row)!.focus();
      await redraw();
      await vi.advanceTimersByTimeAsync(0);
    } finally {
      vi.useRealTimers();
    }
    const focused = document.activeElement as HTMLElement;
    expect([focused.id, document.querySelector(row)]).toEqual([want, null]);
  });
});

describe('delegate picker', () => {
  const entry = { key: 'mssql', label: 'ERP DB' };

  it('sends the member and says so', async () => {
    openDelegatePicker(entry);
    await vi.waitFor(() => expect(document.querySelector('.delegpick-member')).not.toBeNull());
    expect(document.querySelector('.delegpick-member')?.textContent).toContain('p@x.io');
    click('.delegpick-member');
    await vi.waitFor(() => expect(document.querySelector('.delegpick-outcome .ok')).not.toBeNull());
    expect(host.calls.find((c) => c.cmd === 'connector_activation_delegate')!.args.body).toEqual({
      connectorId: 'mssql',
      assigneeUserId: 'u7',
    });
  });

  it('a refusal without an error text shows the status', async () => {
    host.answers.connector_activation_delegate = { status: 200, body: { ok: false } };
    openDelegatePicker(entry);
    await vi.waitFor(() => expect(document.querySelector('.delegpick-member')).not.toBeNull());
    click('.delegpick-member');
    await vi.waitFor(() => expect(document.querySelector('.delegpick-outcome')?.textContent).toBe('요청을 보내지 못했습니다: 200'));
  });

  it('keeps the focus on the member picked when the card is drawn again', async () => {
    openDelegatePicker(entry);
    await vi.waitFor(() => expect(document.querySelector('.delegpick-member')).not.toBeNull());
    const member = document.querySelector<HTMLElement>('.delegpick-member')!;
    member.focus();
    member.click();
    await vi.waitFor(() => expect(document.querySelector('.delegpick-outcome .ok')).not.toBeNull());
    expect([document.activeElement, member.isConnected]).toEqual([member, true]);
  });

  // Enter on a row as the dialog hears it from the keyboard.
  const enter = () =>
    (document.activeElement ?? document.body).dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }),
    );
  const focusedMember = () => (document.activeElement as HTMLElement | null)?.dataset.member;

  it('Enter on the third member keeps the focus on that row while the request is out and after it; a second Enter picks the same member', async () => {
    host.answers.connector_activation_members = {
      status: 200,
      body: { members: ['u1', 'u2', 'u3'].map((userId) => ({ userId, name: userId, role: 'member' })) },
    };
    let answer: (v: unknown) => void = () => {};
    host.answers.connector_activation_delegate = () => new Promise((r) => (answer = r));
    openDelegatePicker(entry);
    await vi.waitFor(() => expect(document.querySelectorAll('.delegpick-member')).toHaveLength(3));
    document.querySelector<HTMLElement>('[data-member="2"]')!.focus();
    enter();
    const during = [focusedMember(), document.querySelector('[data-member="2"]')?.getAttribute('aria-disabled')];
    enter(); // while sending: nothing
    answer({ status: 200, body: { ok: true, requestId: 'a1' } });
    await vi.waitFor(() => expect(document.querySelector('.delegpick-outcome .ok')).not.toBeNull());
    await flush();
    const after = focusedMember();
    host.answers.connector_activation_delegate = { status: 200, body: { ok: true, requestId: 'a2' } };
    enter();
    await flush();
    const sent = host.calls
      .filter((c) => c.cmd === 'connector_activation_delegate')
      .map((c) => (c.args.body as { assigneeUserId: string }).assigneeUserId);
    expect({ during, after, sent }).toEqual({ during: ['2', 'true'], after: '2', sent: ['u3', 'u3'] });
  });

  it('Escape after a delegation gives the focus back to the Delegate button of the palette drawn anew', async () => {
    await loadConnectorData();
    openConnectorPalette();
    const delegate = document.querySelector<HTMLElement>('.conn-delegate[data-key="mssql"]')!;
    delegate.focus();
    delegate.click();
    await vi.waitFor(() => expect(document.querySelector('.delegpick-member')).not.toBeNull());
    document.querySelector<HTMLElement>('.delegpick-member')!.focus();
    enter();
    await vi.waitFor(() => expect(document.querySelector('.delegpick-outcome .ok')).not.toBeNull());
    await flush();
    // The inbox refresh drew the palette anew around the same button.
    expect(delegate.isConnected).toBe(true);
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    const now = document.activeElement as HTMLElement;
    expect([now.classList.contains('conn-delegate'), now.dataset.key]).toEqual([true, 'mssql']);
  });

  it('without members says there is nobody', async () => {
    host.answers.connector_activation_members = { status: 200, body: { members: [] } };
    openDelegatePicker(entry);
    await vi.waitFor(() => expect(document.querySelector('.delegpick-list')?.textContent).toBe('지목할 조직원이 없습니다.'));
  });
});

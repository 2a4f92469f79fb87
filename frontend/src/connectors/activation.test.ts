import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../shell/testing';

const fake = vi.hoisted(() => ({ host: null as null | { invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown> } }));
vi.mock('../core/bridge', () => ({
  invokeCommand: (c: string, a: Record<string, unknown>) => fake.host!.invoke(c, a),
  hostValue: () => undefined,
}));

const { openConnectorActivation, closeActivation, currentActivation, RECHECK_MS } = await import('./activation');
const { configureServiceAccess } = await import('../core/serviceAccess');
const { endWorkspaceScope } = await import('../shell/scopes');
const { launcherPinKey } = await import('../core/storage');
const { TestLauncher } = await import('./testLauncher');
const { submitChatInput } = await import('./setupChat');
import type { ConnectorCatalogEntry } from './connectorApi';
import type { DialogState } from './dialogState';
import type { TestLauncher as TestLauncherType } from './testLauncher';

const ORG = 'ws-2';
const DEV = 'dev-1';
const ENTRY: ConnectorCatalogEntry = {
  key: 'mssql_erp',
  label: 'ERP DB',
  status: 'active',
  engine: 'mssql',
  fields: [
    { name: 'host', label: '서버주소', required: true, secret: false },
    { name: 'port', label: '포트', required: true, secret: false },
    { name: 'user', label: '아이디', required: true, secret: false },
    { name: 'password', label: '암호', required: true, secret: true },
  ],
};
const WITH_DB: ConnectorCatalogEntry = {
  ...ENTRY,
  fields: [...ENTRY.fields!, { name: 'database', label: '데이터베이스', required: true, secret: false }],
};
const READY = { status: 200, body: { devices: [{ deviceId: DEV, online: true, minVersionOk: true }] } };

let host: FakeHost;
let launcher: TestLauncherType;
let delivered: Record<string, unknown>[];
let opened: Record<string, unknown>[];
let onActivated: ReturnType<typeof vi.fn>;

const d = () => currentActivation() as DialogState;
const text = () => document.querySelector('.ca-panel')?.textContent ?? '';
const msg = () => document.querySelector('.connact-msg')?.textContent ?? '';

async function offerFor(requestId: string, exp = Math.floor(Date.now() / 1000) + 60) {
  return launcher.offer({ orgId: ORG, deviceId: DEV, connectorId: ENTRY.key, requestId, exp });
}

beforeEach(async () => {
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  host = new FakeHost();
  fake.host = host;
  configureServiceAccess({ getJwt: () => 'jwt-1', getWorkspaceId: () => ORG });
  launcher = await TestLauncher.create();
  delivered = [];
  opened = [];
  onActivated = vi.fn();
  let n = 0;
  host.answers = {
    connector_launcher_status: READY,
    connector_discover: {
      status: 200,
      body: { candidates: [{ engine: 'mssql', host: '10.0.0.5', port: 1433, evidence: ['MSSQL 2019'] }] },
    },
    connector_setup_chat: { status: 200, body: { reply: '값을 알려 주세요.' } },
    connector_credential_session: async () => ({ status: 200, body: await offerFor('req-' + ++n) }),
    connector_credential_deliver: async (a: Record<string, unknown>) => {
      const body = a.body as Record<string, unknown>;
      delivered.push(body);
      const fields = await launcher.fields({
        orgId: ORG,
        deviceId: DEV,
        connectorId: ENTRY.key,
        requestId: String(body.requestId),
        exp: 0,
      });
      opened.push(JSON.parse(await launcher.open(fields, body as never)));
      return { status: 200, body: { connectionTest: 'pass' } };
    },
    connector_introspect: { status: 200, body: { databases: [], companyCodes: [] } },
  };
});

afterEach(() => {
  closeActivation();
  vi.useRealTimers();
});

function open(entry = ENTRY, extra: Record<string, unknown> = {}) {
  openConnectorActivation(entry, { orgId: ORG, getLocale: () => 'ko', onActivated, ...extra });
}

/** Opens the dialog and answers the chat until every value is given. */
async function fillAndActivate(entry = ENTRY, extra: Record<string, unknown> = {}) {
  open(entry, extra);
  await vi.waitFor(() => expect(d().chat.lastAsked).toBe(entry.key + ':user'));
  d().chat.inputText = 'sa';
  submitChatInput(d());
  await vi.waitFor(() => expect(d().chat.lastAsked).toBe(entry.key + ':password'));
  d().chat.inputText = 'S3cret!pw?';
  submitChatInput(d());
}

describe('launcher gate', () => {
  it('with no launcher shows the no-launcher screen and never re-checks', async () => {
    vi.useFakeTimers();
    host.answers.connector_launcher_status = { status: 200, body: { devices: [] } };
    open();
    await vi.waitFor(() => expect(text()).toContain('이 조직에 연결된 런처가 없습니다'));
    await vi.advanceTimersByTimeAsync(RECHECK_MS * 2);
    expect(host.commands().filter((c) => c === 'connector_launcher_status')).toHaveLength(1);
  });

  async function openWithOfflineLauncher() {
    vi.useFakeTimers();
    host.answers.connector_launcher_status = {
      status: 200,
      body: { devices: [{ deviceId: DEV, online: false, lastSeenAt: 1_700_000_000 }] },
    };
    open();
    await vi.waitFor(() => expect(text()).toContain('런처가 오프라인입니다'));
  }

  it('re-checks an offline launcher every 10 s and moves on once one is ready', async () => {
    await openWithOfflineLauncher();
    host.answers.connector_launcher_status = READY;
    await vi.advanceTimersByTimeAsync(RECHECK_MS);
    await vi.waitFor(() => expect(d().state).toBe('form'));
    expect(d().recheckTimer).toBeNull();
  });

  it('an offline launcher is no longer asked after the workspace ended', async () => {
    await openWithOfflineLauncher();
    const asked = () => host.calls.filter((c) => c.cmd === 'connector_launcher_status').length;
    const before = asked();
    endWorkspaceScope();
    await vi.advanceTimersByTimeAsync(RECHECK_MS * 3);
    expect(asked()).toBe(before);
  });

  it('a failed status command counts as no launcher', async () => {
    delete host.answers.connector_launcher_status;
    open();
    await vi.waitFor(() => expect(text()).toContain('이 조직에 연결된 런처가 없습니다'));
  });

  it('a second open leaves the first dialog alone', async () => {
    open();
    const first = d();
    open(WITH_DB);
    expect(d()).toBe(first);
    expect(document.querySelectorAll('.connact-backdrop')).toHaveLength(1);
  });
});

describe('sealed delivery', () => {
  it('first use: the safety number is confirmed, the pin stored and the values reach only the launcher', async () => {
    await fillAndActivate();
    await vi.waitFor(() => expect(d().state).toBe('oob'));
    expect(d().chat.messages.map((m) => m.text)).toContain('●●●●●●');
    const proceed = document.querySelector('.connact-proceed') as HTMLButtonElement;
    expect(proceed.disabled).toBe(true);
    expect(document.querySelector('.connact-safety')?.textContent).toMatch(/^\d{5}( \d{5}){11}$/);
    const box = document.querySelector('.connact-safety-ok') as HTMLInputElement;
    box.checked = true;
    box.dispatchEvent(new Event('change', { bubbles: true }));
    (document.querySelector('.connact-proceed') as HTMLButtonElement).click();
    await vi.waitFor(() => expect(d().state).toBe('result'));
    expect(localStorage.getItem(launcherPinKey(ORG, DEV))).toBe(await launcher.bindingFpr());
    expect(msg()).toContain('연결 테스트 성공');
    expect(onActivated).toHaveBeenCalledTimes(1);
    expect(opened[0]).toMatchObject({
      orgId: ORG,
      connectorKey: ENTRY.key,
      engine: 'mssql',
      fields: { host: '10.0.0.5', port: '1433', user: 'sa', password: 'S3cret!pw?' },
    });
    expect(String(opened[0].connectionRef)).toMatch(/^mssql_erp_[0-9a-z]+$/);
    expect(Object.keys(delivered[0]).sort()).toEqual(['ctB64', 'epkJwk', 'ivB64', 'requestId']);
    const everything = JSON.stringify(host.calls);
    expect(everything).not.toContain('S3cret!pw');
    expect(d().values.password).toBeUndefined();
  });

  it('ticking the safety box by keyboard redraws the screen around the same box, which keeps the focus', async () => {
    await fillAndActivate();
    await vi.waitFor(() => expect(d().state).toBe('oob'));
    const box = document.querySelector<HTMLInputElement>('.connact-safety-ok')!;
    box.focus();
    box.click();
    expect([document.querySelector('.connact-safety-ok'), document.activeElement, box.checked]).toEqual([box, box, true]);
    expect(document.querySelector<HTMLButtonElement>('.connact-proceed')!.disabled).toBe(false);
  });

  it('a stored pin equal to the offered key seals without any screen', async () => {
    localStorage.setItem(launcherPinKey(ORG, DEV), await launcher.bindingFpr());
    await fillAndActivate();
    await vi.waitFor(() => expect(d().state).toBe('result'));
    expect(delivered).toHaveLength(1);
  });

  it('a different pin blocks with the mismatch screen and forgets the secret', async () => {
    localStorage.setItem(launcherPinKey(ORG, DEV), 'another-launcher');
    await fillAndActivate();
    await vi.waitFor(() => expect(d().state).toBe('oob'));
    expect(text()).toContain('런처 신원이 변경되었습니다');
    expect(document.querySelector('.connact-proceed')).toBeNull();
    expect(d().values.password).toBeUndefined();
    expect(delivered).toHaveLength(0);
  });

  it('an offer signed for another device fails the signature check', async () => {
    localStorage.setItem(launcherPinKey(ORG, DEV), await launcher.bindingFpr());
    host.answers.connector_credential_session = async () => ({
      status: 200,
      body: await launcher.offer({
        orgId: ORG,
        deviceId: 'dev-9',
        connectorId: ENTRY.key,
        requestId: 'r',
        exp: Math.floor(Date.now() / 1000) + 60,
      }),
    });
    await fillAndActivate();
    await vi.waitFor(() => expect(d().state).toBe('result'));
    expect(msg()).toContain('서명 검증에 실패');
    expect(delivered).toHaveLength(0);
  });

  it('an offer one second past its expiry is refused after the signature check', async () => {
    localStorage.setItem(launcherPinKey(ORG, DEV), await launcher.bindingFpr());
    host.answers.connector_credential_session = async () => ({ status: 200, body: await offerFor('r', Math.floor(Date.now() / 1000) - 1) });
    await fillAndActivate();
    await vi.waitFor(() => expect(d().state).toBe('result'));
    expect(msg()).toContain('요청이 만료되었습니다');
  });

  it.each([
    [{ status: 504, body: {} }, '런처 응답이 없습니다'],
    [{ status: 409, body: { error: 'launcher_outdated', minVersion: '2.4.0' } }, '런처 2.4.0 이상'],
    [{ status: 400, body: {} }, '보안 세션을 열지 못했습니다: 400'],
    [{ status: 200, body: { requestId: 'r' } }, 'bad_offer'],
  ])('session answer %j shows %s', async (answer, shown) => {
    host.answers.connector_credential_session = answer;
    await fillAndActivate();
    await vi.waitFor(() => expect(msg()).toContain(shown));
    expect(d().state).toBe('result');
  });

  it('a failed session command shows the error "0"', async () => {
    host.failures.connector_credential_session = 'transport';
    await fillAndActivate();
    await vi.waitFor(() => expect(msg()).toContain('보안 세션을 열지 못했습니다: 0'));
  });

  it.each([
    ['DECRYPT_FAIL', '전달 데이터 검증에 실패'],
    ['NONCE_REPLAY', '이미 처리된 요청'],
    ['session_expired', '요청이 만료되었습니다'],
  ])('delivery error %s shows its text and forgets the secret', async (error, shown) => {
    localStorage.setItem(launcherPinKey(ORG, DEV), await launcher.bindingFpr());
    host.answers.connector_credential_deliver = { status: 400, body: { error } };
    await fillAndActivate();
    await vi.waitFor(() => expect(msg()).toContain(shown));
    expect(d().values.password).toBeUndefined();
    expect(onActivated).not.toHaveBeenCalled();
  });

  it('cancel during the session, then a late offer: nothing is stored or delivered', async () => {
    let answer: (v: unknown) => void = () => {};
    host.answers.connector_credential_session = () => new Promise((r) => (answer = r));
    await fillAndActivate();
    await vi.waitFor(() => expect(d().state).toBe('session'));
    (document.querySelector('.connact-cancelstep') as HTMLButtonElement).click();
    expect(d().state).toBe('form');
    answer({ status: 200, body: await offerFor('late') });
    await new Promise((r) => setTimeout(r, 50));
    expect(d().state).toBe('form');
    expect(localStorage.getItem(launcherPinKey(ORG, DEV))).toBeNull();
    expect(delivered).toHaveLength(0);
  });
});

describe('pre-checks', () => {
  it.each(['coming_soon', 'preparing'])('a %s connector never opens a session', async (status) => {
    open({ ...ENTRY, status });
    await vi.waitFor(() => expect(d().state).toBe('form'));
    await d().startActivation(false);
    expect(msg()).toBe('준비 중인 커넥터입니다.');
    expect(host.commands()).not.toContain('connector_credential_session');
  });

  it('lists the missing required fields, not the database', async () => {
    open(WITH_DB);
    await vi.waitFor(() => expect(d().state).toBe('form'));
    await vi.waitFor(() => expect(d().discovery?.busy).toBe(false));
    await d().startActivation(false);
    expect(msg()).toBe('필수 항목을 입력하세요: 아이디, 암호');
  });
});

describe('company DB choice and delegated requests', () => {
  it('one database found is preselected and the second delivery carries it', async () => {
    localStorage.setItem(launcherPinKey(ORG, DEV), await launcher.bindingFpr());
    host.answers.connector_introspect = { status: 200, body: { databases: ['ERP_2024'] } };
    await fillAndActivate(WITH_DB);
    await vi.waitFor(() => expect(d().state).toBe('choose'));
    expect((document.querySelector('.connact-db') as HTMLSelectElement).value).toBe('ERP_2024');
    expect(d().values.password).toBe('S3cret!pw?');
    (document.querySelector('.connact-apply') as HTMLButtonElement).click();
    await vi.waitFor(() => expect(d().state).toBe('result'));
    expect(opened).toHaveLength(2);
    expect((opened[1].fields as Record<string, string>).database).toBe('ERP_2024');
    expect(opened[1].connectionRef).toBe(opened[0].connectionRef);
  });

  it('no database found ends with the passed test', async () => {
    localStorage.setItem(launcherPinKey(ORG, DEV), await launcher.bindingFpr());
    await fillAndActivate(WITH_DB);
    await vi.waitFor(() => expect(d().state).toBe('result'));
    expect(msg()).toContain('연결 테스트 성공');
  });

  it.each([
    [ENTRY, [true]],
    [WITH_DB, [undefined, true]],
  ])('a delegated request marks its completing delivery (%#)', async (entry, marks) => {
    localStorage.setItem(launcherPinKey(ORG, DEV), await launcher.bindingFpr());
    host.answers.connector_introspect = { status: 200, body: { databases: ['A', 'B'] } };
    const done = vi.fn();
    await fillAndActivate(entry, { activationRequestId: 'act-1', onDelegationDone: done });
    if (marks.length === 2) {
      await vi.waitFor(() => expect(d().state).toBe('choose'));
      d().chosen.db = 'B';
      (document.querySelector('.connact-apply') as HTMLButtonElement).click();
    }
    await vi.waitFor(() => expect(d().state).toBe('result'));
    expect(delivered.map((b) => b.activationComplete)).toEqual(marks);
    expect(delivered.every((b) => b.activationRequestId === 'act-1' && b.connectorId === entry.key)).toBe(true);
    expect(done).toHaveBeenCalledTimes(1);
    const status = host.calls.find((c) => c.cmd === 'connector_launcher_status')!.args;
    expect(status).toMatchObject({ connectorId: entry.key, activationRequestId: 'act-1' });
  });

  it.each([
    ['finds nothing', { status: 200, body: { databases: [] } }],
    ['fails', { status: 502, body: {} }],
  ])('a delegated request whose introspection %s is completed by one more delivery', async (_n, answer) => {
    localStorage.setItem(launcherPinKey(ORG, DEV), await launcher.bindingFpr());
    host.answers.connector_introspect = answer;
    const done = vi.fn();
    await fillAndActivate(WITH_DB, { activationRequestId: 'act-1', onDelegationDone: done });
    await vi.waitFor(() => expect(d().state).toBe('result'));
    expect(delivered.map((b) => b.activationComplete)).toEqual([undefined, true]);
    expect(opened[1].connectionRef).toBe(opened[0].connectionRef);
    expect(done).toHaveBeenCalledTimes(1);
    expect(msg()).toContain('연결 테스트 성공');
  });

  it('a delegated request whose completing delivery fails is not reported done', async () => {
    localStorage.setItem(launcherPinKey(ORG, DEV), await launcher.bindingFpr());
    const deliver = host.answers.connector_credential_deliver as (a: Record<string, unknown>) => Promise<unknown>;
    host.answers.connector_credential_deliver = (a: Record<string, unknown>) =>
      (a.body as Record<string, unknown>).activationComplete ? { status: 400, body: { error: 'DECRYPT_FAIL' } } : deliver(a);
    const done = vi.fn();
    await fillAndActivate(WITH_DB, { activationRequestId: 'act-1', onDelegationDone: done });
    await vi.waitFor(() => expect(msg()).toContain('전달 데이터 검증에 실패'));
    expect(done).not.toHaveBeenCalled();
  });
});

describe('a failed activation', () => {
  it('reads as a failure and tries again with the values the page still holds', async () => {
    localStorage.setItem(launcherPinKey(ORG, DEV), await launcher.bindingFpr());
    host.answers.connector_credential_deliver = { status: 400, body: { error: 'DECRYPT_FAIL' } };
    await fillAndActivate();
    await vi.waitFor(() => expect(d().state).toBe('result'));
    const buttons = () => [...document.querySelectorAll('.connact-actions button')].map((b) => b.textContent);
    expect(buttons()).toEqual(['취소', '다시 시도']);
    expect(text()).not.toContain('활성화 완료');

    (document.querySelector('.connact-retry') as HTMLButtonElement).click();
    expect(d().state).toBe('form');
    expect([d().values.host, d().values.port, d().values.user, d().values.password]).toEqual(['10.0.0.5', '1433', 'sa', undefined]);
    // Only the forgotten secret is asked again; answering it activates anew.
    await vi.waitFor(() => expect(d().chat.lastAsked).toBe(ENTRY.key + ':password'));
    host.answers.connector_credential_deliver = { status: 200, body: { connectionTest: 'pass' } };
    d().chat.inputText = 'S3cret!pw?';
    submitChatInput(d());
    await vi.waitFor(() => expect(d().state).toBe('result'));
    expect(buttons()).toEqual(['활성화 완료']);
  });

  it('a delivered connection whose test failed offers another try too', async () => {
    localStorage.setItem(launcherPinKey(ORG, DEV), await launcher.bindingFpr());
    host.answers.connector_credential_deliver = { status: 200, body: { connectionTest: 'fail', errorHint: 'login failed' } };
    await fillAndActivate();
    await vi.waitFor(() => expect(d().state).toBe('result'));
    expect(msg()).toContain('login failed');
    expect(document.querySelector('.connact-retry')).not.toBeNull();
  });
});

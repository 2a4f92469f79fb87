import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket, tokenFor } from './testing';

import { testHost as host } from '../core/__mocks__/bridge';
vi.mock('../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);

(await import('./login')).installLogin((await import('./scopes')).pageScope);
(await import('../conversations/install')).installChat();
const { startApp, startSession, signOut, switchWorkspace, isTransportFailure } = await import('./session');
const { page, resetPageState } = await import('./state');
const { detachMainSocket, mainSocket } = await import('./socket');
const { cacheGet, cachePut } = await import('../core/swrCache');

const WORKSPACES = [
  { id: 'org1', name: 'Acme', role: 'owner' },
  { id: 'org2', name: 'Beta의 회사', role: 'member' },
];

let keyring: string | null;
function standardHost(): void {
  host.calls = [];
  host.failures = {};
  host.answers = {
    'app|version': '0.2.0',
    session_secret_get: () => keyring,
    session_secret_set: (a: Record<string, unknown>) => ((keyring = a.value as string), null),
    session_secret_delete: () => ((keyring = null), null),
    get_worker_token: tokenFor('u1'),
    get_account: { email: 'a@x.io', name: 'Ann', wsName: 'Acme', activeWorkspaceId: 'org1', workspaces: WORKSPACES },
    open_external: null,
  };
}

function storedSession(): void {
  keyring = 'session-jwt';
  localStorage.setItem('tw_org', 'org1');
  localStorage.setItem('tw_ws', 'Acme cached');
  localStorage.setItem('tw_name', 'Ann');
  localStorage.setItem('tw_email', 'a@x.io');
  cachePut('org1', 'convos', [{ id: 'c1', title: 'Cached chat' }]);
}

const shown = () => (document.querySelector('#app .login') ? 'login' : document.querySelector('#app .shell') ? 'main' : 'none');
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  FakeSocket.all = [];
  keyring = null;
  detachMainSocket();
  resetPageState();
  standardHost();
});

describe('startApp', () => {
  it('resumes a stored session: cached screen first, then worker token, account and a resumed socket', async () => {
    storedSession();
    let screenAtTokenTime = '';
    host.answers.get_worker_token = () => (
      (screenAtTokenTime = shown() + ':' + document.getElementById('convos')!.textContent),
      tokenFor('u1')
    );
    await startApp();
    expect(host.commands()).toEqual(['app|version', 'session_secret_get', 'get_worker_token', 'get_account']);
    expect(screenAtTokenTime).toBe('main:Cached chat');
    expect(page.appVersion).toBe('0.2.0');
    expect([page.wsName, page.myUid, page.workspaces.length]).toEqual(['Acme', 'u1', 2]);
    const ws = FakeSocket.last();
    const shell = document.querySelector('.shell');
    ws.open();
    expect(document.querySelector('.shell')).toBe(shell); // resumed: no new layout
  });

  it('without a stored workspace shows the sign-in screen and keeps the token', async () => {
    keyring = 'session-jwt';
    await startApp();
    expect([shown(), document.getElementById('msg')!.textContent, keyring]).toEqual(['login', '', 'session-jwt']);
  });

  it('an unreadable credential store shows the connection error', async () => {
    host.failures.session_secret_get = 'keychain_open: no bus';
    await startApp();
    expect(document.getElementById('msg')!.textContent).toBe('연결에 실패했습니다. 다시 로그인해 주세요.');
  });

  it('a refused worker token removes the stored session and the cache, not tw_org', async () => {
    storedSession();
    localStorage.setItem('tw_jwt_backend', 'keychain');
    host.failures.get_worker_token = 'invalid_session';
    await startApp();
    expect(shown()).toBe('login');
    expect(keyring).toBeNull();
    expect(localStorage.getItem('tw_jwt_backend')).toBeNull();
    expect(Object.keys(localStorage).filter((k) => k.startsWith('tw_swr_'))).toEqual([]);
    expect(localStorage.getItem('tw_org')).toBe('org1');
  });

  it.each(['error sending request for url (https://api/x)', 'error decoding response body'])(
    'a transport failure of the worker token (%s) keeps the session and the cache',
    async (err) => {
      storedSession();
      host.failures.get_worker_token = err;
      await startApp();
      expect(keyring).toBe('session-jwt');
      expect(cacheGet('org1', 'convos')).not.toBeNull();
      expect(document.getElementById('msg')!.textContent).toBe('연결에 실패했습니다. 다시 로그인해 주세요.');
    },
  );

  it('an account answer without a user (an error body) keeps the stored names and workspaces', async () => {
    storedSession();
    cachePut('acct', 'workspaces', WORKSPACES);
    host.answers.get_account = { email: '', name: '', wsName: 'ORNAVE', activeWorkspaceId: '', workspaces: [], settings: null };
    await startApp();
    expect([page.wsName, page.user.name, page.user.email, page.workspaces.length]).toEqual(['Acme cached', 'Ann', 'a@x.io', 2]);
    expect(['tw_ws', 'tw_name', 'tw_email'].map((k) => localStorage.getItem(k))).toEqual(['Acme cached', 'Ann', 'a@x.io']);
  });

  it('the workspace switched to before the restart keeps its own name, not the active one of the account', async () => {
    storedSession();
    localStorage.setItem('tw_org', 'org2');
    localStorage.setItem('tw_ws', 'Beta');
    await startApp();
    expect([page.orgId, page.wsName, localStorage.getItem('tw_ws')]).toEqual(['org2', 'Beta', 'Beta']);
    expect(document.querySelector('#empty .empty-desc')!.textContent).toContain('Beta');
  });

  it("a stored workspace missing from the account makes the account's active one current", async () => {
    storedSession();
    localStorage.setItem('tw_org', 'gone');
    host.answers.get_account = { wsName: 'Beta', activeWorkspaceId: 'org2', workspaces: WORKSPACES };
    await startApp();
    expect([page.orgId, localStorage.getItem('tw_org')]).toEqual(['org2', 'org2']);
    expect(host.calls.find((c) => c.cmd === 'get_worker_token')!.args).toEqual({ jwt: 'session-jwt', orgId: 'gone' });
  });
});

describe('transport failures are told from refusals', () => {
  it.each([
    ['error sending request for url (x)', true],
    ['builder error', true],
    ['worker-token 발급 실패', false],
    ['unauthorized', false],
  ])('%s', (text, transport) => expect(isTransportFailure(text)).toBe(transport));
});

describe('startSession', () => {
  it('stores the session, reads the account and connects a first socket that draws the layout on open', async () => {
    await startSession({ jwt: 'j', orgId: 'org1', name: 'Ann', email: 'a@x.io', wsName: '' });
    expect(keyring).toBe('j');
    expect(['tw_org', 'tw_ws', 'tw_name', 'tw_email'].map((k) => localStorage.getItem(k))).toEqual(['org1', 'ORNAVE', 'Ann', 'a@x.io']);
    expect(cacheGet('acct', 'workspaces')).toEqual(WORKSPACES);
    expect(shown()).toBe('none');
    FakeSocket.last().open();
    expect(shown()).toBe('main');
  });

  it.each([
    [{ orgId: 'o' }, '세션 토큰을 받지 못했습니다.'],
    [{ jwt: 'j' }, '연결된 워크스페이스가 없습니다'],
  ])('refuses %j', async (result, text) => {
    await expect(startSession(result)).rejects.toThrow(text);
  });

  it('keeps the cache for the same address in other capitals and clears it for another account', async () => {
    localStorage.setItem('tw_email', 'A@X.io');
    cachePut('org1', 'convos', []);
    await startSession({ jwt: 'j', orgId: 'org1', email: 'a@x.IO' });
    expect(cacheGet('org1', 'convos')).toEqual([]);
    await startSession({ jwt: 'j', orgId: 'org1', email: 'b@x.io' });
    expect(cacheGet('org1', 'convos')).toBeNull();
  });

  it('fails when no worker token can be had', async () => {
    host.failures.get_worker_token = 'nope';
    await expect(startSession({ jwt: 'j', orgId: 'org1' })).rejects.toBe('nope');
  });
});

describe('switchWorkspace and sign-out', () => {
  async function signedIn(): Promise<FakeSocket> {
    await startSession({ jwt: 'j', orgId: 'org1', email: 'a@x.io', wsName: 'Acme' });
    const ws = FakeSocket.last();
    ws.open();
    page.currentConvoId = 'c1';
    page.viewMode = 'agent';
    return ws;
  }

  it('switching to the active workspace changes nothing', async () => {
    await signedIn();
    host.calls = [];
    await switchWorkspace('org1');
    expect([host.commands(), FakeSocket.all.length, page.currentConvoId]).toEqual([[], 1, 'c1']);
  });

  it('a switch resets the workspace state and connects anew without reconnecting the old socket', async () => {
    const old = await signedIn();
    await switchWorkspace('org2');
    expect([page.orgId, page.wsName, page.currentConvoId, page.viewMode]).toEqual(['org2', 'Beta', '', 'chat']);
    expect(localStorage.getItem('tw_ws')).toBe('Beta');
    expect(old.readyState).toBe(FakeSocket.CLOSED);
    expect(FakeSocket.all.length).toBe(2);
  });

  it.each([
    ['the later token comes first', [1, 0]],
    ['the tokens come in order', [0, 1]],
  ])('of two quick switches only the last connects (%s)', async (_n, order) => {
    await signedIn();
    page.workspaces = [...WORKSPACES, { id: 'org3', name: 'Gamma', role: 'member' }];
    const answers: ((t: string) => void)[] = [];
    host.answers.get_worker_token = () => new Promise((r) => answers.push(r));
    const switches = [switchWorkspace('org2'), switchWorkspace('org3')];
    for (const i of order) answers[i](tokenFor('u' + (i + 2)));
    await Promise.all(switches);
    const open = FakeSocket.all.filter((w) => w.readyState !== FakeSocket.CLOSED);
    expect([page.orgId, page.myUid, open.length, (mainSocket() as unknown) === open[0]]).toEqual(['org3', 'u3', 1, true]);
  });

  it('a sign-out while a switch waits for its token leaves no socket', async () => {
    await signedIn();
    let answer: (t: string) => void = () => {};
    host.answers.get_worker_token = () => new Promise((r) => (answer = r));
    const switching = switchWorkspace('org2');
    await signOut();
    answer(tokenFor('u2'));
    await switching;
    expect([shown(), mainSocket(), FakeSocket.all.filter((w) => w.readyState !== FakeSocket.CLOSED).length]).toEqual(['login', null, 0]);
  });

  it('a refused token after a switch shows errSwitchWs with the error in parentheses', async () => {
    await signedIn();
    host.failures.get_worker_token = 'denied';
    await switchWorkspace('org2');
    expect(document.getElementById('msg')!.textContent).toBe('워크스페이스 전환에 실패했습니다. 다시 로그인해 주세요. (denied)');
  });

  it('sign-out removes the session and keeps language, settings, sidebar state and launcher pins', async () => {
    await signedIn();
    const kept = { tw_lang: 'en', tw_set_autonomous: '0', tw_sb_collapsed: '1', 'tw_launcher_pin:org1:d1': 'fp' };
    for (const [k, v] of Object.entries(kept)) localStorage.setItem(k, v);
    cachePut('org1', 'convos', []);
    await signOut();
    await flush();
    expect(keyring).toBeNull();
    expect(Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]))).toEqual(kept);
    expect([page.jwt, page.orgId, page.wsName, page.myUid, page.viewMode]).toEqual(['', '', 'ORNAVE', null, 'chat']);
    expect(shown()).toBe('login');
    expect(FakeSocket.all.length).toBe(1);
  });
});

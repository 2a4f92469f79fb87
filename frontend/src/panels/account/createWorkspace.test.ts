import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from '../../shell/testing';
import { WORKSPACES, click, flush, key, signIn, standardAnswers, stubOtt } from './fixture';

import { testHost as host } from '../../core/__mocks__/bridge';
vi.mock('../../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);

const { openCreateWorkspace, closeCreateWorkspace } = await import('./createWorkspace');
const { openAccountPanel, closeAccountPanel } = await import('./panel');
const { installAccount } = await import('./install');
const { page } = await import('../../shell/state');
const { detachMainSocket } = await import('../../shell/socket');
const { applyLanguage } = await import('../../core/i18n');
const { renderMainLayout } = await import('../../shell/layout');

installAccount();

const dialog = () => document.querySelector<HTMLElement>('.ws-create-backdrop');
const input = () => document.getElementById('ws-create-name') as HTMLInputElement;
const submitButton = () => document.getElementById('ws-create-submit') as HTMLButtonElement;
const errLine = () => document.getElementById('ws-create-err')!.textContent;
const created = () => host.calls.filter((c) => c.cmd === 'create_workspace').map((c) => c.args);
const settle = async () => {
  for (let i = 0; i < 6; i++) await flush();
};

const NEW_LIST = [...WORKSPACES, { id: 'ws-new', name: 'Nova의 팀', role: 'owner' }];

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  detachMainSocket();
  applyLanguage('ko');
  standardAnswers(host);
  host.answers.create_workspace = 'ws-new';
  host.answers.get_account = { workspaces: NEW_LIST };
  FakeSocket.all = [];
  signIn();
});
afterEach(() => {
  closeCreateWorkspace();
  closeAccountPanel();
  vi.unstubAllGlobals();
  vi.stubGlobal('WebSocket', FakeSocket);
});

describe('creating a workspace', () => {
  it('shows the dialog once, with its texts, and focuses the name on the next frame', async () => {
    openCreateWorkspace();
    openCreateWorkspace();
    expect(document.querySelectorAll('.ws-create-backdrop')).toHaveLength(1);
    const card = dialog()!.querySelector('.ws-create')!;
    expect(card.getAttribute('aria-label')).toBe('워크스페이스 만들기');
    expect(card.querySelector('.ws-create-desc')!.textContent).toBe('이름을 정하면 생성돼요. 부서·에이전트·초대 설정은 웹에서 이어집니다.');
    expect(submitButton().textContent).toBe('만들고 웹에서 설정하기');
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    expect([dialog()!.classList.contains('show'), document.activeElement]).toEqual([true, input()]);
  });

  it.each([
    ['Escape', () => key('Escape')],
    ['a click on the backdrop', () => dialog()!.click()],
  ])('%s removes it; a click inside does not', (_n, close) => {
    openCreateWorkspace();
    click('.ws-create');
    click('#ws-create-err');
    expect(dialog()).not.toBeNull();
    close();
    expect(dialog()).toBeNull();
  });

  it('over the account panel, Escape closes the dialog only, and the focus goes back to the panel', async () => {
    openAccountPanel();
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    click('.acct-item[data-act="create"]');
    expect([!!dialog(), !!document.querySelector('.acct-backdrop.show')]).toEqual([true, true]);
    key('Escape');
    expect([!!dialog(), !!document.querySelector('.acct-backdrop.show')]).toEqual([false, true]);
    expect(document.activeElement?.closest('.acct-backdrop')).not.toBeNull();
    key('Escape');
    expect(!!document.querySelector('.acct-backdrop.show')).toBe(false);
  });

  it('a blank name submits nothing; Enter submits, with its default suppressed', async () => {
    stubOtt();
    openCreateWorkspace();
    input().value = '   ';
    submitButton().click();
    expect(key('Enter', input()).defaultPrevented).toBe(true);
    expect(created()).toEqual([]);
    input().value = '  Nova ';
    key('Enter', input());
    await settle();
    expect(created()).toEqual([{ jwt: 'jwt-1', name: 'Nova' }]);
  });

  it('while creating: button disabled with "creating…", error line cleared, a second submit refused', async () => {
    let resolve!: (v: string) => void;
    host.answers.create_workspace = () => new Promise<string>((r) => (resolve = r));
    stubOtt();
    openCreateWorkspace();
    document.getElementById('ws-create-err')!.textContent = 'old';
    input().value = 'Nova';
    submitButton().click();
    expect([submitButton().disabled, submitButton().textContent, errLine()]).toEqual([true, '생성 중…', '']);
    submitButton().click();
    key('Enter', input());
    expect(created()).toHaveLength(1);
    resolve('ws-new');
    await settle();
    expect(dialog()).toBeNull();
  });

  it('success: fresh account list, dialog and panel closed, set-up on the web, then a switch to the new workspace', async () => {
    const fetchMock = stubOtt('ott-new');
    openAccountPanel();
    click('.acct-item[data-act="create"]');
    input().value = 'Nova의 팀';
    submitButton().click();
    await settle();
    expect(host.commands()).toEqual(['create_workspace', 'get_account', 'open_external', 'get_worker_token']);
    expect(host.calls[1].args).toEqual({ jwt: 'jwt-1' });
    expect(JSON.parse(String(fetchMock.mock.calls[0][1]!.body))).toEqual({ orgId: 'ws-new' });
    expect(host.calls[2].args.url).toBe('https://api.ornave.app/api/auth/handoff?ott=ott-new&ws=ws-new&next=app&locale=ko');
    expect(host.calls[3].args).toEqual({ jwt: 'jwt-1', orgId: 'ws-new' });
    expect([dialog(), document.querySelector('.acct-backdrop.show')]).toEqual([null, null]);
    expect([page.orgId, page.wsName, page.workspaces.map((w) => w.id)]).toEqual(['ws-new', 'Nova', NEW_LIST.map((w) => w.id)]);
    expect(localStorage.getItem('tw_org')).toBe('ws-new');
  });

  it('a failed account read keeps the old list; the switch names the new workspace by default', async () => {
    host.failures.get_account = 'error sending request';
    stubOtt();
    openCreateWorkspace();
    input().value = 'Nova';
    submitButton().click();
    await settle();
    expect([page.orgId, page.wsName, page.workspaces.length]).toEqual(['ws-new', 'ORNAVE', WORKSPACES.length]);
  });

  it('a failed hand-off alerts embedFailed and still switches', async () => {
    stubOtt(null, 503);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    openCreateWorkspace();
    input().value = 'Nova';
    submitButton().click();
    await settle();
    expect(alert).toHaveBeenCalledWith('불러오지 못했습니다');
    expect(page.orgId).toBe('ws-new');
    alert.mockRestore();
  });

  it.each([
    [
      'a refused command (a plain text)',
      () => (host.failures.create_workspace = '워크스페이스 생성 실패'),
      '생성에 실패했어요. 잠시 후 다시 시도해 주세요.',
    ],
    ['an answer without an id', () => (host.answers.create_workspace = ''), '생성에 실패했어요. 잠시 후 다시 시도해 주세요.'],
    ['an error object with a message', () => (host.answers.create_workspace = () => Promise.reject(new Error('quota'))), 'quota'],
  ])('failure with %s: the dialog stays with the error line and a usable button', async (_n, arrange, shown) => {
    arrange();
    openCreateWorkspace();
    input().value = 'Nova';
    submitButton().click();
    await settle();
    expect([!!dialog(), errLine(), submitButton().disabled, submitButton().textContent]).toEqual([
      true,
      shown,
      false,
      '만들고 웹에서 설정하기',
    ]);
    expect(host.commands()).toEqual(['create_workspace']);
    expect(page.orgId).toBe('ws-a');
  });

  it('a sign-out during the creation stops it before the hand-off and the switch', async () => {
    let resolve!: (v: string) => void;
    host.answers.create_workspace = () => new Promise<string>((r) => (resolve = r));
    const fetchMock = stubOtt();
    openCreateWorkspace();
    input().value = 'Nova';
    submitButton().click();
    page.jwt = '';
    resolve('ws-new');
    await settle();
    expect([fetchMock.mock.calls.length, host.commands().includes('get_worker_token')]).toEqual([0, false]);
  });
});

describe('the main window drawn again in place (the socket of a workspace switch opens)', () => {
  it.each<[string, () => void]>([
    ['alone', () => {}],
    ['over the account panel', () => openAccountPanel()],
  ])('the dialog %s stays, with the name, its caret and selection, and the focus in it', async (_name, under) => {
    renderMainLayout();
    under();
    openCreateWorkspace();
    await settle();
    input().focus();
    input().value = 'Nova team';
    input().setSelectionRange(2, 6);
    renderMainLayout();
    await settle();
    expect([!!dialog()?.isConnected, input()?.value, input()?.selectionStart, input()?.selectionEnd]).toEqual([true, 'Nova team', 2, 6]);
    expect(document.activeElement).toBe(input());
  });
});

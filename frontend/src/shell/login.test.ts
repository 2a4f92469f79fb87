import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from './testing';

import { testHost as host } from '../core/__mocks__/bridge';
vi.mock('../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);

const { showLogin, showEmailLogin, webLoginUrl } = await import('./login');
const { apiBase } = await import('../core/serviceAccess');

const msg = () => document.getElementById('msg')!.textContent;
const settle = () => new Promise((r) => setTimeout(r, 0));
const click = (id: string) => (document.getElementById(id) as HTMLButtonElement).click();

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  host.calls = [];
  host.failures = {};
  host.answers = { session_secret_set: null, get_account: {}, get_worker_token: 'w', open_external: null };
});

describe('provider buttons', () => {
  it.each([
    ['apple', 'apple_login', 'Error: apple_not_configured (provider)', 'Apple 로그인은 준비 중입니다.'],
    ['apple', 'apple_login', 'boom', 'Apple 로그인 실패 (boom)'],
    [
      'google',
      'google_login',
      '로그인 시간이 초과됐습니다.',
      'Google 로그인에 실패했습니다. 다시 시도해 주세요. (로그인 시간이 초과됐습니다.)',
    ],
  ])('%s rejected with %j', async (id, cmd, err, shownText) => {
    showLogin();
    const btn = document.getElementById(id) as HTMLButtonElement;
    const former = btn.innerHTML;
    host.failures[cmd] = err;
    btn.click();
    expect([btn.disabled, btn.textContent]).toEqual([true, '브라우저에서 로그인 중…']);
    await settle();
    expect(msg()!.startsWith(shownText)).toBe(true);
    expect([btn.disabled, btn.innerHTML]).toEqual([false, former]);
  });

  it('drawn again with a message while shown, a button keeps its element and signs in once', async () => {
    showLogin();
    const google = document.getElementById('google')!;
    showLogin('다시 시도해 주세요.');
    host.failures.google_login = 'boom';
    click('google');
    await settle();
    expect([document.getElementById('google') === google, host.commands().filter((c) => c === 'google_login').length]).toEqual([true, 1]);
  });

  it('a sign-in without a workspace shows the error name and message in parentheses', async () => {
    showLogin();
    host.answers.google_login = { jwt: 'j', orgId: '' };
    click('google');
    await settle();
    expect(msg()).toMatch(/^Google 로그인에 실패했습니다.* \(Error: 연결된 워크스페이스가 없습니다.*\)$/);
  });

  it('a successful sign-in keeps the button busy until the socket opens', async () => {
    showLogin();
    host.answers.google_login = { jwt: 'j', orgId: 'o' };
    click('google');
    await settle();
    await settle();
    expect((document.getElementById('google') as HTMLButtonElement).disabled).toBe(true);
    expect(FakeSocket.last()).toBeDefined();
  });
});

describe('e-mail screen', () => {
  function fill(email: string, pw: string): void {
    showEmailLogin();
    (document.getElementById('em-input') as HTMLInputElement).value = email;
    (document.getElementById('pw-input') as HTMLInputElement).value = pw;
  }

  it.each([
    ['ann.example.com', 'pw', '회사 이메일'],
    ['ann@x.io', '', '비밀번호'],
  ])('refuses %j / %j before calling the host', async (email, pw, text) => {
    fill(email, pw);
    click('pw-go');
    await settle();
    expect(host.commands()).toEqual([]);
    expect(msg()).toBe(text);
  });

  it('"Continue with email" puts the focus in the e-mail field', () => {
    showLogin();
    click('email-login');
    expect(document.activeElement?.id).toBe('em-input');
  });

  it.each([
    ['isComposing', { isComposing: true }],
    ['keyCode 229', { keyCode: 229 }],
  ])('Enter that ends an input-method composition (%s) neither moves on nor signs in', async (_n, init) => {
    fill('ann@x.io', 'pw');
    const em = document.getElementById('em-input') as HTMLInputElement;
    const pw = document.getElementById('pw-input') as HTMLInputElement;
    em.focus();
    em.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ...init }));
    pw.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ...init }));
    await settle();
    expect([document.activeElement === em, host.commands()]).toEqual([true, []]);
  });

  it('sends the trimmed address and the password as typed', async () => {
    fill('  ann@x.io ', '   ');
    host.failures.password_login = 'HTTP status client error (401)';
    click('pw-go');
    await settle();
    expect(host.calls[0]).toEqual({ cmd: 'password_login', args: { email: 'ann@x.io', password: '   ' } });
    expect(msg()).toBe('이메일 또는 비밀번호가 올바르지 않습니다.');
    expect((document.getElementById('pw-go') as HTMLButtonElement).disabled).toBe(false);
  });

  it('Enter while a sign-in runs sends no second one', async () => {
    fill('ann@x.io', 'pw');
    let refuse: (e: string) => void = () => {};
    host.answers.password_login = () => new Promise((_, no) => (refuse = no));
    const pw = document.getElementById('pw-input') as HTMLInputElement;
    click('pw-go');
    pw.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    click('pw-go');
    await settle();
    expect(host.commands().filter((c) => c === 'password_login')).toHaveLength(1);
    refuse('HTTP status client error (401)');
    await settle();
    expect((document.getElementById('pw-go') as HTMLButtonElement).disabled).toBe(false);
  });

  it('an address without an account gets the sign-up hint', async () => {
    fill('ann@x.io', 'pw');
    host.failures.password_login = 'no_account: sign up first';
    click('pw-go');
    await settle();
    expect(msg()).toMatch(/^가입되지 않은 이메일입니다/);
  });

  it('sign-up and password pages open in the browser with the typed address', () => {
    fill('a+b@x.io', '');
    click('su-web');
    click('pw-web');
    expect(host.calls.map((c) => c.args.url)).toEqual([
      apiBase + '/ko/login?mode=signup&email=a%2Bb%40x.io',
      apiBase + '/ko/login?email=a%2Bb%40x.io',
    ]);
    expect(webLoginUrl(false, 'nobody')).toBe(apiBase + '/ko/login');
  });

  it('back returns to the sign-in screen', () => {
    showEmailLogin();
    click('em-back');
    expect(document.getElementById('google')).not.toBeNull();
  });
});

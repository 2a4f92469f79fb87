import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../../shell/testing';

const host = new FakeHost();
vi.mock('../../core/bridge', () => ({
  invokeCommand: (c: string, a?: Record<string, unknown>) => host.invoke(c, a),
  invokeHostFacility: (g: string, c: string, a?: Record<string, unknown>) => host.invoke(g + '|' + c, a),
  hostValue: (name: string) => (name === 'testServiceOrigin' ? 'https://svc.test/' : undefined),
}));

type Module = typeof import('./autoUpdate');
let au: Module;
let warn: ReturnType<typeof vi.spyOn>;

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const count = (cmd: string) => host.commands().filter((c) => c === cmd).length;
const row = () => document.getElementById('set-update') as HTMLButtonElement | null;
const composer = (text: string) => {
  document.body.insertAdjacentHTML('beforeend', '<textarea id="inp"></textarea>');
  (document.getElementById('inp') as HTMLTextAreaElement).value = text;
};
const SETTINGS = `<div class="settings-page"><div class="settings-versions">
  <div class="settings-version app">ORNAVE windows v0.1.73</div>
  <div id="set-launcher" class="settings-version off">launcher offline</div></div></div>`;
const openSettings = () => document.body.insertAdjacentHTML('beforeend', SETTINGS);

/** Answers that can be settled by hand, one per call. */
function deferred() {
  const pending: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const answer = () => new Promise((resolve, reject) => pending.push({ resolve, reject }));
  return { answer, pending };
}

beforeEach(async () => {
  vi.resetModules();
  au = await import('./autoUpdate');
  const i18n = await import('../../core/i18n');
  i18n.applyLanguage('ko');
  document.body.innerHTML = '';
  host.calls = [];
  host.failures = {};
  host.answers = { check_update: '0.2.0', install_update: null, open_external: null, 'window|set_title': null };
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => warn.mockRestore());

describe('isUserBusy', () => {
  it.each([
    ['no composer (sign-in screen)', null, false, false],
    ['empty composer', '', false, false],
    ['blanks and line ends only', '  \n\t \r\n', false, false],
    ['one real character', '  x\n', true, false],
    ['empty composer while onboarding streams', '', false, true],
  ])('%s', (_name, text, typing, streaming) => {
    if (text !== null) composer(text);
    au.onboardingBusy.provide(() => streaming);
    expect(au.isUserBusy()).toBe(typing || streaming);
  });
});

describe('isUserBusy beyond the main composer', () => {
  // Any place the user types holds work a restart would lose.
  it.each([
    ['a direct-message composer', '<textarea class="dm-input">ㅎ</textarea>', true],
    ['the set-up chat input', '<input class="ca-input" type="text">', true, 'my host'],
    ['a name editor', '<input class="dm-name-edit">', true, '영업팀'],
    ['a value field of type number', '<input type="number">', true, '5432'],
    ['a search box', '<input type="search">', true, 'kim'],
    ['a password being typed', '<input type="password">', true, 'pw'],
    ['a field disabled while its answer is out', '<textarea disabled></textarea>', true, 'sent soon'],
    ['a field with blanks only', '<input type="text">', false, '  '],
    ['a read-only field that shows a value', '<input readonly value="https://x">', false],
    ['a check box', '<input type="checkbox" checked>', false],
    ['a hidden value', '<input type="hidden" value="k">', false],
  ])('%s', (_name, html, busy, typed?: string) => {
    document.body.innerHTML = `<div>${html}</div>`;
    const field = document.querySelector<HTMLInputElement>('input, textarea')!;
    if (typed !== undefined) field.value = typed;
    expect(au.isUserBusy()).toBe(busy);
  });

  it('a recording under way is busy from the Start press to its end; the update only shows its row', async () => {
    let answer: (r: unknown) => void = () => {};
    vi.stubGlobal('fetch', () => new Promise((_r, reject) => (answer = reject)));
    const recorder = await import('../recorder/recorderSession');
    openSettings();
    expect(au.isUserBusy()).toBe(false);
    const s = recorder.startRecorderSession('회의')!;
    expect(au.isUserBusy()).toBe(true);
    await au.checkForUpdate();
    expect(count('install_update')).toBe(0);
    expect(row()?.textContent).toBe('→ v0.2.0 업데이트 · 재시작');
    answer(new TypeError('Failed to fetch'));
    await flush();
    expect(s.active).toBe(false);
    expect(au.isUserBusy()).toBe(false);
    vi.unstubAllGlobals();
  });
});

describe('checkForUpdate', () => {
  it('installs a found update at once when the user is not busy, even without a composer', async () => {
    await au.checkForUpdate();
    expect(host.commands()).toEqual(['check_update', 'install_update']);
  });

  it.each([
    ['null', null],
    ['an empty text', ''],
  ])('does nothing when check_update answers %s', async (_n, answer) => {
    host.answers.check_update = answer;
    openSettings();
    await au.checkForUpdate();
    expect(host.commands()).toEqual(['check_update']);
    expect(row()).toBeNull();
  });

  it('while the user types only shows the row; a later check after the composer empties installs', async () => {
    openSettings();
    composer('draft');
    await au.checkForUpdate();
    expect(host.commands()).toEqual(['check_update']);
    expect(row()?.textContent).toBe('→ v0.2.0 업데이트 · 재시작');

    (document.getElementById('inp') as HTMLTextAreaElement).value = ' ';
    await au.checkForUpdate();
    expect(count('install_update')).toBe(1);
  });

  it('does not install while the onboarding agent streams', async () => {
    au.onboardingBusy.provide(() => true);
    await au.checkForUpdate();
    expect(count('install_update')).toBe(0);
  });

  it('keeps the last version through a null answer and takes a newer one', async () => {
    openSettings();
    composer('busy');
    await au.checkForUpdate();
    host.answers.check_update = null;
    await au.checkForUpdate();
    expect(row()?.textContent).toContain('v0.2.0');
    host.answers.check_update = '0.3.0';
    await au.checkForUpdate();
    expect(row()?.textContent).toBe('→ v0.3.0 업데이트 · 재시작');
  });

  it('logs a refused check and a throwing busy test to the console only and never rejects', async () => {
    openSettings();
    host.failures.check_update = 'error sending request: connection refused';
    await expect(au.checkForUpdate()).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('[autoUpdate] 업데이트 확인/설치 실패', 'error sending request: connection refused');
    expect(row()).toBeNull();

    delete host.failures.check_update;
    au.onboardingBusy.provide(() => {
      throw new Error('session gone');
    });
    await expect(au.checkForUpdate()).resolves.toBeUndefined();
    expect(warn).toHaveBeenLastCalledWith('[autoUpdate] 업데이트 확인/설치 실패', expect.any(Error));
    expect(count('install_update')).toBe(0);
  });
});

describe('installUpdate', () => {
  it('logs an ordinary failure, keeps offering the update, and the next check tries again', async () => {
    openSettings();
    host.failures.install_update = 'sha256 불일치 — 손상/위조 의심으로 설치를 중단합니다.';
    await au.checkForUpdate();
    expect(warn).toHaveBeenCalledWith('[install_update] 실패', 'sha256 불일치 — 손상/위조 의심으로 설치를 중단합니다.');
    expect(row()?.className).toBe('settings-version update');
    expect(row()?.textContent).toBe('→ v0.2.0 업데이트 · 재시작');

    delete host.failures.install_update;
    await au.checkForUpdate();
    expect(count('install_update')).toBe(2);
  });

  it('after a reinstall-only failure stops installing by itself and the row opens the download page', async () => {
    openSettings();
    host.failures.install_update = 'MAC_UPDATE_NEEDS_REINSTALL: app is translocated';
    await au.checkForUpdate();
    expect(warn).not.toHaveBeenCalled();
    expect(row()?.className).toBe('settings-version update needs-reinstall');
    expect(row()?.textContent).toBe('자동 업데이트 불가 — 응용 프로그램 폴더로 옮겨 실행하거나 dmg로 다시 설치하세요.');

    host.answers.check_update = '0.3.0';
    await au.checkForUpdate();
    expect(count('install_update')).toBe(1);

    row()!.click();
    await flush();
    expect(host.calls.at(-1)).toEqual({ cmd: 'open_external', args: { url: 'https://svc.test/download' } });
    expect(count('install_update')).toBe(1);
  });

  it('in a build without an update key the row says so, and neither checks nor clicks install again', async () => {
    openSettings();
    host.failures.install_update = 'no_update_key: 이 빌드에는 업데이트 서명 공개키가 없어 업데이트를 설치할 수 없습니다.';
    await au.checkForUpdate();
    expect(warn).not.toHaveBeenCalled();
    expect(row()?.className).toBe('settings-version off');
    expect(row()?.textContent).toBe('이 빌드에서는 업데이트를 사용할 수 없습니다');

    host.answers.check_update = '0.3.0';
    await au.checkForUpdate();
    row()!.click();
    await flush();
    expect(count('install_update')).toBe(1);
    expect(count('open_external')).toBe(0);
    expect(row()?.textContent).toBe('이 빌드에서는 업데이트를 사용할 수 없습니다');
  });

  it('a click on the row installs while the user types', async () => {
    openSettings();
    composer('draft');
    await au.checkForUpdate();
    row()!.click();
    await flush();
    expect(host.commands()).toEqual(['check_update', 'install_update']);
  });

  it('starts one install at a time: starts while one runs join it, a start after it ends calls again', async () => {
    const d = deferred();
    host.answers.install_update = d.answer;
    const first = au.installUpdate();
    const second = au.installUpdate();
    const check = au.checkForUpdate();
    await flush();
    expect(host.commands()).toEqual(['install_update', 'check_update']);

    d.pending[0].reject('error sending request: timed out');
    await Promise.all([first, second, check]);
    void au.installUpdate();
    expect(count('install_update')).toBe(2);
  });
});

describe('renderVersionRows', () => {
  it('with the settings page closed a found update changes nothing; opening it puts the row after the app row', async () => {
    composer('busy');
    await au.checkForUpdate();
    expect(row()).toBeNull();

    openSettings();
    au.renderVersionRows();
    const versions = [...document.querySelectorAll('.settings-versions > *')].map((e) => e.id || e.className);
    expect(versions).toEqual(['settings-version app', 'set-update', 'set-launcher']);
    expect(row()?.type).toBe('button');
    au.renderVersionRows();
    expect(document.querySelectorAll('#set-update')).toHaveLength(1);
  });

  it('appends the row when there is no app row, and removes nothing while no update is known', async () => {
    document.body.innerHTML = '<div class="settings-page"><div class="settings-versions"><div id="x"></div></div></div>';
    au.renderVersionRows();
    expect(row()).toBeNull();
    composer('busy');
    await au.checkForUpdate();
    expect(document.querySelector('.settings-versions')?.lastElementChild?.id).toBe('set-update');
  });

  it('follows the language and puts the version after the template "v"', async () => {
    const i18n = await import('../../core/i18n');
    openSettings();
    composer('busy');
    host.answers.check_update = 'v1.0.0';
    await au.checkForUpdate();
    i18n.applyLanguage('en');
    au.renderVersionRows();
    expect(row()?.textContent).toBe('→ Update to vv1.0.0 · Restart');
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from '../../shell/testing';
import { WORKSPACES, click, flush, signIn, standardAnswers } from './fixture';

import { testHost as host } from '../../core/__mocks__/bridge';
vi.mock('../../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);

const { renderWorkspaceSwitcher } = await import('./switcher');
const { page } = await import('../../shell/state');
const { detachMainSocket } = await import('../../shell/socket');
const { applyLanguage } = await import('../../core/i18n');

const sbws = () => document.getElementById('sbws')!;
const texts = (sel: string) => [...sbws().querySelectorAll(sel)].map((e) => e.textContent);

beforeEach(() => {
  document.body.innerHTML = '<div id="app"><div id="sbws" class="sb-ws"></div></div>';
  localStorage.clear();
  detachMainSocket();
  applyLanguage('ko');
  standardAnswers(host);
  FakeSocket.all = [];
});

describe('workspace switcher', () => {
  it('with one workspace shows a disabled head without chevron or list', () => {
    signIn('ws-a', [WORKSPACES[0]]);
    renderWorkspaceSwitcher();
    const head = sbws().querySelector<HTMLButtonElement>('.sb-ws-current')!;
    expect([head.disabled, head.classList.contains('single'), sbws().classList.contains('single')]).toEqual([true, true, true]);
    expect([!!head.querySelector('svg'), !!sbws().querySelector('.sb-ws-list')]).toEqual([false, false]);
    expect(texts('.sb-ws-current .sb-ws-name')).toEqual(['Acme']);
    expect(texts('.sb-ws-current .sb-ws-meta')).toEqual(['오너']);
  });

  it('with three lists the two others, in list order, with their display names and roles, hidden at first', () => {
    signIn('ws-a');
    renderWorkspaceSwitcher();
    const head = sbws().querySelector<HTMLButtonElement>('.sb-ws-current')!;
    const list = sbws().querySelector<HTMLElement>('.sb-ws-list')!;
    expect([head.disabled, head.getAttribute('aria-haspopup'), head.getAttribute('aria-expanded')]).toEqual([false, 'listbox', 'false']);
    expect([list.hidden, list.getAttribute('role'), !!head.querySelector('svg')]).toEqual([true, 'listbox', true]);
    expect([...list.querySelectorAll<HTMLElement>('.sb-ws-row')].map((r) => r.dataset.switch)).toEqual(['ws-b', 'ws-c']);
    // "Beta 의 회사" loses its Korean ending; a member shows the department.
    expect(texts('.sb-ws-row .sb-ws-name')).toEqual(['Beta', 'Cove']);
    expect(texts('.sb-ws-row .sb-ws-meta')).toEqual(['영업부', '관리자']);
  });

  it.each([
    ['no workspaces at all: emptied', [], 'ws-a', '', []],
    ['an active id outside the list: the stored name, no role, all records listed', WORKSPACES.slice(1), 'gone', 'Acme|', ['ws-b', 'ws-c']],
  ])('%s', (_name, list, orgId, head, rows) => {
    signIn(orgId, list);
    sbws().innerHTML = '<span>old</span>';
    renderWorkspaceSwitcher();
    const headText = sbws().querySelector('.sb-ws-current')
      ? texts('.sb-ws-current .sb-ws-name')[0] + '|' + texts('.sb-ws-current .sb-ws-meta')[0]
      : sbws().innerHTML;
    expect(headText).toBe(head);
    expect([...sbws().querySelectorAll<HTMLElement>('.sb-ws-row')].map((r) => r.dataset.switch)).toEqual(rows);
  });

  it('the head toggles the list, its expanded state and the class open; a redraw hides it again', () => {
    signIn('ws-a');
    renderWorkspaceSwitcher();
    const state = () => [
      sbws().querySelector<HTMLElement>('.sb-ws-list')!.hidden,
      sbws().querySelector('.sb-ws-current')!.getAttribute('aria-expanded'),
      sbws().classList.contains('open'),
    ];
    click('.sb-ws-current');
    expect(state()).toEqual([false, 'true', true]);
    click('.sb-ws-current');
    expect(state()).toEqual([true, 'false', false]);
    click('.sb-ws-current');
    renderWorkspaceSwitcher();
    expect(state()).toEqual([true, 'false', false]);
    // Drawn again, one click still opens it once.
    renderWorkspaceSwitcher();
    click('.sb-ws-current');
    expect(state()).toEqual([false, 'true', true]);
  });

  it('a row switches to its workspace: stored, new worker token for it, account panel closed', async () => {
    signIn('ws-a');
    renderWorkspaceSwitcher();
    click('.sb-ws-current');
    click('.sb-ws-row[data-switch="ws-c"]');
    await flush();
    expect([page.orgId, page.wsName, localStorage.getItem('tw_org')]).toEqual(['ws-c', 'Cove', 'ws-c']);
    expect(host.calls.filter((c) => c.cmd === 'get_worker_token').map((c) => c.args)).toEqual([{ jwt: 'jwt-1', orgId: 'ws-c' }]);
    expect(FakeSocket.all).toHaveLength(1);
  });

  it('works from the keyboard: ArrowDown opens it on the first option, arrows move, Escape and Tab close it back on the head', () => {
    signIn('ws-a');
    renderWorkspaceSwitcher();
    const head = sbws().querySelector<HTMLButtonElement>('.sb-ws-current')!;
    const list = sbws().querySelector<HTMLElement>('.sb-ws-list')!;
    const key = (k: string) =>
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    const at = () => (document.activeElement as HTMLElement).dataset.switch;
    head.focus();
    key('ArrowDown');
    expect([list.hidden, head.getAttribute('aria-expanded'), at()]).toEqual([false, 'true', 'ws-b']);
    key('ArrowDown');
    expect(at()).toBe('ws-c');
    key('ArrowDown');
    expect(at()).toBe('ws-b');
    key('Escape');
    expect([list.hidden, head.getAttribute('aria-expanded'), document.activeElement]).toEqual([true, 'false', head]);
    head.click();
    expect(at()).toBe('ws-b');
    key('Tab');
    expect([list.hidden, document.activeElement]).toEqual([true, head]);
  });

  it('an account answer that draws it anew while the list is open from the keyboard closes the list back on the same head', async () => {
    signIn('ws-a');
    renderWorkspaceSwitcher();
    const key = (k: string) =>
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    const head = sbws().querySelector<HTMLElement>('.sb-ws-current')!;
    head.focus();
    key('ArrowDown');
    key('ArrowDown');
    renderWorkspaceSwitcher();
    await flush();
    const list = sbws().querySelector<HTMLElement>('.sb-ws-list')!;
    expect([list.hidden, sbws().querySelector('.sb-ws-current') === head, document.activeElement === head]).toEqual([true, true, true]);
    // Enter there opens the list again; it switches nothing.
    key('Enter');
    expect(page.orgId).toBe('ws-a');
  });

  it('escapes names and roles', () => {
    signIn('x', [
      { id: 'x', name: '<b>evil</b>', role: 'member', department: '<i>d</i>' },
      { id: 'y" onclick="1', name: 'Y', role: '' },
    ]);
    renderWorkspaceSwitcher();
    expect(sbws().querySelector('b, i, [onclick]')).toBeNull();
    expect(texts('.sb-ws-current .sb-ws-name')).toEqual(['<b>evil</b>']);
    expect(sbws().querySelector<HTMLElement>('.sb-ws-row')!.dataset.switch).toBe('y" onclick="1');
  });
});

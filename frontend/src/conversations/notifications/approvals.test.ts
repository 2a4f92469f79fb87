import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from '../../shell/testing';

import { testHost as host } from '../../core/__mocks__/bridge';
vi.mock('../../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);
vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0) as unknown as number);
vi.stubGlobal('fetch', () => Promise.reject(new Error('offline')));

const { endWorkspaceScope } = await import('../../shell/scopes');
const { handleSocketMessage } = await import('../../shell/socket');
const { wireNotifications } = await import('./index');
const { openNotifications, openNotificationDetail } = await import('./panel');
const { notif } = await import('./store');
const { openRenameDialog } = await import('../conversationDialogs');
const { openMainSocket, signedInPage } = await import('./testPage');
wireNotifications();

let ws: FakeSocket;

function decisions(): Record<string, unknown>[] {
  return ws.sent.map((s) => JSON.parse(s) as Record<string, unknown>).filter((f) => f.type === 'approval_decision');
}
const dialogs = () => document.querySelectorAll('.approval-backdrop');
const badge = () => document.getElementById('notifbadge')!;
const press = (key: string) => document.dispatchEvent(new KeyboardEvent('keydown', { key }));
const click = (sel: string) => document.querySelector<HTMLElement>(sel)!.click();

function request(id: unknown, summary?: unknown): void {
  handleSocketMessage({ type: 'approval_request', id, summary });
}
function pending(...ids: string[]): void {
  handleSocketMessage({ type: 'approval_pending', items: ids.map((id) => ({ id, summary: 'run ' + id, dept: 'Sales' })) });
}

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  host.calls = [];
  host.answers = {};
  signedInPage({ myUid: 'u-me' });
  ws = openMainSocket('u-me');
});
afterEach(() => {
  vi.useRealTimers();
});

describe('approval dialog', () => {
  it('shows the request and approving sends the decision on the socket', () => {
    pending('r1');
    request('r1', '  Copy the invoices\nto the shared drive  ');
    expect(dialogs()).toHaveLength(1);
    expect(document.querySelector('.approval-card')!.getAttribute('role')).toBe('dialog');
    expect(document.querySelector('.approval-summary')!.textContent).toBe('Copy the invoices\nto the shared drive');
    expect(badge().textContent).toBe('1');
    vi.runOnlyPendingTimers();
    expect(dialogs()[0].classList.contains('show')).toBe(true);

    click('#approval-approve');
    // Field order is part of what the worker reads.
    expect(ws.sent.filter((s) => s.includes('approval_decision'))).toEqual([
      '{"type":"approval_decision","id":"r1","approve":true,"approved":true,"orgId":"org1"}',
    ]);
    expect(dialogs()).toHaveLength(0);
    expect(notif.approvalDialogId).toBeNull();
    expect(notif.pendingApprovals).toEqual([]);
    expect(badge().hidden).toBe(true);
  });

  it.each([
    ['the reject button', () => click('#approval-reject')],
    ['a click on the backdrop', () => (dialogs()[0] as HTMLElement).click()],
    ['Escape', () => press('Escape')],
  ])('%s rejects', (_name, act) => {
    request('r1', 'x');
    act();
    expect(decisions()).toEqual([{ type: 'approval_decision', id: 'r1', approve: false, approved: false, orgId: 'org1' }]);
    expect(dialogs()).toHaveLength(0);
  });

  it('a click on the card decides nothing', () => {
    request('r1', 'x');
    click('.approval-summary');
    expect(decisions()).toEqual([]);
    expect(dialogs()).toHaveLength(1);
  });

  it('an empty or missing summary shows the default text, and markup in it stays text', () => {
    request('r1', '   ');
    expect(document.querySelector('.approval-summary')!.textContent).toBe('에이전트가 작업 승인을 요청했어요.');
    request('r2', 7);
    expect(document.querySelector('.approval-summary')!.textContent).toBe('에이전트가 작업 승인을 요청했어요.');
    request('r3', '<img src=x onerror="alert(1)">');
    expect(document.querySelector('.approval-summary img')).toBeNull();
    expect(document.querySelector('.approval-summary')!.textContent).toBe('<img src=x onerror="alert(1)">');
  });

  it('a repeated request leaves the dialog alone; another replaces it and Escape then rejects only the new one', () => {
    request('r1', 'first');
    const first = dialogs()[0];
    request('r1', 'first again');
    expect(dialogs()).toHaveLength(1);
    expect(dialogs()[0]).toBe(first);

    request('r2', 'second');
    expect(dialogs()).toHaveLength(1);
    expect(document.querySelector('.approval-summary')!.textContent).toBe('second');
    expect(decisions()).toEqual([]);
    press('Escape');
    expect(decisions().map((d) => [d.id, d.approve])).toEqual([['r2', false]]);
    press('Escape');
    expect(decisions()).toHaveLength(1);
  });

  it('stacks over a conversation rename without losing what was typed; deciding brings the rename back', () => {
    openRenameDialog('c1', 'Plan');
    vi.runOnlyPendingTimers();
    const input = document.querySelector<HTMLInputElement>('.convo-rename-backdrop input')!;
    input.value = 'Plan for Q3';
    request('r1', 'x');
    expect([input.isConnected, dialogs().length]).toEqual([true, 2]);
    expect(document.activeElement?.classList.contains('approval-card')).toBe(true);
    press('Escape');
    expect(decisions().map((d) => [d.id, d.approve])).toEqual([['r1', false]]);
    expect([input.isConnected, input.value, document.activeElement]).toEqual([true, 'Plan for Q3', input]);
  });

  it.each(['delegpick-backdrop', 'connrm-backdrop'])('leaves a connector card that only shares the look (%s) open', (cls) => {
    const card = document.createElement('div');
    card.className = 'approval-backdrop ' + cls;
    document.body.appendChild(card);
    request('r1', 'x');
    expect([card.isConnected, dialogs().length]).toEqual([true, 2]);
  });

  it('a family dialog that removed this one by itself leaves the request undecided', () => {
    request('r1', 'x');
    dialogs()[0].remove();
    press('Escape');
    expect(decisions()).toEqual([]);
    request('r1', 'again');
    expect(dialogs()).toHaveLength(1);
  });

  it('with the socket closed sends nothing and the request stays pending, but the dialog closes', () => {
    pending('r1');
    ws.readyState = FakeSocket.CLOSED;
    request('r1', 'x');
    click('#approval-approve');
    expect(ws.sent.some((s) => s.includes('approval_decision'))).toBe(false);
    expect(dialogs()).toHaveLength(0);
    expect(notif.pendingApprovals.map((i) => i.id)).toEqual(['r1']);
    expect(badge().textContent).toBe('1');
  });

  it('a workspace switch closes the dialog without deciding it', () => {
    request('r1', 'x');
    endWorkspaceScope();
    expect(dialogs()).toHaveLength(0);
    press('Escape');
    expect(decisions()).toEqual([]);
  });
});

describe('pending approvals from the worker', () => {
  it('keeps objects with a string id, in the worker order', () => {
    handleSocketMessage({
      type: 'approval_pending',
      items: [{ id: 'b', summary: 's' }, { id: 3 }, 'x', null, { id: 'a', summary: 5, dept: 'Ops', createdAt: '2026-01-02' }],
    });
    expect(notif.pendingApprovals).toEqual([
      { id: 'b', summary: 's' },
      { id: 'a', summary: '', dept: 'Ops', createdAt: '2026-01-02' },
    ]);
    handleSocketMessage({ type: 'approval_pending', items: {} });
    expect(notif.pendingApprovals).toHaveLength(2);
  });

  it('a decided approval stays hidden for 60 s while the worker still lists it, then comes back', () => {
    pending('r1', 'r2');
    request('r1', 'x');
    click('#approval-reject');
    vi.advanceTimersByTime(30_000);
    pending('r1', 'r2');
    expect(notif.pendingApprovals.map((i) => i.id)).toEqual(['r2']);
    vi.advanceTimersByTime(30_000);
    pending('r1', 'r2');
    expect(notif.pendingApprovals.map((i) => i.id)).toEqual(['r1', 'r2']);
    expect(notif.decidedApprovals.size).toBe(0);
  });

  it('an open detail of an approval that is no longer pending goes back to the list', () => {
    pending('r1', 'r2');
    openNotifications();
    openNotificationDetail('a-r1');
    expect(document.querySelector('.notif-detail-title')!.textContent).toBe('승인 · Sales');
    pending('r2');
    expect(document.querySelector('.notif-detail')).toBeNull();
    expect([...document.querySelectorAll('.notif-row')].map((r) => (r as HTMLElement).dataset.key)).toEqual(['a-r2']);
  });

  it('deciding in the panel detail sends the decision and returns to the list', () => {
    pending('r1');
    openNotifications();
    openNotificationDetail('a-r1');
    expect(document.querySelector('.notif-detail-body')!.textContent).toBe('run r1');
    click('.notif-btn-approve');
    expect(decisions().map((d) => [d.id, d.approve])).toEqual([['r1', true]]);
    expect(document.querySelector('.notif-empty')).not.toBeNull();
  });
});

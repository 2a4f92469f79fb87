import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from '../../shell/testing';

import { testHost as host } from '../../core/__mocks__/bridge';
vi.mock('../../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);
vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0) as unknown as number);
vi.stubGlobal('fetch', () => Promise.reject(new Error('offline')));

class FakeNotification {
  static permission: NotificationPermission = 'granted';
  static shown: FakeNotification[] = [];
  onclick: (() => void) | null = null;
  closed = false;
  constructor(
    readonly title: string,
    readonly options: NotificationOptions,
  ) {
    FakeNotification.shown.push(this);
  }
  close(): void {
    this.closed = true;
  }
}
vi.stubGlobal('Notification', FakeNotification);

const { page } = await import('../../shell/state');
const { handleSocketMessage } = await import('../../shell/socket');
const { wireNotifications } = await import('./index');
const { openPromptDialog } = await import('./promptViewer');
const { openMainSocket, signedInPage } = await import('./testPage');
wireNotifications();

let focused = false;
let ws: FakeSocket;

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
  focused = false;
  FakeNotification.permission = 'granted';
  FakeNotification.shown = [];
  host.calls = [];
  host.answers = {};
  signedInPage({ wsName: 'Acme', currentConvoId: 'c-screen' });
  ws = openMainSocket('u-me');
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const shown = () => FakeNotification.shown.map((n) => [n.title, n.options.body, n.options.tag]);

describe('desktop notifications of replies', () => {
  it('one that arrives while another application has the focus is shown, with at most 140 characters', () => {
    const long = '가'.repeat(150);
    handleSocketMessage({ type: 'chat', conversationId: 'c9', text: long, uid: 'u-me' });
    expect(shown()).toEqual([['Acme', '가'.repeat(140), 'c9']]);
  });

  it.each([
    ['a chat of this user', { type: 'chat', conversationId: 'c1', text: 'hi' }, 'c1', 'hi'],
    ['a result without conversation (the one on screen)', { type: 'result', result: { message: 'done' } }, 'c-screen', 'done'],
    ['a task result', { type: 'task_result', conversationId: 'c2', result: { text: 'ok' } }, 'c2', 'ok'],
  ])('%s', (_name, msg, tag, body) => {
    handleSocketMessage(msg);
    expect(shown()).toEqual([['Acme', body, tag]]);
  });

  it.each([
    ['the window has the focus', () => (focused = true), { type: 'chat', conversationId: 'c1', text: 'hi' }],
    ['permission is not granted', () => (FakeNotification.permission = 'default'), { type: 'chat', conversationId: 'c1', text: 'hi' }],
    ['the reply has no text', () => {}, { type: 'chat', conversationId: 'c1', text: '' }],
    ["another member's reply", () => {}, { type: 'chat', conversationId: 'c1', text: 'secret', uid: 'u-other' }],
    ["another member's result", () => {}, { type: 'result', conversationId: 'c1', result: { text: 'x' }, askerUid: 'u-other' }],
  ])('nothing when %s', (_name, arrange, msg) => {
    arrange();
    handleSocketMessage(msg);
    expect(shown()).toEqual([]);
  });

  it('a click brings the window forward, opens the conversation and closes the notification', () => {
    handleSocketMessage({ type: 'chat', conversationId: 'c9', text: 'hi' });
    const n = FakeNotification.shown[0];
    n.onclick!();
    expect(host.commands()).toEqual(['window|show', 'window|unminimize', 'window|set_focus']);
    expect(page.currentConvoId).toBe('c9');
    expect(ws.sent[ws.sent.length - 1]).toBe('{"type":"convo_history","conversationId":"c9"}');
    expect(n.closed).toBe(true);
  });
});

describe('prompt viewer', () => {
  const backdrops = () => document.querySelectorAll('.prompt-backdrop');
  const press = (key: string) => document.dispatchEvent(new KeyboardEvent('keydown', { key }));

  it('shows the title and the trimmed prompt as text, line breaks kept', () => {
    openPromptDialog('Sales <head> prompt', '\n  You answer <b>politely</b>.\nAlways.  \n');
    const card = document.querySelector('.prompt-card')!;
    expect(card.getAttribute('role')).toBe('dialog');
    expect(card.getAttribute('aria-label')).toBe('Sales <head> prompt');
    expect(document.querySelector('.prompt-title')!.textContent).toBe('Sales <head> prompt');
    expect(document.querySelector('.prompt-body')!.textContent).toBe('You answer <b>politely</b>.\nAlways.');
    expect(document.querySelector('.prompt-body b')).toBeNull();
    expect(document.querySelector('.prompt-close')!.getAttribute('title')).toBe('닫기');
    vi.runOnlyPendingTimers();
    expect(backdrops()[0].classList.contains('show')).toBe(true);
  });

  it('an empty prompt shows the empty text', () => {
    openPromptDialog('Agent prompt', '   \n ');
    expect(document.querySelector('.prompt-body .prompt-empty')!.textContent).toBe('아직 시스템 프롬프트가 없어요.');
  });

  it('a new viewer replaces the open one and its Escape handling', () => {
    openPromptDialog('first', 'a');
    openPromptDialog('second', 'b');
    expect(backdrops()).toHaveLength(1);
    expect(document.querySelector('.prompt-title')!.textContent).toBe('second');
    press('Escape');
    expect(backdrops()[0].classList.contains('show')).toBe(false);
    vi.advanceTimersByTime(180);
    expect(backdrops()).toHaveLength(0);
  });

  it.each([
    ['the close button', () => document.querySelector<HTMLElement>('.prompt-close')!.click()],
    ['a click on the backdrop', () => (backdrops()[0] as HTMLElement).click()],
    ['Escape', () => press('Escape')],
  ])('%s closes it, 180 ms after the fade starts', (_name, act) => {
    openPromptDialog('t', 'x');
    act();
    vi.advanceTimersByTime(179);
    expect(backdrops()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(backdrops()).toHaveLength(0);
  });

  it('a click on the card keeps it open', () => {
    openPromptDialog('t', 'x');
    document.querySelector<HTMLElement>('.prompt-body')!.click();
    vi.advanceTimersByTime(500);
    expect(backdrops()).toHaveLength(1);
  });
});

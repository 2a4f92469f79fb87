import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from '../shell/testing';

vi.mock('../core/bridge', () => ({
  invokeCommand: () => Promise.reject('no host'),
  invokeHostFacility: () => Promise.reject('no host'),
  hostValue: () => undefined,
}));
vi.stubGlobal('WebSocket', FakeSocket);

(await import('./install')).installChat();
const { renderConversationList } = await import('./conversationList');
const { menuPosition } = await import('./conversationMenu');
const { renameTitle, CLOSE_DELAY_MS } = await import('./conversationDialogs');
const { revealReply } = await import('./chatRender');
const { renderMainLayout, toggleSidebar } = await import('../shell/layout');
const { connectMainSocket, detachMainSocket, handleSocketMessage } = await import('../shell/socket');
const { page, resetPageState, readCollapsedSections } = await import('../shell/state');
const { endWorkspaceScope } = await import('../shell/scopes');
const { applyLanguage } = await import('../core/i18n');

let frames: FrameRequestCallback[];
const runFrames = () => frames.splice(0).forEach((f) => f(0));
const convos = () => document.getElementById('convos')!;
const $ = <T extends HTMLElement = HTMLElement>(sel: string) => document.querySelector<T>(sel);

/** The list as one line per element: "§key" for a head (with "-" when
 *  collapsed), "id:label" for a row (with "*" when active). */
function shape(): string[] {
  return [...convos().children].map((el) => {
    const h = el as HTMLElement;
    if (h.classList.contains('sb-section')) return '§' + h.dataset.section + (h.getAttribute('aria-expanded') === 'false' ? '-' : '');
    if (h.classList.contains('sb-row')) return `${h.dataset.id}:${h.textContent}${h.classList.contains('active') ? '*' : ''}`;
    return h.className + '/' + h.children.length;
  });
}

function list(...items: [string, string][]): void {
  handleSocketMessage({ type: 'convo_list', conversations: items.map(([id, title]) => ({ id, title })) });
}

function openSocket(): FakeSocket {
  connectMainSocket('t', true);
  const ws = FakeSocket.last();
  ws.open();
  ws.sent = [];
  return ws;
}
const sentFrames = (ws: FakeSocket) => ws.sent.map((s) => JSON.parse(s) as Record<string, unknown>);

function rightClick(id: string, x = 10, y = 20): MouseEvent {
  const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y });
  $(`.sb-row[data-id="${id}"]`)!.dispatchEvent(ev);
  return ev;
}
function key(target: EventTarget, k: string): KeyboardEvent {
  const ev = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  target.dispatchEvent(ev);
  return ev;
}
function menuAction(act: 'rename' | 'delete'): void {
  $<HTMLButtonElement>(`.ctx-menu [data-act="${act}"]`)!.click();
}

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  applyLanguage('en');
  detachMainSocket();
  resetPageState();
  page.jwt = 'j';
  page.orgId = 'o';
  renderMainLayout();
});
afterEach(() => {
  vi.useRealTimers();
  key(document, 'Escape');
});

describe('drawing the list', () => {
  it('shows a skeleton until a list came, then the empty text', () => {
    expect(shape()).toEqual(['sb-skel/6']);
    expect([...convos().querySelectorAll('.sb-skel span')].every((s) => s.className === 'sk sk-line')).toBe(true);
    list();
    expect(shape()).toEqual(['sb-empty/0']);
    expect(convos().textContent).toBe('No chats yet.');
  });

  it.each([
    [
      'no report id: plain rows in list order',
      [
        ['b', 'Beta'],
        ['a', 'Alpha'],
      ],
      ['b:Beta', 'a:Alpha'],
    ],
    [
      'only reports: one section',
      [
        ['nc_1', 'R1'],
        ['nc_2', 'R2'],
      ],
      ['§reports', 'nc_1:R1', 'nc_2:R2'],
    ],
    [
      'mixed: reports first, each section in list order',
      [
        ['c1', 'Chat one'],
        ['nc_9', 'Weekly'],
        ['c2', 'Chat two'],
        ['nc_3', 'Daily'],
      ],
      ['§reports', 'nc_9:Weekly', 'nc_3:Daily', '§chats', 'c1:Chat one', 'c2:Chat two'],
    ],
    [
      '"nc" without the underscore is a chat',
      [
        ['ncx', 'X'],
        ['nc_', 'Y'],
      ],
      ['§reports', 'nc_:Y', '§chats', 'ncx:X'],
    ],
  ] as [string, [string, string][], string[]][])('%s', (_name, items, expected) => {
    list(...items);
    expect(shape()).toEqual(expected);
  });

  it('marks the current row, trims labels, shows the new-chat text for a blank title and never parses titles', () => {
    page.currentConvoId = 'c2';
    list(['c1', '  Padded  '], ['c2', '   '], ['c3', '<img src=x onerror=alert(1)>']);
    expect(shape()).toEqual(['c1:Padded', 'c2:New chat*', 'c3:<img src=x onerror=alert(1)>']);
    expect(convos().querySelector('img')).toBeNull();
    expect(convos().querySelectorAll('button.sb-row')).toHaveLength(3);
  });

  it('follows a language change', () => {
    list(['nc_1', ''], ['c1', 'x']);
    applyLanguage('ko');
    renderConversationList();
    expect(convos().textContent).toBe('리포트새 대화대화x');
  });
});

describe('collapsing sections', () => {
  beforeEach(() => list(['nc_1', 'Report'], ['c1', 'Chat']));

  it('a click, Enter or Space on a head toggles it and stores the set', () => {
    $('.sb-section[data-section="chats"]')!.click();
    expect(shape()).toEqual(['§reports', 'nc_1:Report', '§chats-']);
    expect($('.sb-section[data-section="chats"] .sb-caret')!.classList.contains('collapsed')).toBe(true);
    expect(localStorage.getItem('tw_sb_collapsed')).toBe('["chats"]');

    const enter = key($('.sb-section[data-section="reports"]')!, 'Enter');
    expect(enter.defaultPrevented).toBe(true);
    expect(shape()).toEqual(['§reports-', '§chats-']);
    expect(JSON.parse(localStorage.getItem('tw_sb_collapsed')!).sort()).toEqual(['chats', 'reports']);

    const space = key($('.sb-section[data-section="chats"]')!, ' ');
    expect(space.defaultPrevented).toBe(true);
    expect(shape()).toEqual(['§reports-', '§chats', 'c1:Chat']);
    expect(key($('.sb-section[data-section="chats"]')!, 'a').defaultPrevented).toBe(false);
  });

  it('stay collapsed after a sign-out and a new sign-in in the same window', () => {
    $('.sb-section[data-section="chats"]')!.click();
    resetPageState(); // what sign-out does to the page
    page.jwt = 'j';
    page.orgId = 'o';
    renderMainLayout();
    list(['nc_1', 'Report'], ['c1', 'Chat']);
    expect(shape()).toEqual(['§reports', 'nc_1:Report', '§chats-']);
    $('.sb-section[data-section="reports"]')!.click();
    expect(JSON.parse(localStorage.getItem('tw_sb_collapsed')!).sort()).toEqual(['chats', 'reports']);
  });

  it('heads are focusable buttons for assistive technology', () => {
    const head = $('.sb-section[data-section="reports"]')!;
    expect([head.getAttribute('role'), head.tabIndex, head.getAttribute('aria-expanded')]).toEqual(['button', 0, 'true']);
  });

  it('the stored set comes back at the next start unless the sidebar toggle wrote since', () => {
    $('.sb-section[data-section="chats"]')!.click();
    expect([...readCollapsedSections()]).toEqual(['chats']);
    toggleSidebar();
    expect(readCollapsedSections().size).toBe(0);
  });
});

describe('rows', () => {
  it('choosing a row gives the focus to the composer (the list is drawn anew without that row)', () => {
    openSocket();
    list(['c1', 'One']);
    const row = $<HTMLButtonElement>('.sb-row[data-id="c1"]')!;
    row.focus();
    row.click();
    expect(document.activeElement?.id).toBe('inp');
  });

  it("a click opens the conversation; a right click opens the menu instead of the browser's", () => {
    const ws = openSocket();
    list(['c1', 'One'], ['c2', '']);
    $<HTMLButtonElement>('.sb-row[data-id="c1"]')!.click();
    expect(sentFrames(ws)).toEqual([{ type: 'convo_history', conversationId: 'c1' }]);
    expect(shape()).toEqual(['c1:One*', 'c2:New chat']);

    expect(rightClick('c2').defaultPrevented).toBe(true);
    expect(document.querySelectorAll('.ctx-menu')).toHaveLength(1);
    menuAction('delete');
    expect($('.convo-delete-backdrop .approval-desc')!.textContent).toBe("Delete 'New chat'? This can't be undone.");
  });
});

describe('conversation menu', () => {
  beforeEach(() => list(['c1', ' One '], ['c2', 'Two']));

  it.each([
    ['inside the window', 100, 50, 100, 50],
    ['near the right edge', 1000, 50, 1024 - 160 - 8, 50],
    ['near the bottom edge', 100, 760, 100, 768 - 80 - 8],
    ['past the top left corner', -5, 2, 8, 8],
  ])('%s', (_name, x, y, left, top) => {
    expect(menuPosition(x, y, 160, 80, 1024, 768)).toEqual({ left, top });
  });

  it('is placed from its own size', () => {
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(160);
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(80);
    rightClick('c1', window.innerWidth - 4, window.innerHeight - 4);
    vi.restoreAllMocks();
    const m = $('.ctx-menu')!;
    expect([m.style.left, m.style.top]).toEqual([`${window.innerWidth - 168}px`, `${window.innerHeight - 88}px`]);
    const items = [...m.querySelectorAll<HTMLElement>('.ctx-item')].map((b) => [b.dataset.act, b.className, b.textContent!.trim()]);
    expect(items).toEqual([
      ['rename', 'ctx-item', 'Rename'],
      ['delete', 'ctx-item ctx-danger', 'Delete'],
    ]);
  });

  it.each([
    ['a press outside', () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })), 0],
    ['Escape', () => key(document, 'Escape'), 0],
    ['a scroll of the list', () => convos().dispatchEvent(new Event('scroll')), 0],
    ['the opening of another', () => rightClick('c2'), 1],
  ])('closes on %s', (_name, act, left) => {
    rightClick('c1');
    act();
    expect(document.querySelectorAll('.ctx-menu').length).toBe(left);
  });

  it('stays open on a press inside it and the press outside is seen before other handlers', () => {
    rightClick('c1');
    $('.ctx-item')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect($('.ctx-menu')).not.toBeNull();
    const stopper = (e: Event) => e.stopPropagation();
    $('#msgs')!.addEventListener('mousedown', stopper);
    $('#msgs')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect($('.ctx-menu')).toBeNull();
  });

  it('works from the keyboard: focus on the first item, arrows move and wrap, Escape gives the focus back', () => {
    const r = $<HTMLButtonElement>('.sb-row[data-id="c1"]')!;
    r.focus();
    rightClick('c1');
    const at = () => (document.activeElement as HTMLElement).dataset.act;
    const seen = [at()];
    for (const k of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'End', 'Home']) {
      key(document.activeElement!, k);
      seen.push(at());
    }
    expect(seen).toEqual(['rename', 'delete', 'rename', 'delete', 'delete', 'rename']);
    expect((document.activeElement as HTMLElement).matches(':focus-visible, .focus-ring')).toBe(true);
    key(document.activeElement!, 'Escape');
    expect([$('.ctx-menu'), document.activeElement]).toEqual([null, r]);
  });

  it.each([
    ['the ContextMenu key', { key: 'ContextMenu' }],
    ['Shift+F10', { key: 'F10', shiftKey: true }],
  ])('opens from the focused row by %s, beside the row, with the focus on its first item', (_name, init) => {
    const r = $<HTMLButtonElement>('.sb-row[data-id="c2"]')!;
    r.focus();
    const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    r.dispatchEvent(e);
    expect([e.defaultPrevented, !!$('.ctx-menu'), (document.activeElement as HTMLElement).dataset.act]).toEqual([true, true, 'rename']);
    key(document.activeElement!, 'Enter');
    expect(($('.convo-rename-backdrop input') as HTMLInputElement | null)?.value ?? null).not.toBeNull();
  });

  it('a keyboard-opened menu closes when Tab leaves it, the focus back on its row', () => {
    const r = $<HTMLButtonElement>('.sb-row[data-id="c1"]')!;
    r.focus();
    r.dispatchEvent(new KeyboardEvent('keydown', { key: 'ContextMenu', bubbles: true, cancelable: true }));
    key(document.activeElement!, 'Tab');
    expect([$('.ctx-menu'), document.activeElement]).toEqual([null, r]);
  });

  it('Enter chooses the focused item', () => {
    rightClick('c1');
    key(document.activeElement!, 'ArrowDown');
    key(document.activeElement!, 'Enter');
    expect($('.ctx-menu')).toBeNull();
    expect($('.convo-delete-backdrop')).not.toBeNull();
  });

  it('an item closes the menu and opens its dialog with the trimmed title', () => {
    rightClick('c1');
    menuAction('rename');
    expect($('.ctx-menu')).toBeNull();
    expect($<HTMLInputElement>('.convo-rename-backdrop input')!.value).toBe('One');
  });
});

describe('rename dialog', () => {
  let ws: FakeSocket;
  beforeEach(() => {
    ws = openSocket();
    list(['c1', 'Old name'], ['c2', 'Other']);
    rightClick('c1');
    menuAction('rename');
  });
  const input = () => $<HTMLInputElement>('.convo-rename-backdrop input')!;
  const save = () => $<HTMLButtonElement>('.convo-rename-backdrop [data-save]')!.click();

  it('is a card of the approval family that fades in with the text selected', () => {
    const card = $('.approval-backdrop.convo-rename-backdrop > .approval-card')!;
    expect([card.getAttribute('role'), card.getAttribute('aria-label'), $('.approval-title')!.textContent]).toEqual([
      'dialog',
      'Rename chat',
      'Rename chat',
    ]);
    expect([input().className, input().maxLength, input().placeholder]).toEqual(['ws-create-input', 120, 'New name']);
    expect([...card.querySelectorAll('.approval-actions button')].map((b) => b.className + ':' + b.textContent)).toEqual([
      'approval-btn approval-btn-reject:Cancel',
      'approval-btn approval-btn-approve:Save',
    ]);
    expect($('.convo-rename-backdrop')!.classList.contains('show')).toBe(false);
    runFrames();
    expect($('.convo-rename-backdrop')!.classList.contains('show')).toBe(true);
    expect(document.activeElement).toBe(input());
    expect([input().selectionStart, input().selectionEnd]).toEqual([0, 'Old name'.length]);
  });

  it('keeps a focus the user moved before its first frame (a busy machine draws late)', () => {
    expect(document.activeElement).toBe(input());
    const saveButton = $<HTMLButtonElement>('.convo-rename-backdrop [data-save]')!;
    saveButton.focus();
    runFrames();
    expect(document.activeElement).toBe(saveButton);
  });

  it('sends the trimmed title and leaves the list as it was', () => {
    input().value = '  New name  ';
    save();
    expect(sentFrames(ws)).toEqual([{ type: 'convo_rename', conversationId: 'c1', title: 'New name' }]);
    expect($('.convo-rename-backdrop')!.classList.contains('show')).toBe(false);
    expect(shape()).toEqual(['c1:Old name', 'c2:Other']);
  });

  it('Enter in the input saves; a blank title keeps the dialog open and sends nothing', () => {
    input().value = '   ';
    expect(key(input(), 'Enter').defaultPrevented).toBe(true);
    save();
    expect(ws.sent).toEqual([]);
    expect($('.convo-rename-backdrop')!.isConnected).toBe(true);
    input().value = 'Typed';
    key(input(), 'Enter');
    expect(sentFrames(ws)).toEqual([{ type: 'convo_rename', conversationId: 'c1', title: 'Typed' }]);
  });

  it('drops the request silently while the socket is down', () => {
    ws.readyState = FakeSocket.CLOSED;
    input().value = 'Offline';
    save();
    expect(ws.sent).toEqual([]);
    expect($('.convo-rename-backdrop')!.classList.contains('show')).toBe(false);
  });

  it.each([
    ['cancel', () => $<HTMLButtonElement>('.convo-rename-backdrop [data-cancel]')!.click()],
    ['a click on the backdrop', () => $('.convo-rename-backdrop')!.click()],
    ['Escape', () => key(document, 'Escape')],
  ])('%s closes it, removing it after the fade', (_name, act) => {
    vi.useFakeTimers();
    runFrames();
    $('.convo-rename-backdrop .approval-card')!.click();
    expect($('.convo-rename-backdrop')!.classList.contains('show')).toBe(true);
    act();
    expect($('.convo-rename-backdrop')!.classList.contains('show')).toBe(false);
    vi.advanceTimersByTime(CLOSE_DELAY_MS - 1);
    expect($('.convo-rename-backdrop')).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect($('.convo-rename-backdrop')).toBeNull();
    expect(ws.sent).toEqual([]);
  });

  it('a second dialog replaces the first, whose Escape handler goes with it', () => {
    rightClick('c2');
    menuAction('rename');
    expect(document.querySelectorAll('.convo-rename-backdrop')).toHaveLength(1);
    expect(input().value).toBe('Other');
    key(document, 'Escape');
    expect($('.convo-rename-backdrop')!.classList.contains('show')).toBe(false);
    input().value = 'Still saves';
    // The replaced dialog's handlers are gone: only c2's rename goes out.
    save();
    expect(sentFrames(ws).map((f) => f.conversationId)).toEqual(['c2']);
  });

  it('survives another dialog of the family taking it off the page', () => {
    $('.convo-rename-backdrop')!.remove();
    key(document, 'Escape');
    rightClick('c2');
    menuAction('rename');
    runFrames();
    expect($('.convo-rename-backdrop')!.classList.contains('show')).toBe(true);
    key(document, 'Escape');
    expect($('.convo-rename-backdrop')!.classList.contains('show')).toBe(false);
  });

  it('closed before its first frame, it never shows', () => {
    key(document, 'Escape');
    runFrames();
    expect($('.convo-rename-backdrop')!.classList.contains('show')).toBe(false);
    expect(document.activeElement).not.toBe(input());
  });

  it.each([
    ['x'.repeat(130), 'x'.repeat(120)],
    ['  ' + 'y'.repeat(119) + ' z', 'y'.repeat(119)],
    ['a'.repeat(119) + '😀', 'a'.repeat(119)],
    [' \t ', ''],
  ])('the title sent for %j', (typed, sent) => expect(renameTitle(typed)).toBe(sent));
});

describe('delete dialog', () => {
  let ws: FakeSocket;
  beforeEach(() => {
    ws = openSocket();
    list(['c1', 'Current'], ['c2', 'Other']);
    $<HTMLButtonElement>('.sb-row[data-id="c1"]')!.click();
    handleSocketMessage({ type: 'convo_history', conversationId: 'c1', messages: [{ role: 'user', text: 'hi' }] });
    revealReply('a reply still being typed out');
    ws.sent = [];
  });
  const confirm = () => $<HTMLButtonElement>('.convo-delete-backdrop [data-ok]')!.click();
  const chatCleared = () => ({
    current: page.currentConvoId,
    requested: page.requestedConvoId,
    msgs: $('#msgs')!.children.length,
    empty: $('#empty')!.style.display,
  });

  it('asks with the title and offers cancel and delete', () => {
    rightClick('c2');
    menuAction('delete');
    const card = $('.approval-backdrop.convo-delete-backdrop > .approval-card')!;
    expect([card.getAttribute('aria-label'), $('.convo-delete-backdrop .approval-title')!.textContent]).toEqual([
      'Delete chat',
      'Delete chat',
    ]);
    expect($('.convo-delete-backdrop .approval-desc')!.textContent).toBe("Delete 'Other'? This can't be undone.");
    expect([...card.querySelectorAll('.approval-actions button')].map((b) => b.textContent)).toEqual(['Cancel', 'Delete']);
    runFrames();
    expect($('.convo-delete-backdrop')!.classList.contains('show')).toBe(true);
  });

  it('opens with Cancel focused, shown as keyboard focus: an Enter right after opening deletes nothing', () => {
    rightClick('c1');
    menuAction('delete');
    const cancel = $('.convo-delete-backdrop [data-cancel]')!;
    expect(document.activeElement).toBe(cancel);
    expect(cancel.matches(':focus-visible, .focus-ring')).toBe(true);
    expect($('.convo-delete-backdrop [data-ok]')!.className).toBe('approval-btn approval-btn-danger');
    key(cancel, 'Enter');
    expect(ws.sent).toEqual([]);
    expect(chatCleared()).toMatchObject({ current: 'c1', msgs: 2 });
    expect($('.convo-delete-backdrop')!.classList.contains('show')).toBe(false);
  });

  it('deleting another conversation sends the request and leaves the chat on screen', () => {
    rightClick('c2');
    menuAction('delete');
    confirm();
    expect(sentFrames(ws)).toEqual([{ type: 'convo_delete', conversationId: 'c2' }]);
    expect(chatCleared()).toMatchObject({ current: 'c1', requested: 'c1', msgs: 2 });
    expect(shape()).toEqual(['c1:Current*', 'c2:Other']);
  });

  it.each([
    ['with the socket open', true],
    ['with the socket down', false],
  ])('deleting the conversation on screen clears the chat %s', (_name, open) => {
    if (!open) ws.readyState = FakeSocket.CLOSED;
    page.awaitingUntil = Date.now() + 1000;
    $('#step')!.textContent = 'working';
    rightClick('c1');
    menuAction('delete');
    confirm();
    expect(sentFrames(ws)).toEqual(open ? [{ type: 'convo_delete', conversationId: 'c1' }] : []);
    expect(chatCleared()).toEqual({ current: '', requested: '', msgs: 0, empty: 'flex' });
    expect([page.awaitingUntil, $('#step')!.textContent]).toEqual([0, '']);
    // The typed-out reply was finished, not left to write into the emptied view.
    expect(frames.length).toBeGreaterThan(0);
    runFrames();
    expect($('#msgs')!.children.length).toBe(0);
    expect($('.convo-delete-backdrop')!.classList.contains('show')).toBe(false);
  });

  it('cancel sends nothing and keeps the chat', () => {
    rightClick('c1');
    menuAction('delete');
    $<HTMLButtonElement>('.convo-delete-backdrop [data-cancel]')!.click();
    expect(ws.sent).toEqual([]);
    expect(chatCleared()).toMatchObject({ current: 'c1', msgs: 2 });
  });

  it('a second delete dialog replaces the first', () => {
    rightClick('c1');
    menuAction('delete');
    rightClick('c2');
    menuAction('delete');
    expect(document.querySelectorAll('.convo-delete-backdrop')).toHaveLength(1);
    confirm();
    expect(sentFrames(ws)).toEqual([{ type: 'convo_delete', conversationId: 'c2' }]);
  });
});

describe('focus after the list is drawn anew', () => {
  // The menu that opened a dialog is gone, and what the dialog asks for
  // comes back as a new list: focus stays on the conversation's row, or goes
  // to the list when the row is gone (never to another conversation's row).
  it.each([
    ['rename, saved', 'rename', 'Enter', '.convo-rename-backdrop input', [['c1', 'Renamed']], 'c1'],
    ['rename, cancelled', 'rename', 'Escape', '.convo-rename-backdrop input', [['c1', 'One']], 'c1'],
    ['delete, cancelled', 'delete', 'Escape', '.convo-delete-backdrop [data-cancel]', [['c1', 'One']], 'c1'],
    ['delete, confirmed', 'delete', 'Enter', '.convo-delete-backdrop [data-ok]', [], 'convos'],
  ] as const)('%s', (_name, act, k, at, next, focused) => {
    openSocket();
    list(['c1', 'One'], ['c2', 'Two']);
    $<HTMLButtonElement>('.sb-row[data-id="c1"]')!.focus(); // what the right press does
    rightClick('c1');
    menuAction(act);
    runFrames();
    const el = $(at)!;
    el.focus();
    key(el, k);
    list(...(next as unknown as [string, string][]), ['c2', 'Two']);
    const now = document.activeElement as HTMLElement;
    expect(now.dataset.id ?? now.id).toBe(focused);
  });

  // The row or head the keyboard is on is the same element after a new list
  // comes (a row drawn anew is one the screen reader never announced).
  it.each<[string, string, [string, string][]]>([
    [
      'a row, the same list again',
      '.sb-row[data-id="c2"]',
      [
        ['c1', 'One'],
        ['c2', 'Two'],
      ],
    ],
    [
      'a row, a conversation added before it',
      '.sb-row[data-id="c2"]',
      [
        ['c0', 'Zero'],
        ['c1', 'One'],
        ['c2', 'Two'],
      ],
    ],
    ['a row, the one before it gone', '.sb-row[data-id="c2"]', [['c2', 'Two']]],
    [
      'a row, renamed',
      '.sb-row[data-id="c2"]',
      [
        ['c1', 'One'],
        ['c2', 'Second'],
      ],
    ],
    [
      'a section head, a report added',
      '.sb-section[data-section="chats"]',
      [
        ['nc_1', 'Report'],
        ['nc_2', 'Report 2'],
        ['c1', 'One'],
        ['c2', 'Two'],
      ],
    ],
  ])('the focus on %s: the same element keeps it', (_name, sel, next) => {
    list(['nc_1', 'Report'], ['c1', 'One'], ['c2', 'Two']);
    if (!sel.includes('section')) list(['c1', 'One'], ['c2', 'Two']);
    const el = $(sel)!;
    el.focus();
    list(...next);
    expect([$(sel) === el, document.activeElement === el, el.isConnected]).toEqual([true, true, true]);
  });

  it('a section head toggled with Enter keeps the focus', () => {
    list(['nc_1', 'Report'], ['c1', 'One']);
    const head = $('.sb-section[data-section="reports"]')!;
    head.focus();
    key(head, 'Enter');
    expect((document.activeElement as HTMLElement).dataset.section).toBe('reports');
  });
});

describe('leaving the workspace', () => {
  it.each(['rename', 'delete'] as const)('takes an open %s dialog and the menu away; nothing reaches the next worker', (act) => {
    const ws = openSocket();
    list(['c1', 'Old workspace chat']);
    rightClick('c1');
    menuAction(act);
    rightClick('c1');
    endWorkspaceScope();
    expect([$('.ctx-menu'), $('.approval-backdrop')]).toEqual([null, null]);
    key(document, 'Enter');
    key(document, 'Escape');
    expect(ws.sent).toEqual([]);
  });
});

describe('a language change', () => {
  it('relabels the rows and section heads through the page wiring', async () => {
    const { startPage } = await import('../shell/wiring');
    const { chooseLanguage } = await import('../core/i18n');
    startPage();
    // Without a host the start-up ends on the sign-in screen; draw the main
    // window again once it did.
    await vi.waitFor(() => expect(document.querySelector('#app .shell')).toBeNull());
    page.jwt = 'j';
    page.orgId = 'o';
    renderMainLayout();
    list(['nc_1', ''], ['c1', 'x']);
    chooseLanguage('ja');
    expect(convos().textContent).toBe('レポート新しいチャットチャットx');
  });
});

describe('where the focus goes from a row', () => {
  // The list, where the focus rests, is read out by its role and name.
  const focused = () => {
    const a = document.activeElement as HTMLElement;
    const named = a.id && a.getAttribute('role') && a.getAttribute('aria-label')?.trim();
    return a.dataset.id ?? a.dataset.section ?? (named ? `${a.id} (${a.getAttribute('role')}: ${named})` : a.id);
  };
  const menuKey = (id: string) => {
    const r = $(`.sb-row[data-id="${id}"]`)!;
    r.focus();
    r.dispatchEvent(new KeyboardEvent('keydown', { key: 'ContextMenu', bubbles: true, cancelable: true }));
  };
  const deleteByKeys = (id: string) => {
    menuKey(id);
    key(document.activeElement!, 'ArrowDown');
    key(document.activeElement!, 'Enter');
    key(document.activeElement!, 'Tab'); // from Cancel to Delete
    key(document.activeElement!, 'Enter');
  };

  it.each([
    [
      'a middle row deleted: the list, not the next row',
      'c2',
      [
        ['c1', 'One'],
        ['c3', 'Three'],
      ],
      'convos (group: Chats)',
    ],
    [
      'the last row deleted: the list, not the row before',
      'c3',
      [
        ['c1', 'One'],
        ['c2', 'Two'],
      ],
      'convos (group: Chats)',
    ],
    [
      'the only chat of its section deleted: the list, not a row of another section nor the composer',
      'c1',
      [['nc_1', 'Report']],
      'convos (group: Chats)',
    ],
  ])('deleted by keyboard, %s', (_name, id, after, want) => {
    openSocket();
    list(['c1', 'One'], ['c2', 'Two'], ['c3', 'Three']);
    if (id === 'c1') list(['nc_1', 'Report'], ['c1', 'One']);
    deleteByKeys(id);
    list(...(after as [string, string][]));
    expect(focused()).toBe(want);
  });

  it('the menu of a row drawn anew while it was open gives the focus back to that row', () => {
    list(['c1', 'One'], ['c2', 'Two']);
    menuKey('c2');
    list(['c1', 'One'], ['c2', 'Two (renamed)'], ['c3', 'New']);
    key(document.activeElement!, 'Escape');
    expect([$('.ctx-menu'), focused()]).toEqual([null, 'c2']);
  });
});

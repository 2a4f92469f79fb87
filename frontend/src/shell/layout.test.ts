import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from './testing';

vi.mock('../core/bridge', () => ({
  invokeCommand: () => Promise.reject('no host'),
  invokeHostFacility: () => Promise.reject('no host'),
  hostValue: () => undefined,
}));
vi.stubGlobal('WebSocket', FakeSocket);

(await import('../conversations/install')).installChat();
const { leaveMainLayout, renderMainLayout, returnToMainLayout, toggleSidebar, setViewMode } = await import('./layout');
const { page, resetPageState } = await import('./state');
const { connectMainSocket, detachMainSocket } = await import('./socket');
const { openConversation, sendChat } = await import('../conversations/chatView');
const { cachePut } = await import('../core/swrCache');
const { composerEvents } = await import('./events');
const { holdField } = await import('../core/fieldTesting');
const { isUserBusy } = await import('../panels/update/autoUpdate');
const { endSessionScope } = await import('./scopes');

const shellClass = () => document.querySelector('.shell')!.className;
function shiftTab(shift = true, init: KeyboardEventInit = { key: 'Tab' }): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { ...init, shiftKey: shift, cancelable: true });
  document.dispatchEvent(e);
  return e;
}
// Shift+Tab as WebKitGTK sends a real one: GTK's ISO_Left_Tab has no name.
const REAL_SHIFT_TAB = { key: 'Unidentified', code: 'Tab', keyCode: 9 };

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  resetPageState();
  page.orgId = 'o';
  page.workspaces = [{ id: 'o', name: 'Acme', role: 'member' }];
});

describe('main layout', () => {
  it('Shift+Tab cycles chat → agent → chart → chat; plain Tab and open settings do nothing', () => {
    renderMainLayout();
    const seen = [shiftTab(), shiftTab(), shiftTab()].map((e) => e.defaultPrevented);
    expect(seen).toEqual([true, true, true]);
    expect(page.viewMode).toBe('chat');
    expect(shiftTab(false).defaultPrevented).toBe(false);
    document.body.insertAdjacentHTML('beforeend', '<div class="settings-page"></div>');
    shiftTab();
    expect(page.viewMode).toBe('chat');
  });

  it.each<[string, KeyboardEventInit, string[]]>([
    ['a real Shift+Tab (unnamed key, code Tab)', REAL_SHIFT_TAB, ['agent', 'dept', 'chat']],
    ['Shift+Tab while an input method composes', { key: 'Tab', isComposing: true }, ['chat', 'chat', 'chat']],
    ['a real Shift+Tab while an input method composes', { ...REAL_SHIFT_TAB, keyCode: 229 }, ['chat', 'chat', 'chat']],
  ])('the mode cycle on %s', (_name, init, modes) => {
    renderMainLayout();
    const seen = [1, 2, 3].map(() => (shiftTab(true, init), page.viewMode));
    expect(seen).toEqual(modes);
  });

  it('Shift+Tab still cycles after the main window is drawn again in place', () => {
    renderMainLayout();
    renderMainLayout();
    shiftTab();
    expect(page.viewMode).toBe('agent');
  });

  it('mode buttons: depttoggle flips chat/agent, gridtoggle goes chart ↔ agent', () => {
    renderMainLayout();
    (document.getElementById('depttoggle') as HTMLButtonElement).click();
    expect([page.viewMode, shellClass()]).toEqual(['agent', 'shell agent']);
    (document.getElementById('gridtoggle') as HTMLButtonElement).click();
    expect([page.viewMode, document.getElementById('gridtoggle')!.classList.contains('active')]).toEqual(['dept', true]);
    (document.getElementById('gridtoggle') as HTMLButtonElement).click();
    expect(page.viewMode).toBe('agent');
  });

  it('a member sees no arrange button and the agent gate with a disabled, empty composer', () => {
    renderMainLayout();
    (document.getElementById('inp') as HTMLTextAreaElement).value = 'draft';
    setViewMode('agent');
    const inp = document.getElementById('inp') as HTMLTextAreaElement;
    expect(document.getElementById('deptarrange')).toBeNull();
    expect([inp.disabled, inp.value, document.getElementById('agentgate')!.hidden]).toEqual([true, '', false]);
    page.workspaces[0].role = 'admin';
    renderMainLayout();
    expect(document.getElementById('deptarrange')).not.toBeNull();
  });

  it('leaving the composer closes the mention pop-up a moment later, unless the composer has the focus again', () => {
    vi.useFakeTimers();
    const closeMentionPop = vi.fn();
    const listening = composerEvents.closeMentionPop.event(closeMentionPop);
    try {
      renderMainLayout();
      const inp = document.getElementById('inp') as HTMLTextAreaElement;
      // The chart hides the composer (a blur); back in chat mode the user
      // types "@" at once, and the pop-up that opens must stay.
      setViewMode('dept');
      inp.blur();
      setViewMode('chat');
      closeMentionPop.mockClear();
      vi.advanceTimersByTime(500);
      expect([document.activeElement, closeMentionPop.mock.calls.length]).toEqual([inp, 0]);
      inp.blur();
      vi.advanceTimersByTime(500);
      expect(closeMentionPop).toHaveBeenCalledTimes(1);
    } finally {
      listening.dispose();
      vi.useRealTimers();
    }
  });

  it('the sidebar toggle stores "1"/"0"; only "1" collapses at the next drawing', () => {
    renderMainLayout();
    toggleSidebar();
    expect([shellClass(), localStorage.getItem('tw_sb_collapsed')]).toEqual(['shell collapsed', '1']);
    renderMainLayout();
    expect(shellClass()).toBe('shell collapsed');
    localStorage.setItem('tw_sb_collapsed', '["reports"]');
    renderMainLayout();
    expect(shellClass()).toBe('shell');
  });

  it('what the collapsed sidebar hides takes neither focus nor clicks, drawn collapsed or toggled, and all of it comes back', () => {
    page.conversations = [{ id: 'c1', title: 'Plans' }];
    page.conversationsLoaded = true;
    const focusable = ['button', 'a[href]', 'input', 'textarea', 'select', '[tabindex]'].map((s) => `.sidebar ${s}`).join(', ');
    // What a Tab or a click can still reach inside the sidebar: an inert
    // ancestor takes the whole region out.
    const reachable = () =>
      [...document.querySelectorAll<HTMLElement>(focusable)].filter((el) => !el.closest('[inert]')).map((el) => el.id || el.className);
    renderMainLayout();
    const open = reachable();
    expect(open).toEqual(expect.arrayContaining(['notifbell', 'dmbtn', 'appsbtn', 'recbtn', 'sb-account', 'newchat']));
    expect(document.querySelectorAll('#convos .sb-row').length).toBeGreaterThan(0);
    toggleSidebar();
    expect(reachable()).toEqual([]);
    renderMainLayout(); // drawn again while collapsed
    expect([shellClass(), reachable()]).toEqual(['shell collapsed', []]);
    toggleSidebar();
    expect(reachable()).toEqual(open);
  });

  it('draws the direct-message count and the account label', () => {
    page.dmUnreadCount = 100;
    page.user = { name: 'Ann', email: '' };
    renderMainLayout();
    const badge = document.getElementById('dmbadge')!;
    expect([badge.textContent, badge.hidden]).toEqual(['99+', false]);
    expect(document.querySelector('.sb-acc-name')!.textContent).toBe('Ann');
    expect(document.getElementById('notifbadge')!.hidden).toBe(true);
  });
});

describe('drawn again with a conversation open (back from the direct messages or the web tabs)', () => {
  function inConversation(): FakeSocket {
    detachMainSocket();
    page.jwt = 'j';
    page.conversations = [{ id: 'c1', title: 'Plans' }];
    page.conversationsLoaded = true;
    cachePut('o', 'hist:c1', [{ role: 'user', text: 'earlier question' }]);
    renderMainLayout();
    connectMainSocket('t', true);
    const ws = FakeSocket.last();
    ws.open();
    openConversation('c1');
    ws.sent = [];
    return ws;
  }
  const active = () => [...document.querySelectorAll('#convos .sb-row.active')].map((r) => r.textContent);

  it('shows the conversation that the next message goes to', () => {
    const ws = inConversation();
    returnToMainLayout();
    expect(document.getElementById('msgs')!.textContent).toContain('earlier question');
    expect(active()).toEqual(['Plans']);
    expect(ws.sent.map((f) => JSON.parse(f))).toEqual([{ type: 'convo_history', conversationId: 'c1' }]);
  });

  it('without the socket starts a new chat: nothing highlighted, the next message opens a new conversation', () => {
    const ws = inConversation();
    ws.close();
    returnToMainLayout();
    expect([document.getElementById('msgs')!.textContent, active(), page.currentConvoId]).toEqual(['', [], '']);
    connectMainSocket('t', true);
    const again = FakeSocket.last();
    again.open();
    again.sent = [];
    (document.getElementById('inp') as HTMLTextAreaElement).value = 'hello';
    sendChat();
    expect(JSON.parse(again.sent.find((f) => JSON.parse(f).type === 'chat')!).conversationId).toBe('');
  });
});

describe('the composer and the focus across a view that takes the whole window', () => {
  const inp = () => document.getElementById('inp') as HTMLTextAreaElement;
  // The way there and back that the direct messages and the web tabs take.
  const away = (opener: string) => {
    document.getElementById(opener)!.focus();
    leaveMainLayout()!.innerHTML = '<div class="other-view"><button id="back">back</button></div>';
    document.getElementById('back')!.focus();
    returnToMainLayout();
  };

  it.each([
    ['the direct messages', 'dmbtn'],
    ['the web tabs', 'appsbtn'],
  ])('back from %s: the draft with its caret and selection, and the focus on the button that opened them', (_view, opener) => {
    renderMainLayout();
    inp().value = 'a half-written question';
    inp().setSelectionRange(2, 13, 'backward');
    away(opener);
    expect([inp().value, inp().selectionStart, inp().selectionEnd, inp().selectionDirection]).toEqual([
      'a half-written question',
      2,
      13,
      'backward',
    ]);
    expect(document.activeElement?.id).toBe(opener);
  });

  it('the main window drawn again in place keeps the draft and the focus in it', () => {
    renderMainLayout();
    inp().value = 'draft';
    inp().focus();
    inp().setSelectionRange(1, 3);
    renderMainLayout();
    expect([inp().value, inp().selectionStart, inp().selectionEnd, document.activeElement === inp()]).toEqual(['draft', 1, 3, true]);
  });

  it('a draft typed in one workspace is not in the composer the switch to another draws in place', () => {
    renderMainLayout();
    inp().value = 'for Acme only';
    inp().focus();
    page.orgId = 'o2';
    renderMainLayout();
    expect([inp().value, document.activeElement === inp()]).toEqual(['', true]);
  });

  it('a draft left in one workspace does not come back in another', () => {
    renderMainLayout();
    inp().value = 'for Acme only';
    leaveMainLayout()!.innerHTML = '<div class="other-view"></div>';
    page.orgId = 'o2';
    returnToMainLayout();
    expect(inp().value).toBe('');
  });
});

describe("a draft set aside is still the user's", () => {
  const inp = () => document.getElementById('inp') as HTMLTextAreaElement;
  // An update found while the draft waits for the way back would lose it.
  it.each<[string, () => void, boolean]>([
    ['while the direct messages or web tabs have the window', () => {}, true],
    ['until the way back gives it to the composer', () => returnToMainLayout(), true],
    ['not once the way back has it and the user empties it', () => (returnToMainLayout(), (inp().value = '')), false],
    ['not after a sign-out, which lets go of it', () => endSessionScope(), false],
  ])('%s', (_name, then, busy) => {
    renderMainLayout();
    inp().value = 'half a thought';
    leaveMainLayout()!.innerHTML = '<div class="other-view"></div>';
    expect(isUserBusy()).toBe(true);
    then();
    expect(isUserBusy()).toBe(busy);
  });
});

describe('the composer the user writes in is the one they come back to', () => {
  const inp = () => document.getElementById('inp') as HTMLTextAreaElement;
  // Each way the main window is drawn again while a draft is in the
  // composer, with the focus in it or not: the element itself stays (a
  // field drawn anew has a caret that never had the focus: Tab into it and
  // the caret is at its start), and its text and selection with it.
  const away = (opener: string) => () => {
    document.getElementById(opener)!.focus();
    leaveMainLayout()!.innerHTML = '<div class="other-view"><button id="back">back</button></div>';
    document.getElementById('back')!.focus();
    returnToMainLayout();
  };
  const socketOpens = () => {
    connectMainSocket('t', false);
    FakeSocket.last().open();
  };
  // [redraw, the focus in the composer, a composition open in it]
  it.each<[string, boolean, boolean, () => void]>([
    ['the sign-in socket opens and the window is drawn in place, while the user types', true, false, socketOpens],
    ['the sign-in socket opens and the window is drawn in place, while an input method composes', true, true, socketOpens],
    ['back from the direct messages by keyboard', false, false, away('dmbtn')],
    ['back from the web tabs by keyboard', false, false, away('appsbtn')],
  ])('%s', (_name, focus, composing, run) => {
    detachMainSocket();
    page.jwt = 'j';
    renderMainLayout();
    const held = holdField(inp(), 'alpha beta gamma', [10, 10, 'none'], { focus, composing });
    run();
    expect(held.now(inp())).toEqual(held.want);
  });

  it.each([
    ['the direct messages', 'dmbtn'],
    ['the web tabs', 'appsbtn'],
  ])('back from %s, Tab into the composer and type: the caret is where it was', (_view, opener) => {
    renderMainLayout();
    inp().focus();
    inp().value = 'alpha beta gamma';
    inp().setSelectionRange(10, 10);
    away(opener)();
    // What WebKit does when Tab brings the focus into a textarea.
    inp().focus();
    inp().setSelectionRange(0, 0);
    inp().dispatchEvent(new KeyboardEvent('keydown', { key: 'X', bubbles: true }));
    expect([inp().selectionStart, inp().selectionEnd]).toEqual([10, 10]);
  });
});

describe('what other views draw in the window, the window drawn again in place', () => {
  // The view that owns each part draws it again itself, by a patch: the
  // window leaves it as it stands, so the control the user is on there
  // keeps its element (and a chart its drawing, which its view takes as
  // drawn while its element stays). The conversation list has cases of its
  // own below: its view draws it again at once.
  it.each<[string, string, 'chat' | 'agent' | 'dept']>([
    ['the workspace switcher', '#sbws', 'chat'],
    ['the attachment tray', '#imgpreview', 'chat'],
    ['the step line', '#step', 'chat'],
    ['the chart', '#deptview', 'dept'],
    ["the agent's conversation", '#agentmsgs', 'agent'],
    ["the agent's proposal", '#agentproposal', 'agent'],
    ["the agent's edit proposal", '#agenteditproposal', 'agent'],
  ])('%s', (_name, sel, mode) => {
    page.workspaces[0].role = 'owner';
    renderMainLayout();
    setViewMode(mode);
    const part = document.querySelector<HTMLElement>(sel)!;
    part.hidden = false;
    part.insertAdjacentHTML('beforeend', '<button class="probe">drawn by its view</button>');
    const probe = part.querySelector<HTMLElement>('.probe')!;
    probe.focus();
    renderMainLayout();
    expect([probe.isConnected, document.activeElement === probe]).toEqual([true, true]);
  });
});

describe('the main window drawn again in place (the socket of a workspace switch opens)', () => {
  // Each case puts the focus on a control of the window before it is drawn
  // again, and names where it must be after.
  it.each<[string, string]>([
    ['a conversation row', '#convos .sb-row[data-id="c2"]'],
    ['the notification bell', '#notifbell'],
    ['the sidebar toggle', '#sbtoggle'],
    ['the direct messages button', '#dmbtn'],
  ])('the focus on %s stays there, not on the composer', (_name, sel) => {
    page.conversations = [
      { id: 'c1', title: 'Plans' },
      { id: 'c2', title: 'Budget' },
    ];
    page.conversationsLoaded = true;
    renderMainLayout();
    document.querySelector<HTMLElement>(sel)!.focus();
    renderMainLayout();
    expect(document.activeElement?.matches(sel)).toBe(true);
  });
});

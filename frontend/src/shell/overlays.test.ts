// Every menu and dialog of the page, closed its own way or taken away by a
// sign-out, leaves no key or pointer listener behind on the document or the
// window, no element, and no keyboard hold.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { trackListeners, type ListenerLedger } from '../core/listenerLedger';

vi.mock('../core/bridge');
vi.stubGlobal(
  'fetch',
  vi.fn(() => Promise.reject(new Error('offline'))),
);

const { keyboardHeld } = await import('../core/modal');
const { endSessionScope, endWorkspaceScope } = await import('./scopes');
const { openConversationMenu } = await import('../conversations/conversationMenu');
const { openDeleteDialog, openRenameDialog } = await import('../conversations/conversationDialogs');
const { openFileViewer } = await import('../conversations/fileViewer');
const { openPromptDialog } = await import('../conversations/notifications/promptViewer');
const { openApprovalDialog } = await import('../conversations/notifications/approvals');
const { openNotifications } = await import('../conversations/notifications/panel');
const { openAccountPanel } = await import('../panels/account/panel');
const { openSettings } = await import('../panels/account/settings');
const { openCreateWorkspace } = await import('../panels/account/createWorkspace');
const { openDmMenu } = await import('../dm/dmMenu');
const { showDmDialog } = await import('../dm/dialogHost');
const { dm } = await import('../dm/dmState');
const { confirmRemovePlacement, openConnectorPalette, openDelegatePicker } = await import('../connectors/palette');
const { openConnectorActivation } = await import('../connectors/activation');
const { page } = await import('./state');

const ENTRY = { key: 'mssql', label: 'ERP DB', status: 'active', fields: [] };

interface Case {
  open: () => void;
  /** What is on the page while it is open. */
  selector: string;
  /** Its own way out. */
  leave: () => void;
  /** How long its fade keeps it on the page after that. */
  fadeMs: number;
}

const escapeInDialog = () =>
  (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
const escapeOnPage = () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
const pressOutside = () => document.getElementById('app')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
const clickBackdrop = (sel: string) => () => document.querySelector(sel)!.dispatchEvent(new MouseEvent('click', { bubbles: true }));

const CASES: Record<string, Case> = {
  'conversation menu, Escape': {
    open: () => openConversationMenu(5, 5, 'c1', 'Plan'),
    selector: '.ctx-menu',
    leave: escapeOnPage,
    fadeMs: 0,
  },
  'conversation menu, a press outside': {
    open: () => openConversationMenu(5, 5, 'c1', 'Plan'),
    selector: '.ctx-menu',
    leave: pressOutside,
    fadeMs: 0,
  },
  'message area menu, Escape': {
    open: () => openDmMenu(5, 5, [{ act: 'report', label: 'Report', icon: '' }], () => {}),
    selector: '.ctx-menu',
    leave: escapeOnPage,
    fadeMs: 0,
  },
  'message area menu, a press outside': {
    open: () => openDmMenu(5, 5, [{ act: 'report', label: 'Report', icon: '' }], () => {}),
    selector: '.ctx-menu',
    leave: pressOutside,
    fadeMs: 0,
  },
  'message area dialog': {
    open: () => showDmDialog('<button id="dmx">x</button>'),
    selector: '.dm-modal-backdrop',
    leave: escapeInDialog,
    fadeMs: 0,
  },
  'rename dialog': { open: () => openRenameDialog('c1', 'Plan'), selector: '.convo-rename-backdrop', leave: escapeInDialog, fadeMs: 160 },
  'delete dialog, its backdrop': {
    open: () => openDeleteDialog('c1', 'Plan'),
    selector: '.convo-delete-backdrop',
    leave: clickBackdrop('.convo-delete-backdrop'),
    fadeMs: 160,
  },
  'file viewer': {
    open: () => void openFileViewer({ name: 'a.png', mediaType: 'image/png', localSrc: 'data:image/png;base64,' }),
    selector: '.viewer-backdrop',
    leave: escapeInDialog,
    fadeMs: 240,
  },
  'prompt viewer': {
    open: () => openPromptDialog('Prompt', 'Be brief.'),
    selector: '.prompt-backdrop',
    leave: escapeInDialog,
    fadeMs: 180,
  },
  'approval request': {
    open: () => openApprovalDialog('a1', 'Send the report'),
    selector: '.approval-backdrop',
    leave: escapeInDialog,
    fadeMs: 0,
  },
  'notification panel': { open: openNotifications, selector: '.notif-backdrop', leave: escapeInDialog, fadeMs: 180 },
  'account panel': { open: openAccountPanel, selector: '.acct-backdrop', leave: escapeInDialog, fadeMs: 180 },
  'settings page': { open: openSettings, selector: '.settings-page', leave: escapeInDialog, fadeMs: 0 },
  'create workspace dialog': { open: openCreateWorkspace, selector: '.ws-create-backdrop', leave: escapeInDialog, fadeMs: 0 },
  'connector palette': { open: openConnectorPalette, selector: '.conn-backdrop', leave: escapeInDialog, fadeMs: 180 },
  'placement removal card': {
    open: () => confirmRemovePlacement('ERP DB', { connectionRef: 'r1', deptId: 'd1', connectorKey: 'mssql' } as never),
    selector: '.connrm-backdrop',
    leave: escapeInDialog,
    fadeMs: 0,
  },
  'delegate picker': { open: () => openDelegatePicker(ENTRY as never), selector: '.delegpick-backdrop', leave: escapeInDialog, fadeMs: 0 },
  'connector activation': {
    open: () => openConnectorActivation(ENTRY as never, { orgId: 'org1', getLocale: () => 'en', onActivated: () => {} }),
    selector: '.connact-backdrop',
    leave: escapeInDialog,
    fadeMs: 180,
  },
};

let ledger: ListenerLedger;
let before: string[];

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="app"><div id="convos"></div><div id="dmmsgs"></div><div id="dmmodal" hidden></div></div>';
  dm.container = document.getElementById('app');
  page.orgId = 'org1';
  ledger = trackListeners();
  before = ledger.live();
});

afterEach(() => {
  endSessionScope();
  ledger.stop();
  vi.useRealTimers();
});

const onPage = (sel: string) => document.querySelectorAll(sel).length;

describe('a closed menu or dialog leaves nothing listening', () => {
  it.each(Object.entries(CASES))('%s, closed its own way', async (_name, c) => {
    c.open();
    vi.advanceTimersToNextFrame();
    await vi.advanceTimersByTimeAsync(0);
    expect(onPage(c.selector)).toBe(1);
    expect(ledger.live().length).toBeGreaterThan(before.length);
    c.leave();
    expect(ledger.live()).toEqual(before);
    expect(keyboardHeld()).toBe(false);
    if (c.fadeMs > 0) {
      vi.advanceTimersByTime(c.fadeMs - 1);
      expect(onPage(c.selector)).toBe(1);
    }
    vi.advanceTimersByTime(1);
    expect(onPage(c.selector)).toBe(0);
  });

  it.each([
    ['a sign-out', endSessionScope],
    ['a workspace switch', endWorkspaceScope],
  ])('%s takes every workspace menu and dialog away at once', async (_name, end) => {
    const workspaceOnes = Object.entries(CASES).filter(([name]) => !/account|settings|create|file viewer/.test(name));
    for (const [, c] of workspaceOnes) {
      c.open();
      expect(onPage(c.selector)).toBeGreaterThan(0);
      end();
      expect(onPage(c.selector)).toBe(0);
      expect(ledger.live()).toEqual(before);
      expect(keyboardHeld()).toBe(false);
    }
  });

  it.each(['account panel', 'settings page', 'create workspace dialog', 'file viewer'])(
    'the %s stays through a workspace switch and goes with the sign-out',
    (name) => {
      const c = CASES[name];
      c.open();
      endWorkspaceScope();
      expect(onPage(c.selector)).toBe(1);
      endSessionScope();
      expect(onPage(c.selector)).toBe(0);
      expect(ledger.live()).toEqual(before);
      expect(keyboardHeld()).toBe(false);
    },
  );
});

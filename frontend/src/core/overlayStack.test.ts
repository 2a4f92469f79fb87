// The page's overlays as one stack, driven by random sequences of what a user
// and the worker do: open the account panel, the create dialog over it or a
// conversation's rename dialog, type into the dialog on top, an approval
// request arriving (also before the overlay just opened has drawn its first
// frame and focused its field), Escape, Tab, Shift+Tab, and each overlay's
// own way out.
// After every step: one Escape closed at most one overlay, what was typed is
// still there in every dialog the user did not close, and the focus is
// inside the top overlay.
import fc from 'fast-check';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { betweenRuns, modelRuns } from '../modelRuns';
import { FakeSocket } from '../shell/testing';

vi.mock('./bridge');
vi.stubGlobal('WebSocket', FakeSocket);
vi.stubGlobal('fetch', () => Promise.reject(new Error('offline')));

const { endSessionScope } = await import('../shell/scopes');
const { handleSocketMessage } = await import('../shell/socket');
const { wireNotifications } = await import('../conversations/notifications/index');
const { openMainSocket, signedInPage } = await import('../conversations/notifications/testPage');
const { openAccountPanel } = await import('../panels/account/panel');
const { openRenameDialog } = await import('../conversations/conversationDialogs');
wireNotifications();

type Kind = 'account' | 'create' | 'rename' | 'approval';

// Where each overlay is on the page, and its text field if it has one.
const ROOT: Record<Kind, string> = {
  account: '.acct-backdrop',
  create: '.ws-create-backdrop',
  rename: '.convo-rename-backdrop',
  approval: '.approval-backdrop:not(.convo-rename-backdrop)',
};
const FIELD: Partial<Record<Kind, string>> = { create: '#ws-create-name', rename: '.convo-rename-backdrop input' };

// `soon`: an approval request arrives before the opened overlay's first frame.
type Action =
  | { do: 'openAccount'; soon: boolean }
  | { do: 'openCreate'; soon: boolean }
  | { do: 'openRename'; soon: boolean }
  | { do: 'type'; text: string }
  | { do: 'approval' }
  | { do: 'escape' }
  | { do: 'tab'; back: boolean }
  | { do: 'closeTop' };

// Weighted toward what builds and unwinds a stack: the opens, an approval
// arriving over whatever is open, Escape and each overlay's own way out.
const action: fc.Arbitrary<Action> = fc.oneof(
  { weight: 3, arbitrary: fc.record({ do: fc.constant('openAccount' as const), soon: fc.boolean() }) },
  { weight: 4, arbitrary: fc.record({ do: fc.constant('openCreate' as const), soon: fc.boolean() }) },
  { weight: 2, arbitrary: fc.record({ do: fc.constant('openRename' as const), soon: fc.boolean() }) },
  { weight: 3, arbitrary: fc.record({ do: fc.constant('type' as const), text: fc.constantFrom('a', 'Nova', '팀') }) },
  { weight: 3, arbitrary: fc.constant({ do: 'approval' as const }) },
  { weight: 3, arbitrary: fc.constant({ do: 'escape' as const }) },
  { weight: 2, arbitrary: fc.record({ do: fc.constant('tab' as const), back: fc.boolean() }) },
  { weight: 2, arbitrary: fc.constant({ do: 'closeTop' as const }) },
);

interface Layer {
  kind: Kind;
  typed: string;
}

const q = (sel: string) => document.querySelector<HTMLElement>(sel);
// Steps end after every fade, so what is on the page is open.
const openOnPage = (k: Kind) => !!q(ROOT[k]);
const settle = () => {
  vi.advanceTimersByTime(400);
};
const key = (k: string, init: KeyboardEventInit = {}) =>
  (document.activeElement ?? document.body).dispatchEvent(
    new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }),
  );

let approvals = 0;

function approvalArrives(model: Layer[]): void {
  // The worker asks on its own, whatever is open; a new request replaces
  // an open approval (which stays pending).
  if (model[model.length - 1]?.kind === 'approval') model.pop();
  handleSocketMessage({ type: 'approval_request', id: 'r' + ++approvals, summary: 'Copy the files' });
  model.push({ kind: 'approval', typed: '' });
}

function step(model: Layer[], a: Action): void {
  const topKind = model[model.length - 1]?.kind;
  switch (a.do) {
    case 'openAccount':
      // From the sidebar: only while nothing lies over the page.
      if (model.length > 0) return;
      q('.sb-account')?.focus();
      openAccountPanel();
      model.push({ kind: 'account', typed: '' });
      break;
    case 'openCreate':
      if (topKind !== 'account') return;
      q('.acct-item[data-act="create"]')!.focus();
      q('.acct-item[data-act="create"]')!.click();
      model.push({ kind: 'create', typed: '' });
      break;
    case 'openRename':
      if (model.length > 0) return;
      q('#inp')?.focus();
      openRenameDialog('c1', '');
      model.push({ kind: 'rename', typed: '' });
      break;
    case 'type': {
      const layer = model[model.length - 1];
      const field = layer && FIELD[layer.kind] ? q(FIELD[layer.kind]!) : null;
      if (!layer || !(field instanceof HTMLInputElement) || document.activeElement !== field) return;
      field.value += a.text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      layer.typed += a.text;
      break;
    }
    case 'approval':
      approvalArrives(model);
      break;
    case 'escape':
      key('Escape');
      model.pop();
      break;
    case 'tab':
      key('Tab', { shiftKey: a.back });
      break;
    case 'closeTop': {
      if (!topKind) return;
      const way: Record<Kind, () => void> = {
        account: () => q(ROOT.account)!.click(),
        create: () => q(ROOT.create)!.click(),
        rename: () => q('.convo-rename-backdrop [data-cancel]')!.click(),
        approval: () => q('#approval-approve')!.click(),
      };
      way[topKind]();
      model.pop();
      break;
    }
  }
  if ('soon' in a && a.soon && model.length > 0 && model[model.length - 1].kind !== 'approval') approvalArrives(model);
  settle();
}

// Gives how many overlays are open.
function check(model: Layer[], a: Action, before: number): number {
  const open = (Object.keys(ROOT) as Kind[]).filter(openOnPage);
  if (a.do === 'escape') expect(before - open.length, 'one Escape closed more than one overlay').toBeLessThanOrEqual(1);
  expect(open.sort(), 'the overlays on the page').toEqual(model.map((l) => l.kind).sort());
  for (const l of model) {
    const sel = FIELD[l.kind];
    if (sel) expect((q(sel) as HTMLInputElement | null)?.value, `what was typed in ${l.kind}`).toBe(l.typed);
  }
  const top = model[model.length - 1];
  if (top) expect(q(ROOT[top.kind])!.contains(document.activeElement), `focus inside the top overlay (${top.kind})`).toBe(true);
  return open.length;
}

beforeAll(() => {
  vi.useFakeTimers();
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0) as unknown as number);
});
afterAll(() => {
  endSessionScope();
  vi.useRealTimers();
});

describe('the overlay stack', () => {
  it('keeps to its rules through random sequences of opens, typing, approvals and keys', async () => {
    await fc.assert(
      fc.asyncProperty(
        // Long enough to stack three layers and unwind them more than once.
        fc.array(action, { minLength: 1, maxLength: 50, size: 'max' }),
        async (actions) => {
          endSessionScope();
          document.body.innerHTML = '<div id="app"></div>';
          signedInPage({ myUid: 'u-me', user: { name: 'Ann', email: 'ann@x.io' } });
          openMainSocket('u-me');
          const model: Layer[] = [];
          // What is open before each step is what the last check found.
          let before = 0;
          for (const a of actions) {
            step(model, a);
            before = check(model, a, before);
          }
          await betweenRuns();
        },
      ),
      { ...modelRuns('the overlay stack', { seed: 20261217, numRuns: 300 }), verbose: fc.VerbosityLevel.Verbose },
    );
  }, 600_000);
});

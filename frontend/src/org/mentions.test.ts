import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../shell/testing';

const host = new FakeHost();
vi.mock('../core/bridge', () => ({
  invokeCommand: (c: string, a?: Record<string, unknown>) => host.invoke(c, a),
  invokeHostFacility: () => Promise.reject('no host'),
  hostValue: () => undefined,
}));

const { page, resetPageState } = await import('../shell/state');
const { org, resetOrgState, normalizeDepartment } = await import('./orgState');
const { routeByMention, loadMyDeptIds, loadMentionDepartments } = await import('./departments');
const { mentionableDepartments } = await import('./mentionable');
const m = await import('./mentions');
const { cachePut } = await import('../core/swrCache');

const dept = (id: string, name: string, parentId: string | null = null) => normalizeDepartment({ id, name, parentId });

function asRole(role: string): void {
  page.orgId = 'ws-1';
  page.jwt = 'jwt';
  page.workspaces = [{ id: 'ws-1', name: 'Acme', role }];
}

function composer(value: string, caret = value.length): HTMLTextAreaElement {
  const inp = document.getElementById('inp') as HTMLTextAreaElement;
  inp.value = value;
  inp.setSelectionRange(caret, caret);
  return inp;
}
const rows = () =>
  Array.from(document.querySelectorAll('#mentionpop .mention-row')).map((r) => r.querySelector('.mention-text')!.textContent);
const key = (k: string) => new KeyboardEvent('keydown', { key: k, cancelable: true });

beforeEach(() => {
  document.body.innerHTML = '<div id="mentionpop" hidden></div><textarea id="inp"></textarea><button id="send"></button>';
  resetPageState();
  resetOrgState();
  localStorage.clear();
  host.calls = [];
  host.answers = {};
  host.failures = {};
  asRole('owner');
});

describe('who may be addressed', () => {
  // Sales > (Sales Ops > Field), HR, Lab detached with its child Bench.
  const TREE = [
    dept('s', 'Sales'),
    dept('so', 'Sales Ops', 's'),
    dept('f', 'Field', 'so'),
    dept('h', 'HR'),
    dept('l', 'Lab', '__detached__'),
    dept('b', 'Bench', 'l'),
  ];

  it.each([
    ['a manager: everyone', 'admin', [], ['s', 'so', 'f', 'h', 'l', 'b']],
    ['a member without departments: no one', 'member', [], []],
    ['a member of Sales Ops: it and what hangs below', 'member', ['so'], ['so', 'f']],
    ['a member of Lab: Lab and Bench', 'member', ['l'], ['l', 'b']],
  ])('%s', (_n, role, mine, expected) => {
    asRole(role);
    org.departments = TREE;
    org.myDeptIds = mine;
    expect(mentionableDepartments().map((d) => d.id)).toEqual(expected);
  });

  it.each([
    ['@Sales Ops please', 'so'],
    ['@Sales first, then @Sales Ops', 's'],
    ['no mention, just Sales', ''],
    ['mail kim@HR', 'h'],
  ])('routes %j', (text, id) => {
    org.departments = [dept('s', 'Sales'), dept('so', 'Sales Ops'), dept('h', 'HR')];
    expect(routeByMention(text)).toBe(id);
  });
});

describe('mention query and pop-up', () => {
  beforeEach(() => {
    org.departments = [dept('s', 'Sales'), dept('so', 'Sales Ops'), dept('h', 'HR')];
  });

  it.each([
    ['start of text', '@sa', null, { at: 0, text: 'sa', caret: 3 }],
    ['after a blank', 'hi @', null, { at: 3, text: '', caret: 4 }],
    ['inside a word (an e-mail address)', 'kim@sa', null, null],
    ['over a line break', '@sa\nx', null, null],
    ['25 characters', '@' + 'x'.repeat(25), null, null],
    ['24 characters', '@' + 'x'.repeat(24), null, { at: 0, text: 'x'.repeat(24), caret: 25 }],
    ['the caret before a leading @', '@sa', 0, null],
    ['the caret right after a leading @', '@sa', 1, { at: 0, text: '', caret: 1 }],
  ])('%s', (_n, text, caret, expected) => {
    expect(m.mentionQuery(text, caret)).toEqual(expected);
  });

  it('offers matching departments in list order and closes once a full name is followed by a blank', () => {
    composer('ask @sal');
    m.refreshMentionPopup();
    expect(rows()).toEqual(['Sales', 'Sales Ops']);
    expect(document.getElementById('mentionpop')!.hidden).toBe(false);
    composer('ask @Sales ');
    m.refreshMentionPopup();
    expect(document.getElementById('mentionpop')!.hidden).toBe(true);
  });

  it('offers nothing outside chat mode', () => {
    page.viewMode = 'agent';
    composer('@');
    m.refreshMentionPopup();
    expect(rows()).toEqual([]);
  });

  it.each([
    ['Enter', { isComposing: true }],
    ['Tab', { isComposing: true }],
    ['Enter', { keyCode: 229 }],
  ])('%s that ends an input-method composition (%o) is left to the composition', (k, init) => {
    composer('@');
    m.refreshMentionPopup();
    const e = new KeyboardEvent('keydown', { key: k, cancelable: true, ...init });
    expect(m.onComposerKeydown(e)).toBe(false);
    expect([(document.getElementById('inp') as HTMLTextAreaElement).value, e.defaultPrevented]).toEqual(['@', false]);
  });

  it('arrows wrap, Enter inserts the active name with a blank, Escape closes', () => {
    composer('@');
    m.refreshMentionPopup();
    const up = key('ArrowUp');
    expect(m.onComposerKeydown(up)).toBe(true);
    expect(up.defaultPrevented).toBe(true);
    expect(document.querySelector('.mention-row.active .mention-text')!.textContent).toBe('HR');
    m.onComposerKeydown(key('ArrowDown'));
    m.onComposerKeydown(key('ArrowDown'));
    expect(m.onComposerKeydown(key('Enter'))).toBe(true);
    const inp = document.getElementById('inp') as HTMLTextAreaElement;
    expect([inp.value, inp.selectionStart]).toEqual(['@Sales Ops ', 11]);
    expect(document.getElementById('mentionpop')!.hidden).toBe(true);
    expect(m.onComposerKeydown(key('Enter'))).toBe(false);
    composer('@h');
    m.refreshMentionPopup();
    expect(m.onComposerKeydown(key('Escape'))).toBe(true);
    expect(rows()).toEqual([]);
  });

  it.each([
    [
      'a department added before it',
      [dept('a', 'Sales East'), dept('s', 'Sales'), dept('so', 'Sales Ops'), dept('h', 'HR')],
      '@Sales Ops ',
    ],
    ['the list in another order', [dept('so', 'Sales Ops'), dept('s', 'Sales'), dept('h', 'HR')], '@Sales Ops '],
    ['the chosen one gone: the first again', [dept('s', 'Sales'), dept('h', 'HR')], '@Sales '],
  ])('a departments answer while a row is chosen keeps that row by its department: %s', async (_n, fresh, inserted) => {
    composer('@sa');
    m.refreshMentionPopup();
    m.onComposerKeydown(key('ArrowDown')); // Sales Ops
    host.answers.get_departments = { departments: fresh };
    await loadMentionDepartments();
    m.onComposerKeydown(key('Enter'));
    expect((document.getElementById('inp') as HTMLTextAreaElement).value).toBe(inserted);
  });

  it('a mouse press on a row chooses it and keeps the focus', () => {
    m.wireMentionPopup();
    composer('hello @h');
    m.refreshMentionPopup();
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    document.querySelector('.mention-row')!.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    expect((document.getElementById('inp') as HTMLTextAreaElement).value).toBe('hello @HR ');
  });

  it('escapes department names in the rows', () => {
    org.departments = [dept('x', '<img src=x>')];
    composer('@');
    m.refreshMentionPopup();
    expect(document.querySelector('#mentionpop img')).toBeNull();
    expect(rows()).toEqual(['<img src=x>']);
  });
});

describe('talking to a department', () => {
  it.each([
    ['an addressable department', 'owner', 'note', '@Sales note'],
    ['one already mentioned', 'owner', 'hi @Sales', 'hi @Sales'],
    ['one the member may not address', 'member', 'note', 'note'],
  ])('%s', (_n, role, before, after) => {
    asRole(role);
    page.viewMode = 'dept';
    org.departments = [dept('s', 'Sales')];
    composer(before);
    m.talkToDepartment('s');
    expect(page.viewMode).toBe('chat');
    expect((document.getElementById('inp') as HTMLTextAreaElement).value).toBe(after);
  });
});

describe('light loaders', () => {
  it('takes the cached list first, then the fresh one; a late answer of another workspace is dropped', async () => {
    cachePut('ws-1', 'depts', { departments: [{ id: 'c', name: 'Cached' }], positions: {} });
    let settle: (v: unknown) => void = () => {};
    host.answers.get_departments = () => new Promise((r) => (settle = r));
    const loading = loadMentionDepartments();
    expect(org.departments.map((d) => d.name)).toEqual(['Cached']);
    settle({ departments: [{ id: 'f', name: 'Fresh' }] });
    await loading;
    expect(org.departments.map((d) => d.name)).toEqual(['Fresh']);

    host.answers.get_my_dept_ids = () => new Promise((r) => (settle = r));
    const ids = loadMyDeptIds();
    page.orgId = 'ws-2';
    (await import('../shell/scopes')).endWorkspaceScope();
    settle(['f', 3]);
    await ids;
    expect(org.myDeptIds).toEqual([]);
  });

  it('a failed id load leaves a member with nothing to mention', async () => {
    org.myDeptIds = ['x'];
    host.failures.get_my_dept_ids = 'down';
    await loadMyDeptIds();
    expect(org.myDeptIds).toEqual([]);
  });
});

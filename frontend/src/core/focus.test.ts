import { beforeEach, describe, expect, it, vi } from 'vitest';

import { testHost as host } from './__mocks__/bridge';
vi.mock('./bridge');

const { keepFocus } = await import('./focus');
const { holdKeyboard } = await import('./modal');
const { showLogin } = await import('../shell/login');
const { renderMainLayout } = await import('../shell/layout');
const { resetPageState, page } = await import('../shell/state');

// The keeper answers a change once the change is over (a mutation record).
const settle = () => new Promise((r) => setTimeout(r, 0));

/** The focused control, named by its id or the data attribute it carries;
 *  "body" when nothing has it. */
function focused(): string {
  const a = document.activeElement as HTMLElement | null;
  if (!a || a === document.body) return 'body';
  return a.id || a.dataset.row || a.dataset.act || a.tagName.toLowerCase();
}

// A small view: a head, a list of rows, a foot.
const VIEW =
  '<div id="view"><button id="head">head</button><div id="rows">' +
  ['a', 'b', 'c'].map((r) => `<button class="row" data-row="${r}">${r}</button>`).join('') +
  '</div><button id="foot">foot</button></div>';
const rowsOf = (...r: string[]) => r.map((x) => `<button class="row" data-row="${x}">${x}</button>`).join('');

beforeEach(() => {
  document.body.innerHTML = VIEW;
});

describe('the focus rule', () => {
  const view = () => document.getElementById('view')!;
  const rows = () => document.getElementById('rows')!;

  // Each case focuses a control, changes the view, and names what has the
  // focus afterwards.
  it.each<[string, string, () => void, string]>([
    ['a list redrawn: the same row', 'b', () => (rows().innerHTML = rowsOf('x', 'a', 'b', 'c')), 'b'],
    ['a row removed: the next row', 'b', () => (rows().innerHTML = rowsOf('a', 'c')), 'c'],
    ['the last row removed: the row before', 'c', () => (rows().innerHTML = rowsOf('a', 'b')), 'b'],
    ['every row removed: the nearest control left', 'a', () => (rows().innerHTML = ''), 'head'],
    [
      'a row disabled: the next control outside its list, never another row',
      'b',
      () => rows().querySelector<HTMLButtonElement>('[data-row="b"]')!.setAttribute('disabled', ''),
      'foot',
    ],
    [
      'a row hidden: the next control outside its list',
      'b',
      () => (rows().querySelector<HTMLElement>('[data-row="b"]')!.hidden = true),
      'foot',
    ],
    [
      'the whole view drawn anew without it: its first control',
      'b',
      () => (view().innerHTML = '<p>x</p><button id="other">o</button>'),
      'other',
    ],
  ])('%s', async (_name, start, change, want) => {
    rows().querySelector<HTMLElement>(`[data-row="${start}"]`)!.focus();
    change();
    await settle();
    expect(focused()).toBe(want);
  });

  it('a redraw through keepFocus puts the focus back at once', () => {
    rows().querySelector<HTMLElement>('[data-row="b"]')!.focus();
    keepFocus(rows(), () => (rows().innerHTML = rowsOf('a', 'b')));
    expect(focused()).toBe('b');
  });

  it('leaves the body alone when the user put the focus there', async () => {
    const b = rows().querySelector<HTMLElement>('[data-row="b"]')!;
    b.focus();
    b.blur();
    await settle();
    rows().innerHTML = rowsOf('a');
    await settle();
    expect(focused()).toBe('body');
  });

  it('a view with nothing focusable left takes the focus itself, not the body', async () => {
    document.body.insertAdjacentHTML('beforeend', '<div id="dlg"><button id="only">x</button></div>');
    const dlg = document.getElementById('dlg')!;
    const h = holdKeyboard(dlg);
    expect(focused()).toBe('only');
    dlg.innerHTML = '<p>done</p>';
    await settle();
    expect(focused()).toBe('dlg');
    h.release();
  });
});

describe('dialogs and views', () => {
  it.each<[string, string, string]>([
    ['the opener drawn anew while the dialog was open: the same control', rowsOf('a', 'b', 'c'), 'b'],
    ['the opener gone: its neighbour', rowsOf('a', 'c'), 'c'],
  ])('a dialog closes, %s', (_name, redrawn, want) => {
    document.querySelector<HTMLElement>('[data-row="b"]')!.focus();
    document.body.insertAdjacentHTML('beforeend', '<div id="dlg"><button id="ok">ok</button></div>');
    const h = holdKeyboard(document.getElementById('dlg')!);
    document.getElementById('rows')!.innerHTML = redrawn;
    document.getElementById('dlg')!.remove();
    h.release();
    expect(focused()).toBe(want);
  });

  it('the sign-in screen drawn after a sign-out takes the focus on its first button', async () => {
    document.body.innerHTML = '<div id="app"></div>';
    resetPageState();
    page.jwt = 'j';
    host.answers = {};
    renderMainLayout();
    document.getElementById('dmbtn')!.focus(); // the account panel's sign-out is no different
    showLogin();
    await settle();
    expect(focused()).toBe('apple');
  });

  it('a view drawn in place of the main layout by the keyboard takes the focus on its first control', async () => {
    document.body.innerHTML = '<div id="app"></div>';
    resetPageState();
    page.jwt = 'j';
    renderMainLayout();
    document.getElementById('appsbtn')!.focus();
    document.getElementById('app')!.innerHTML = '<div class="emb-shell"><div class="emb-tabs"><button id="tab1">a</button></div></div>';
    await settle();
    expect(focused()).toBe('tab1');
  });
});

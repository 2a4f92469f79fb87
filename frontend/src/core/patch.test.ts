import { beforeEach, describe, expect, it } from 'vitest';

import { patch } from './patch';

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)!;
const rows = (...ids: string[]) =>
  ids.map((id) => `<div class="row" data-id="${id}"><span>${id}</span><button class="del" data-id="${id}">x</button></div>`).join('');

beforeEach(() => {
  document.body.innerHTML = '<div id="view"></div>';
});

describe('patch keeps the node the user is in', () => {
  const view = () => $('#view');

  // Each redraw changes what stands around a field the user is typing in.
  it.each<[string, string, string]>([
    ['a row inserted before it', '<div><textarea id="t"></textarea></div>', '<p>new</p><div><textarea id="t"></textarea></div>'],
    [
      'its attributes changed',
      '<div><textarea id="t" placeholder="a"></textarea></div>',
      '<div><textarea id="t" placeholder="b" class="x"></textarea></div>',
    ],
    ['the markup giving it another value', '<div><textarea id="t"></textarea></div>', '<div><textarea id="t">server text</textarea></div>'],
    [
      'a sibling list redrawn',
      `<div id="list">${rows('a', 'b')}</div><textarea id="t"></textarea>`,
      `<div id="list">${rows('c', 'a')}</div><textarea id="t"></textarea>`,
    ],
    [
      'an input without an id in its place',
      '<div class="f"><input class="q"></div>',
      '<h1>x</h1><div class="f"><input class="q" value="markup"></div>',
    ],
  ])('%s', (_name, before, after) => {
    patch(view(), before);
    const field = view().querySelector<HTMLTextAreaElement | HTMLInputElement>('textarea, input')!;
    const parent = field.parentElement;
    field.focus();
    field.value = 'alpha beta';
    field.setSelectionRange(2, 5, 'backward');

    patch(view(), after);

    const now = view().querySelector<HTMLTextAreaElement | HTMLInputElement>('textarea, input')!;
    expect(now).toBe(field);
    expect(now.parentElement).toBe(parent);
    expect(document.activeElement).toBe(field);
    expect([now.value, now.selectionStart, now.selectionEnd, now.selectionDirection]).toEqual(['alpha beta', 2, 5, 'backward']);
  });

  it('leaves the value of a field the user is not in, and fills a new field from its markup', () => {
    patch(view(), '<input id="host"><input id="port">');
    $<HTMLInputElement>('#host').value = 'typed';
    patch(view(), '<input id="host" value="found"><input id="port" value="5432"><input id="db" value="main">');
    expect([$<HTMLInputElement>('#host').value, $<HTMLInputElement>('#db').value]).toEqual(['typed', 'main']);
  });

  it('never turns a text field into a secret one under the user', () => {
    patch(view(), '<input id="ask" type="text">');
    const asked = $<HTMLInputElement>('#ask');
    asked.focus();
    asked.value = 'which port?';
    patch(view(), '<input id="ask" type="password">');
    const now = $<HTMLInputElement>('#ask');
    expect(now).not.toBe(asked);
    expect([now.type, now.value]).toEqual(['password', '']);
  });
});

describe('patch matches items by their data attributes', () => {
  const list = () => $('#view');

  it('keeps each row and its controls with their item when rows come and go around them', () => {
    patch(list(), rows('m1', 'm2', 'm3'));
    const m2 = $('[data-id="m2"].row');
    const del = $<HTMLButtonElement>('button[data-id="m2"]');
    del.focus();
    patch(list(), rows('m0', 'm2', 'm3', 'm4'));
    expect($('[data-id="m2"].row')).toBe(m2);
    expect(document.activeElement).toBe(del);
    expect(del.dataset.id).toBe('m2');
    expect([...list().querySelectorAll('.row')].map((r) => r.textContent)).toEqual(['m0x', 'm2x', 'm3x', 'm4x']);
  });

  it('gives the focus to the list, not to another item, when its item is gone', () => {
    const list = '<div id="msgs" role="log" aria-label="Messages" tabindex="-1">';
    document.body.innerHTML = `<div id="view">${list}${rows('m1', 'm2')}</div></div>`;
    $<HTMLButtonElement>('button[data-id="m1"]').focus();
    patch($('#view'), `${list}${rows('m2')}</div>`);
    expect(document.activeElement?.id).toBe('msgs');
  });

  it('keeps no id of its own on the page', () => {
    patch(list(), rows('a', 'b'));
    patch(list(), rows('b', 'c'));
    expect(list().querySelectorAll('[id]').length).toBe(0);
  });
});

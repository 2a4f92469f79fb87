// The workspace switcher at the top of the sidebar (#sbws): the active
// workspace with the user's role in it, and a list of the others to switch
// to. Every call draws it anew (patched in place), its list hidden.
//
//   renderWorkspaceSwitcher();   // layout, start-up, language change

import { keyName } from '../../core/keys';
import type { Scope } from '../../core/lifecycle';
import { holdKeyboard } from '../../core/modal';
import { itemKeys } from '../../core/overlay';
import { patch, wireOnce } from '../../core/patch';
import { escapeHtml } from '../../core/text';
import { sessionScope } from '../../shell/scopes';
import { switchWorkspace } from '../../shell/session';
import { activeWorkspace, page, roleLabel, workspaceDisplayName, type WorkspaceRecord } from '../../shell/state';
import { ICONS } from './icons';

function nameAndRole(name: string, role: string): string {
  return `<span class="sb-ws-name">${escapeHtml(name)}</span><span class="sb-ws-meta">${escapeHtml(role)}</span>`;
}

function row(w: WorkspaceRecord): string {
  return `<button type="button" class="sb-ws-row" role="option" aria-selected="false" data-switch="${escapeHtml(w.id)}">${nameAndRole(
    workspaceDisplayName(w.name),
    roleLabel(w),
  )}</button>`;
}

// The open list: a layer of the overlay stack while it shows (Escape, Tab or
// the focus leaving it close it, back on the head button).
let listOpen: Scope | null = null;

function closeList(): void {
  const s = listOpen;
  listOpen = null;
  s?.dispose();
}

export function renderWorkspaceSwitcher(): void {
  closeList();
  const el = document.getElementById('sbws');
  if (!el) return;
  const active = activeWorkspace();
  const others = page.workspaces.filter((w) => w !== active);
  el.classList.remove('open', 'single');
  listen(el);
  if (!active && others.length === 0) {
    patch(el, '');
    return;
  }
  const name = active ? workspaceDisplayName(active.name) : page.wsName;
  const role = active ? roleLabel(active) : '';
  const head = `<span class="sb-ws-label">${nameAndRole(name, role)}</span>`;
  if (others.length === 0) {
    // The container carries the mark too: the style sheet makes it unclickable.
    el.classList.add('single');
    patch(el, `<button type="button" class="sb-ws-current single" disabled>${head}</button>`);
    return;
  }
  patch(
    el,
    `<button type="button" class="sb-ws-current" aria-haspopup="listbox" aria-expanded="false">${head}${ICONS.chevron}</button>` +
      `<div class="sb-ws-list" role="listbox" hidden>${others.map(row).join('')}</div>`,
  );
}

function openList(el: HTMLElement, button: HTMLElement, list: HTMLElement): void {
  const show = (open: boolean) => {
    list.hidden = !open;
    button.setAttribute('aria-expanded', String(open));
    el.classList.toggle('open', open);
  };
  closeList();
  show(true);
  const s = sessionScope().child();
  listOpen = s;
  s.onDispose(() => show(false));
  itemKeys(list, s, '.sb-ws-row', ['listbox', 'option']);
  const hold = holdKeyboard(list, { menu: true, initial: '.sb-ws-row', onEscape: closeList, fallbackFocus: () => button });
  s.onDispose(() => hold.release());
}

// The switcher's controls are heard on its container, once: a redraw keeps
// their nodes.
function listen(container: HTMLElement): void {
  wireOnce(container, 'switcher', hear);
}

function hear(el: HTMLElement): void {
  const parts = (e: Event) => {
    const t = e.target instanceof Element ? e.target : null;
    const button = t?.closest<HTMLElement>('.sb-ws-current:not(.single)') ?? null;
    const list = el.querySelector<HTMLElement>('.sb-ws-list');
    return { t, button, list, shut: !list || list.hidden };
  };
  el.addEventListener('click', (e) => {
    const { t, button, list, shut } = parts(e);
    const r = t?.closest<HTMLElement>('.sb-ws-row');
    if (r) void switchWorkspace(r.dataset.switch ?? '');
    else if (button && list) {
      if (shut) openList(el, button, list);
      else closeList();
    }
  });
  // A press on the head of an open list must not take the focus out of it
  // first (that closes the list, and the click would open it again).
  el.addEventListener('mousedown', (e) => {
    const { button, shut } = parts(e);
    if (button && !shut) e.preventDefault();
  });
  el.addEventListener('keydown', (e) => {
    const { button, list, shut } = parts(e);
    if (!button || !list || keyName(e) !== 'ArrowDown' || !shut) return;
    e.preventDefault();
    openList(el, button, list);
  });
}

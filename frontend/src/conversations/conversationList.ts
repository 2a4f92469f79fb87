// The sidebar's conversation list (#convos): the rows of the active
// workspace's conversations, reports (ids beginning with "nc_") in a section
// of their own, sections that collapse and stay collapsed across restarts, and
// the context menu (a right click, the menu key or Shift+F10 on a row) that
// renames or deletes a conversation.
//
//   renderConversationList();   // after any change of page.conversations,
//                               // page.currentConvoId or the language
//
// The list itself only changes when the worker sends a new one (see the
// socket's convo_list dispatch); nothing here edits page.conversations.

import { keyName } from '../core/keys';
import { isContextMenuKey, menuPointFor } from '../core/floating';
import { keepFocus } from '../core/focus';
import { translate } from '../core/i18n';
import { StorageKey, writeStorage } from '../core/storage';
import { page, type ConversationSummary } from '../shell/state';
import { openConversation } from './chatView';
import { openConversationMenu } from './conversationMenu';

export const REPORT_PREFIX = 'nc_';
export type SectionKey = 'reports' | 'chats';

const SKELETON_LINES = 6;

const ICON = {
  doc: '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><path d="M14 2v6h6M8 13h8M8 17h5"/></svg>',
  chat: '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z"/></svg>',
  chevron:
    '<svg viewBox="0 0 24 24" width="12" height="12" fill="none" stroke="currentColor" stroke-width="2.5" aria-hidden="true"><path d="M6 9l6 6 6-6"/></svg>',
};

export function isReport(id: string): boolean {
  return id.startsWith(REPORT_PREFIX);
}

/** What a row shows: the title trimmed, or the new-chat text for none. */
export function rowLabel(title: string): string {
  return title.trim() || translate('newChat');
}

function storeCollapsed(): void {
  writeStorage(StorageKey.sidebarCollapsed, JSON.stringify([...page.collapsedSections]));
}

export function toggleSection(key: SectionKey): void {
  if (page.collapsedSections.has(key)) page.collapsedSections.delete(key);
  else page.collapsedSections.add(key);
  storeCollapsed();
  renderConversationList();
}

function row(c: ConversationSummary): HTMLButtonElement {
  const b = document.createElement('button');
  b.className = c.id === page.currentConvoId ? 'sb-row active' : 'sb-row';
  b.dataset.id = c.id;
  const label = rowLabel(c.title);
  b.textContent = label;
  b.addEventListener('click', () => openConversation(c.id));
  b.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    openConversationMenu(e.clientX, e.clientY, c.id, label);
  });
  // The same menu from the keyboard, beside the focused row.
  b.addEventListener('keydown', (e) => {
    if (!isContextMenuKey(e)) return;
    e.preventDefault();
    const { x, y } = menuPointFor(b);
    openConversationMenu(x, y, c.id, label);
  });
  return b;
}

function sectionHead(key: SectionKey): HTMLDivElement {
  const collapsed = page.collapsedSections.has(key);
  const head = document.createElement('div');
  head.className = 'sb-section';
  head.dataset.section = key;
  head.setAttribute('role', 'button');
  head.tabIndex = 0;
  head.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
  head.innerHTML = key === 'reports' ? ICON.doc : ICON.chat;
  const title = document.createElement('span');
  title.className = 'sb-section-title';
  title.textContent = translate(key === 'reports' ? 'sectionReports' : 'sectionChats');
  const caret = document.createElement('span');
  caret.className = collapsed ? 'sb-caret collapsed' : 'sb-caret';
  caret.innerHTML = ICON.chevron;
  head.append(title, caret);
  head.addEventListener('click', () => toggleSection(key));
  head.addEventListener('keydown', (e) => {
    const name = keyName(e);
    if (name !== 'Enter' && name !== ' ') return;
    e.preventDefault();
    toggleSection(key);
  });
  return head;
}

function placeholder(): HTMLElement {
  if (page.conversationsLoaded) {
    const empty = document.createElement('div');
    empty.className = 'sb-empty';
    empty.textContent = translate('noChats');
    return empty;
  }
  const skel = document.createElement('div');
  skel.className = 'sb-skel';
  for (let i = 0; i < SKELETON_LINES; i++) {
    const line = document.createElement('span');
    line.className = 'sk sk-line';
    skel.appendChild(line);
  }
  return skel;
}

export function renderConversationList(): void {
  const box = document.getElementById('convos');
  if (!box) return;
  const list = page.conversations;
  const out: HTMLElement[] = [];
  if (list.length === 0) {
    out.push(placeholder());
  } else if (!list.some((c) => isReport(c.id))) {
    for (const c of list) out.push(row(c));
  } else {
    const sections: [SectionKey, ConversationSummary[]][] = [
      ['reports', list.filter((c) => isReport(c.id))],
      ['chats', list.filter((c) => !isReport(c.id))],
    ];
    for (const [key, rows] of sections) {
      if (rows.length === 0) continue;
      out.push(sectionHead(key));
      if (!page.collapsedSections.has(key)) for (const c of rows) out.push(row(c));
    }
  }
  // A row or head that had the focus keeps it in the new drawing; a deleted
  // one hands it to its neighbour (core/focus.ts).
  keepFocus(box, () => box.replaceChildren(...out), document.body);
}

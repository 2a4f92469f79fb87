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
import { translate } from '../core/i18n';
import { patch, wireOnce } from '../core/patch';
import { escapeHtml } from '../core/text';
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

function row(c: ConversationSummary): string {
  const cls = c.id === page.currentConvoId ? 'sb-row active' : 'sb-row';
  return `<button class="${cls}" data-id="${escapeHtml(c.id)}">${escapeHtml(rowLabel(c.title))}</button>`;
}

function sectionHead(key: SectionKey): string {
  const collapsed = page.collapsedSections.has(key);
  const title = escapeHtml(translate(key === 'reports' ? 'sectionReports' : 'sectionChats'));
  return (
    `<div class="sb-section" data-section="${key}" role="button" tabindex="0" aria-expanded="${collapsed ? 'false' : 'true'}">` +
    (key === 'reports' ? ICON.doc : ICON.chat) +
    `<span class="sb-section-title">${title}</span>` +
    `<span class="${collapsed ? 'sb-caret collapsed' : 'sb-caret'}">${ICON.chevron}</span></div>`
  );
}

function placeholder(): string {
  if (page.conversationsLoaded) return `<div class="sb-empty">${escapeHtml(translate('noChats'))}</div>`;
  return `<div class="sb-skel">${'<span class="sk sk-line"></span>'.repeat(SKELETON_LINES)}</div>`;
}

// The list's clicks and keys, heard once on the list itself: its rows and
// heads are kept from one drawing to the next.
function wireList(box: HTMLElement): void {
  const rowOf = (e: Event) => (e.target as Element).closest<HTMLElement>('.sb-row[data-id]');
  const headOf = (e: Event) => (e.target as Element).closest<HTMLElement>('.sb-section[data-section]');
  const menuFor = (b: HTMLElement, x: number, y: number) => {
    const id = b.dataset.id ?? '';
    const c = page.conversations.find((c) => c.id === id);
    openConversationMenu(x, y, id, c ? rowLabel(c.title) : (b.textContent ?? ''));
  };
  box.addEventListener('click', (e) => {
    const b = rowOf(e);
    const head = headOf(e);
    if (b) openConversation(b.dataset.id ?? '');
    else if (head) toggleSection(head.dataset.section as SectionKey);
  });
  box.addEventListener('contextmenu', (e) => {
    const b = rowOf(e);
    if (!b) return;
    e.preventDefault();
    menuFor(b, e.clientX, e.clientY);
  });
  box.addEventListener('keydown', (e) => {
    const b = rowOf(e);
    const head = headOf(e);
    if (b && isContextMenuKey(e)) {
      // The same menu from the keyboard, beside the focused row.
      e.preventDefault();
      const { x, y } = menuPointFor(b);
      menuFor(b, x, y);
    } else if (head) {
      const name = keyName(e);
      if (name !== 'Enter' && name !== ' ') return;
      e.preventDefault();
      toggleSection(head.dataset.section as SectionKey);
    }
  });
}

export function renderConversationList(): void {
  const box = document.getElementById('convos');
  if (!box) return;
  const list = page.conversations;
  let out = '';
  if (list.length === 0) {
    out = placeholder();
  } else if (!list.some((c) => isReport(c.id))) {
    out = list.map(row).join('');
  } else {
    const sections: [SectionKey, ConversationSummary[]][] = [
      ['reports', list.filter((c) => isReport(c.id))],
      ['chats', list.filter((c) => !isReport(c.id))],
    ];
    for (const [key, rows] of sections) {
      if (rows.length === 0) continue;
      out += sectionHead(key);
      if (!page.collapsedSections.has(key)) out += rows.map(row).join('');
    }
  }
  wireOnce(box, 'conversations', wireList);
  // A row or head that had the focus keeps its node, and the focus, in the
  // new drawing; a deleted one hands it to the list (core/focus.ts).
  patch(box, out);
}

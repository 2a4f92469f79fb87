// The right-click menu of a conversation row: rename or delete, one menu at a
// time, kept 8 px inside the window, closed by a press outside it, Escape or
// a scroll of the list (its position would no longer match its row).
//
//   openConversationMenu(e.clientX, e.clientY, id, label);

import { menuPosition } from '../core/floating';
import { openOverlay, type Overlay } from '../core/overlay';
import { translate } from '../core/i18n';
import { escapeHtml } from '../core/text';
import { onWorkspaceEnd, pageScope, workspaceScope } from '../shell/scopes';
import { closeConversationDialogs, openDeleteDialog, openRenameDialog } from './conversationDialogs';

export { MENU_MARGIN, menuPosition } from '../core/floating';

const ICON = {
  pencil:
    '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M12 20h9"/><path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z"/></svg>',
  bin: '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6M10 11v6M14 11v6"/></svg>',
};

let current: Overlay | null = null;

export function closeConversationMenu(): void {
  current?.remove();
  current = null;
}

export function openConversationMenu(x: number, y: number, id: string, title: string): void {
  closeConversationMenu();
  const open = openOverlay({
    scope: workspaceScope(),
    className: 'ctx-menu',
    html:
      `<button class="ctx-item" data-act="rename">${ICON.pencil} ${escapeHtml(translate('convoRename'))}</button>` +
      `<button class="ctx-item ctx-danger" data-act="delete">${ICON.bin} ${escapeHtml(translate('convoDelete'))}</button>`,
    outsidePress: true,
    escapeKey: true,
    menuItems: '.ctx-item',
    closeOnScroll: [document.getElementById('convos')],
  });
  current = open;
  const menu = open.el;
  const pos = menuPosition(x, y, menu.offsetWidth, menu.offsetHeight, window.innerWidth, window.innerHeight);
  menu.style.left = pos.left + 'px';
  menu.style.top = pos.top + 'px';

  menu.querySelector('[data-act="rename"]')?.addEventListener('click', () => {
    closeConversationMenu();
    openRenameDialog(id, title);
  });
  menu.querySelector('[data-act="delete"]')?.addEventListener('click', () => {
    closeConversationMenu();
    openDeleteDialog(id, title);
  });
}

// A menu or dialog left open names a conversation of the workspace being
// left; it must not send that id to the next workspace's worker.
pageScope.add(
  onWorkspaceEnd(() => {
    closeConversationMenu();
    closeConversationDialogs();
  }),
);

// The area's small context menu and its toast.
//
//   openDmMenu(x, y, [{ act: 'report', label, icon, danger: true }], (act) => ...);
//   showDmToast(translate('dmVoiceSaved'));

import { createToast, menuPosition } from '../core/floating';
import { openOverlay, type Overlay } from '../core/overlay';
import { escapeHtml } from '../core/text';
import { workspaceScope } from '../shell/scopes';

export interface DmMenuItem {
  act: string;
  label: string;
  icon: string;
  danger?: boolean;
}

let current: Overlay | null = null;

export function closeDmMenu(): void {
  current?.remove();
  current = null;
}

export function openDmMenu(x: number, y: number, items: DmMenuItem[], onPick: (act: string) => void): void {
  closeDmMenu();
  const open = openOverlay({
    scope: workspaceScope(),
    className: 'ctx-menu',
    html: items
      .map(
        (i) =>
          `<button class="ctx-item${i.danger ? ' ctx-danger' : ''}" data-act="${escapeHtml(i.act)}">${i.icon}<span>${escapeHtml(i.label)}</span></button>`,
      )
      .join(''),
    outsidePress: true,
    escapeKey: true,
    menuItems: '.ctx-item',
    closeOnScroll: [document.getElementById('dmmsgs')],
  });
  current = open;
  const menu = open.el;
  menu.style.position = 'fixed';
  const { left, top } = menuPosition(x, y, menu.offsetWidth, menu.offsetHeight, window.innerWidth, window.innerHeight);
  menu.style.left = left + 'px';
  menu.style.top = top + 'px';

  menu.addEventListener('click', (e) => {
    const btn = (e.target as HTMLElement).closest<HTMLElement>('.ctx-item');
    if (!btn) return;
    const act = btn.getAttribute('data-act') ?? '';
    closeDmMenu();
    onPick(act);
  });
}

export { TOAST_MS } from '../core/floating';
export const showDmToast = createToast('dm-toast', workspaceScope);

// The area's small context menu and its toast.
//
//   openDmMenu(x, y, [{ act: 'report', label, icon, danger: true }], (act) => ...);
//   showDmToast(translate('dmVoiceSaved'));

import { createToast, menuPosition } from '../core/floating';
import { escapeHtml } from '../core/text';
import { dm } from './dmState';

export interface DmMenuItem {
  act: string;
  label: string;
  icon: string;
  danger?: boolean;
}

export function closeDmMenu(): void {
  const close = dm.menuCloser;
  dm.menuCloser = null;
  close?.();
}

export function openDmMenu(x: number, y: number, items: DmMenuItem[], onPick: (act: string) => void): void {
  closeDmMenu();
  const menu = document.createElement('div');
  menu.className = 'ctx-menu';
  menu.innerHTML = items
    .map(
      (i) =>
        `<button class="ctx-item${i.danger ? ' ctx-danger' : ''}" data-act="${escapeHtml(i.act)}">${i.icon}<span>${escapeHtml(i.label)}</span></button>`,
    )
    .join('');
  menu.style.position = 'fixed';
  document.body.appendChild(menu);
  const { left, top } = menuPosition(x, y, menu.offsetWidth, menu.offsetHeight, window.innerWidth, window.innerHeight);
  menu.style.left = left + 'px';
  menu.style.top = top + 'px';

  const onDown = (e: Event) => {
    if (!menu.contains(e.target as Node)) closeDmMenu();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') closeDmMenu();
  };
  const scroller = document.getElementById('dmmsgs');
  const onScroll = () => closeDmMenu();
  document.addEventListener('mousedown', onDown, true);
  document.addEventListener('keydown', onKey);
  scroller?.addEventListener('scroll', onScroll);
  dm.menuCloser = () => {
    document.removeEventListener('mousedown', onDown, true);
    document.removeEventListener('keydown', onKey);
    scroller?.removeEventListener('scroll', onScroll);
    menu.remove();
  };
  menu.addEventListener('click', (e) => {
    const btn = (e.target as HTMLElement).closest<HTMLElement>('.ctx-item');
    if (!btn) return;
    const act = btn.getAttribute('data-act') ?? '';
    closeDmMenu();
    onPick(act);
  });
}

export { TOAST_MS } from '../core/floating';
export const showDmToast = createToast('dm-toast');

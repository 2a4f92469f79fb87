// The area's small context menu and its toast.
//
//   openDmMenu(x, y, [{ act: 'report', label, icon, danger: true }], (act) => ...);
//   showDmToast(translate('dmVoiceSaved'));

import { escapeHtml } from '../core/text';
import { dm } from './dmState';

export interface DmMenuItem {
  act: string;
  label: string;
  icon: string;
  danger?: boolean;
}

const EDGE = 8;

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
    .map((i) => `<button class="ctx-item${i.danger ? ' ctx-danger' : ''}" data-act="${escapeHtml(i.act)}">${i.icon}<span>${escapeHtml(i.label)}</span></button>`)
    .join('');
  menu.style.position = 'fixed';
  document.body.appendChild(menu);
  const w = menu.offsetWidth;
  const h = menu.offsetHeight;
  const left = Math.max(EDGE, Math.min(x, window.innerWidth - w - EDGE));
  const top = Math.max(EDGE, Math.min(y, window.innerHeight - h - EDGE));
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

export const TOAST_MS = 2600;
let toastTimer: ReturnType<typeof setTimeout> | null = null;

export function showDmToast(text: string): void {
  let el = document.querySelector<HTMLElement>('body > .dm-toast');
  if (!el) {
    el = document.createElement('div');
    el.className = 'dm-toast';
    document.body.appendChild(el);
  }
  el.textContent = text;
  el.classList.add('show');
  if (toastTimer !== null) clearTimeout(toastTimer);
  const shown = el;
  toastTimer = setTimeout(() => {
    toastTimer = null;
    shown.classList.remove('show');
  }, TOAST_MS);
}

// The new-thread dialog: a direct thread with one person of the workspace
// directory (created on the first click) or a group of at least two.
//
//   openNewThreadDialog();

import { patch } from '../core/patch';
import { createThread, type NewThread } from './dmApi';
import { closeDmDialog, fetchDirectory, pickerRows, refocusDmDialog, showDmDialog, t, toggleChoice } from './dialogHost';
import { threadScope } from './dmScopes';
import { dm } from './dmState';
import { ICONS } from './icons';
import { openThread } from './conversation';
import { refreshThreadList } from './threadList';

export const GROUP_TITLE_MAX = 60;

export function openNewThreadDialog(): void {
  dm.groupSelection = [];
  const panel = showDmDialog(
    `<div class="dm-modal-title">${t('dmNewChat')}</div>` +
      `<div class="dm-mode-cards">` +
      `<button type="button" id="dmmodedirect" class="dm-mode-card">${ICONS.bubble}<span>${t('dmDirectChat')}</span></button>` +
      `<button type="button" id="dmmodegroup" class="dm-mode-card">${ICONS.people}<span>${t('dmGroupChat')}</span></button></div>`,
  );
  panel?.querySelector('#dmmodedirect')?.addEventListener('click', () => void showPicker('direct'));
  panel?.querySelector('#dmmodegroup')?.addEventListener('click', () => void showPicker('group'));
}

async function showPicker(mode: 'direct' | 'group'): Promise<void> {
  const group = mode === 'group';
  const panel = showDmDialog(
    `<div class="dm-modal-title">${t(group ? 'dmGroupChat' : 'dmDirectChat')}</div>` +
      `<input id="dmdirq" class="dm-field" type="search" placeholder="${t('dmSearchMember')}">` +
      `<div id="dmdirlist" class="dm-dir-list"><div class="dm-center-note">${t('dmLoading')}</div></div>` +
      `<input id="dmgrouptitle" class="dm-field" maxlength="${GROUP_TITLE_MAX}" placeholder="${t('dmGroupNamePh')}" hidden>` +
      `<div class="dm-modal-actions"><span></span><div class="dm-modal-actions-r">` +
      `<button id="dmpickcancel" class="dm-chip-btn ghost">${t('dmCancel')}</button>` +
      (group ? `<button id="dmpickstart" class="dm-chip-btn" disabled>${t('dmStart')}</button>` : '') +
      `</div></div>`,
  );
  if (!panel) return;
  const search = panel.querySelector<HTMLInputElement>('#dmdirq')!;
  const list = panel.querySelector<HTMLElement>('#dmdirlist')!;
  const title = panel.querySelector<HTMLInputElement>('#dmgrouptitle')!;
  const start = panel.querySelector<HTMLButtonElement>('#dmpickstart');
  panel.querySelector('#dmpickcancel')?.addEventListener('click', closeDmDialog);

  const entries = await fetchDirectory();
  if (!panel.isConnected) return;
  const draw = () => {
    const query = search.value.trim().toLowerCase();
    const shown = entries.filter(
      (e) => !query || (e.name ?? '').toLowerCase().includes(query) || (e.email ?? '').toLowerCase().includes(query),
    );
    patch(list, pickerRows(shown, dm.groupSelection));
    const ready = group && dm.groupSelection.length >= 2;
    title.hidden = !ready;
    if (start) start.disabled = !ready;
    refocusDmDialog();
  };
  draw();
  search.addEventListener('input', draw);
  list.addEventListener('click', (e) => {
    const row = (e.target as HTMLElement).closest<HTMLElement>('.dm-dir-row');
    const uid = row?.getAttribute('data-uid');
    if (!uid) return;
    if (!group) {
      void create({ peerUid: uid }, null);
      return;
    }
    dm.groupSelection = toggleChoice(dm.groupSelection, uid);
    draw();
  });
  start?.addEventListener('click', () => {
    if (dm.groupSelection.length < 2) return;
    const name = title.value.trim();
    void create({ memberUids: [...dm.groupSelection], ...(name ? { title: name } : {}) }, start);
  });
}

async function create(wanted: NewThread, button: HTMLButtonElement | null): Promise<void> {
  if (button) button.disabled = true;
  const scope = threadScope();
  const id = await createThread(wanted);
  closeDmDialog();
  if (!id || scope.signal.aborted) return;
  await refreshThreadList();
  if (!scope.signal.aborted) openThread(id);
}

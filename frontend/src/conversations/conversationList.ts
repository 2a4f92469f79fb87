// The sidebar's conversation list (#convos). A plain list of rows for now;
// sections, renaming and deleting plug in through setConversationListRenderer.

import { escapeHtml } from '../core/text';
import { page } from '../shell/state';
import { openConversation } from './chatView';

type Renderer = () => void;

function plainList(): void {
  const box = document.getElementById('convos');
  if (!box) return;
  box.innerHTML = page.conversations
    .map(
      (c) =>
        `<div class="sb-row${c.id === page.currentConvoId ? ' active' : ''}" data-id="${escapeHtml(c.id)}">` +
        escapeHtml(c.title) +
        '</div>',
    )
    .join('');
  box.querySelectorAll<HTMLElement>('.sb-row').forEach((row) => {
    row.addEventListener('click', () => {
      openConversation(row.dataset.id ?? '');
    });
  });
}

let renderer: Renderer = plainList;

export function setConversationListRenderer(r: Renderer): void {
  renderer = r;
}

export function renderConversationList(): void {
  renderer();
}

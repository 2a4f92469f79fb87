// Addressing a department from the composer: an at sign and the start of a
// name open the pop-up `mentionpop` with the departments the user may
// address; arrows, Enter, Tab and Escape work it; choosing puts "@name "
// into the text. Also the chart's "talk to this department" action.
//
//   mentionQuery('hi @Sa', 6)  -> { at: 3, text: 'Sa', caret: 6 }
//   refreshMentionPopup();  closeMentionPopup();  onComposerKeydown(e);
//   talkToDepartment('d1');

import { keyName } from '../core/keys';
import { patch } from '../core/patch';
import { escapeHtml } from '../core/text';
import { refreshSendButton } from '../conversations/attachments';
import { resizeComposer, setViewMode } from '../shell/layout';
import { page } from '../shell/state';
import { mentionableDepartments } from './mentionable';
import { org, type Department } from './orgState';

const AT = '@';
const MAX_QUERY = 24;
const MAX_ROWS = 8;

export interface MentionQuery {
  at: number;
  text: string;
  caret: number;
}

export function mentionQuery(value: string, caret: number | null | undefined): MentionQuery | null {
  const end = caret === null || caret === undefined ? value.length : caret;
  // lastIndexOf reads a negative start as 0, which would find an "@" that
  // stands after the caret.
  const at = end > 0 ? value.lastIndexOf(AT, end - 1) : -1;
  if (at < 0) return null;
  if (at > 0 && !/\s/.test(value[at - 1])) return null;
  const text = value.slice(at + 1, end);
  if (text.includes('\n') || text.length > MAX_QUERY) return null;
  return { at, text, caret: end };
}

export function mentionCandidates(q: MentionQuery | null): Department[] {
  if (page.viewMode !== 'chat' || !q) return [];
  const allowed = mentionableDepartments();
  if (allowed.length === 0) return [];
  const trimmedEnd = q.text.replace(/\s+$/, '');
  if (trimmedEnd !== q.text && allowed.some((d) => d.name === trimmedEnd)) return [];
  const needle = q.text.trim().toLowerCase();
  return allowed.filter((d) => d.name && d.name.toLowerCase().includes(needle)).slice(0, MAX_ROWS);
}

const composer = () => document.getElementById('inp') as HTMLTextAreaElement | null;
const popup = () => document.getElementById('mentionpop');

function currentQuery(): MentionQuery | null {
  const inp = composer();
  if (!inp) return null;
  return mentionQuery(inp.value, typeof inp.selectionStart === 'number' ? inp.selectionStart : null);
}

export function closeMentionPopup(): void {
  org.candidates = [];
  org.activeCandidate = -1;
  const pop = popup();
  if (!pop) return;
  pop.hidden = true;
  patch(pop, '');
}

function drawRows(): void {
  const pop = popup();
  if (!pop) return;
  patch(
    pop,
    org.candidates
      .map((d, i) => {
        const label = escapeHtml(AT + d.name);
        const cls = 'mention-row' + (i === org.activeCandidate ? ' active' : '');
        return `<button type="button" class="${cls}" data-mention-idx="${i}" aria-label="${label}"><span class="mention-at">${AT}</span><span class="mention-text">${escapeHtml(d.name)}</span></button>`;
      })
      .join(''),
  );
  pop.hidden = false;
}

export function refreshMentionPopup(): void {
  const list = mentionCandidates(currentQuery());
  if (list.length === 0) return closeMentionPopup();
  // The row the user chose stays chosen by its department, wherever a fresh
  // list puts it; gone, the first row is.
  const chosen = org.candidates[org.activeCandidate]?.id;
  org.candidates = list;
  org.activeCandidate = Math.max(0, chosen === undefined ? 0 : list.findIndex((d) => d.id === chosen));
  drawRows();
}

export function insertMention(dept: Department): void {
  const inp = composer();
  const q = currentQuery();
  if (!inp || !q) return closeMentionPopup();
  const insert = AT + dept.name + ' ';
  inp.value = inp.value.slice(0, q.at) + insert + inp.value.slice(q.caret);
  const caret = q.at + insert.length;
  inp.focus();
  inp.setSelectionRange(caret, caret);
  closeMentionPopup();
  refreshSendButton();
  resizeComposer();
}

/** True when the key belonged to the pop-up (its default is then suppressed). */
export function onComposerKeydown(e: KeyboardEvent): boolean {
  const pop = popup();
  // Keys that end an input-method composition belong to the composition.
  const key = keyName(e);
  if (org.candidates.length === 0 || !pop || pop.hidden || key === null) return false;
  const n = org.candidates.length;
  switch (key) {
    case 'ArrowDown':
      org.activeCandidate = (org.activeCandidate + 1) % n;
      break;
    case 'ArrowUp':
      org.activeCandidate = (org.activeCandidate - 1 + n) % n;
      break;
    case 'Enter':
    case 'Tab':
      e.preventDefault();
      insertMention(org.candidates[org.activeCandidate >= 0 ? org.activeCandidate : 0]);
      return true;
    case 'Escape':
      e.preventDefault();
      closeMentionPopup();
      return true;
    default:
      return false;
  }
  e.preventDefault();
  drawRows();
  return true;
}

/** A mouse press on a row chooses it; the composer keeps the focus. */
export function wireMentionPopup(): void {
  const pop = popup();
  if (!pop || pop.dataset.wired) return;
  pop.dataset.wired = '1';
  pop.addEventListener('mousedown', (e) => {
    const row = (e.target as Element | null)?.closest?.('.mention-row') as HTMLElement | null;
    if (!row) return;
    e.preventDefault();
    const d = org.candidates[Number(row.dataset.mentionIdx)];
    if (d) insertMention(d);
  });
}

export function talkToDepartment(id: string): void {
  setViewMode('chat');
  const dept = mentionableDepartments().find((d) => d.id === id);
  const inp = composer();
  if (!dept || !inp) return;
  const tag = AT + dept.name;
  if (!inp.value.includes(tag)) inp.value = tag + ' ' + inp.value;
  inp.focus();
  const end = inp.value.length;
  inp.setSelectionRange(end, end);
  refreshSendButton();
  resizeComposer();
}

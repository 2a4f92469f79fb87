// What the agent view draws of the onboarding conversation: the messages,
// a proposed organisation and a proposed list of edits, each card with a
// confirm and a discard button. The cards call back and never reach the
// service themselves; labels arrive translated.
//
//   renderOnboardingMessages(el, session.getMessages(), session.isStreaming());
//   renderOrgProposalCard(el, proposal, labels, () => session.confirmProposal(proposal), () => session.clearProposal());

import { patch } from '../core/patch';
import type { EditProposal, OrgEdit, OrgProposal, OnboardingMessage, StepResult } from './onboardingSession';

export const BOTTOM_TOLERANCE = 24;
export const INDENT_PX = 16;

export function escapeProposalText(text: string): string {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

/** Escaped text with **bold** spans (across lines); stray "**" removed. */
export function proposalInline(text: string): string {
  return escapeProposalText(text)
    .replace(/\*\*([\s\S]*?)\*\*/g, '<strong>$1</strong>')
    .replace(/\*\*/g, '');
}

const DOC_ICON =
  '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2"><path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><path d="M14 2v6h6"/></svg>';

function mediaMarkup(m: OnboardingMessage): string {
  const images = m.images ?? [];
  const docs = m.docs ?? [];
  if (!images.length && !docs.length) return '';
  const e = escapeProposalText;
  const img = images.map(
    (i) =>
      `<img class="ob-msg-img" src="${e(i.src)}" alt="" data-viewer="1" data-name="${e(i.name)}" data-type="${e(i.mediaType)}" data-size="${e(String(i.size))}"${i.key ? ` data-key="${e(i.key)}"` : ''}>`,
  );
  const doc = docs.map(
    (d) =>
      `<span class="ob-msg-doc" data-viewer="1" data-name="${e(d.name)}" data-type="${e(d.mediaType)}" data-size="${e(String(d.size))}" data-key="${e(d.key)}">${DOC_ICON}<span class="ob-msg-doc-name">${e(d.name)}</span></span>`,
  );
  return `<div class="ob-msg-media">${img.join('')}${doc.join('')}</div>`;
}

export function renderOnboardingMessages(container: HTMLElement, messages: OnboardingMessage[], typing: boolean): void {
  const atBottom = container.scrollHeight - container.scrollTop - container.clientHeight < BOTTOM_TOLERANCE;
  const rows = messages.map((m) => `<div class="ob-msg ob-msg-${m.role}">${mediaMarkup(m)}${proposalInline(m.text)}</div>`);
  const dots = typing ? '<div class="ob-typing" aria-hidden="true"><span></span><span></span><span></span></div>' : '';
  patch(container, `<div class="ob-msgs">${rows.join('')}${dots}</div>`);
  if (atBottom) container.scrollTop = container.scrollHeight;
}

/** Levels above a proposed department, following parentTempId; cycles end. */
export function proposalDepth(dept: OrgProposal['departments'][number], byTemp: Map<string, OrgProposal['departments'][number]>): number {
  const seen = new Set<string>();
  if (dept.tempId) seen.add(dept.tempId);
  let depth = 0;
  let parent = dept.parentTempId;
  while (parent !== null && byTemp.has(parent) && !seen.has(parent)) {
    seen.add(parent);
    depth++;
    parent = byTemp.get(parent)!.parentTempId;
  }
  return depth;
}

interface CardButtons {
  root: HTMLElement;
  /** The proposal the card shows: its confirmation under way outlives a redraw. */
  proposal: object;
  confirmLabel: string;
  waitingLabel: string;
  errorPrefix: string;
  onConfirm: () => Promise<StepResult>;
  onDiscard: () => void;
}

// A confirmation that is under way, by proposal: the agent view redraws its
// cards (language, layout, chat and back), and a redrawn card must stay
// waiting rather than offer a second provisioning of the same proposal.
const confirming = new WeakMap<object, Promise<StepResult>>();

function settleOnce(run: () => Promise<StepResult>): Promise<StepResult> {
  try {
    return run().catch((e: unknown) => ({ ok: false, error: typeof e === 'string' ? e : String(e) }));
  } catch (e) {
    return Promise.resolve({ ok: false, error: typeof e === 'string' ? e : String(e) });
  }
}

// The card each root shows now. A redraw keeps the root and its buttons,
// which are heard once and act for the card shown when they are pressed.
const shown = new WeakMap<HTMLElement, CardButtons>();

function wireCard(b: CardButtons): void {
  const confirm = b.root.querySelector<HTMLButtonElement>('.ob-btn-confirm')!;
  const retry = b.root.querySelector<HTMLButtonElement>('.ob-btn-retry')!;
  const error = b.root.querySelector<HTMLElement>('.ob-proposal-error')!;
  const wait = async (card: CardButtons, running: Promise<StepResult>) => {
    confirm.disabled = retry.disabled = true;
    error.hidden = true;
    confirm.textContent = card.waitingLabel;
    const r = await running;
    // The card shows another proposal by now: its buttons are not this one's.
    if (r.ok || shown.get(b.root)?.proposal !== card.proposal) return;
    confirm.disabled = retry.disabled = false;
    confirm.textContent = card.confirmLabel;
    error.textContent = card.errorPrefix + (r.error ?? '');
    error.hidden = false;
  };
  if (!shown.has(b.root)) {
    retry.addEventListener('click', () => shown.get(b.root)?.onDiscard());
    confirm.addEventListener('click', () => {
      const card = shown.get(b.root);
      if (!card || confirming.has(card.proposal)) return;
      const running = settleOnce(card.onConfirm);
      confirming.set(card.proposal, running);
      void running.then(() => confirming.delete(card.proposal));
      void wait(card, running);
    });
  }
  shown.set(b.root, b);
  const running = confirming.get(b.proposal);
  if (running) void wait(b, running);
}

function frame(cls: string, head: string, body: string, retryText: string, confirmText: string): string {
  const e = escapeProposalText;
  return (
    `<div class="${cls}">${head}${body}<div class="ob-proposal-error" hidden></div>` +
    `<div class="ob-proposal-actions"><button type="button" class="ob-btn-retry">${e(retryText)}</button>` +
    `<button type="button" class="ob-btn-confirm">${e(confirmText)}</button></div></div>`
  );
}

export interface OrgCardLabels {
  industryPrefix: string;
  departmentsTitle: string;
  agentCountLabel: (n: number) => string;
  confirmButton: string;
  confirmingLabel: string;
  retryButton: string;
  errorPrefix: string;
}

export function renderOrgProposalCard(
  container: HTMLElement,
  proposal: OrgProposal,
  labels: OrgCardLabels,
  onConfirm: () => Promise<StepResult>,
  onRetry: () => void,
): void {
  const e = escapeProposalText;
  const byTemp = new Map<string, OrgProposal['departments'][number]>();
  for (const d of proposal.departments) if (d.tempId) byTemp.set(d.tempId, d);
  const rows = proposal.departments.map(
    (d) =>
      `<div class="ob-dept" style="padding-left:${proposalDepth(d, byTemp) * INDENT_PX}px" data-temp-id="${e(d.tempId ?? '')}">` +
      `<div class="ob-dept-name">${e(d.name)}</div><div class="ob-dept-agents">${e(labels.agentCountLabel(d.agents.length))}</div></div>`,
  );
  patch(
    container,
    frame(
      'ob-proposal',
      `<div class="ob-proposal-industry">${e(labels.industryPrefix + proposal.industry)}</div><div class="ob-proposal-title">${e(labels.departmentsTitle)}</div>`,
      `<div class="ob-dept-tree">${rows.join('')}</div>`,
      labels.retryButton,
      labels.confirmButton,
    ),
  );
  wireCard({
    root: container.firstElementChild as HTMLElement,
    proposal,
    confirmLabel: labels.confirmButton,
    waitingLabel: labels.confirmingLabel,
    errorPrefix: labels.errorPrefix,
    onConfirm,
    onDiscard: onRetry,
  });
}

export interface EditCardLabels {
  title: string;
  opLabel: (op: OrgEdit['op']) => string;
  applyButton: string;
  applyingLabel: string;
  cancelButton: string;
  errorPrefix: string;
}

export function renderEditProposalCard(
  container: HTMLElement,
  proposal: EditProposal,
  labels: EditCardLabels,
  onApply: () => Promise<StepResult>,
  onCancel: () => void,
): void {
  const e = escapeProposalText;
  const rows = proposal.edits.map((x) => {
    const name = x.op === 'rename' && x.newName ? `${e(x.deptName)} → ${e(x.newName)}` : e(x.deptName);
    const cls = `ob-edit-row ob-edit-${x.op}${x.op === 'delete' ? ' delete' : ''}`;
    return `<div class="${cls}"><span class="ob-edit-op">${e(labels.opLabel(x.op))}</span><span class="ob-edit-name">${name}</span></div>`;
  });
  patch(
    container,
    frame(
      'ob-proposal ob-edit-proposal',
      `<div class="ob-proposal-title">${e(labels.title)}</div>`,
      `<div class="ob-edit-list">${rows.join('')}</div>`,
      labels.cancelButton,
      labels.applyButton,
    ),
  );
  wireCard({
    root: container.firstElementChild as HTMLElement,
    proposal,
    confirmLabel: labels.applyButton,
    waitingLabel: labels.applyingLabel,
    errorPrefix: labels.errorPrefix,
    onConfirm: onApply,
    onDiscard: onCancel,
  });
}

// The agent view's side of onboarding: one session per workspace, made when
// a manager opens agent mode, its conversation drawn into `agentmsgs` and its
// proposals into `agentproposal` / `agenteditproposal`, and the composer's
// messages handed to it. Chat mode closes the socket but keeps the session;
// a workspace switch, sign-out, the direct messages or the web tabs forget it.
//
//   ensureOnboardingSession();  sendAgentMessage(text);
//   closeOnboarding();  forgetOnboarding();  onboardingStreaming();

import { translate } from '../core/i18n';
import { patch } from '../core/patch';
import { escapeHtml } from '../core/text';
import { clearAttachments, collectAttachments } from '../conversations/attachments';
import { refreshAgentEmpty } from '../conversations/chatView';
import { mainSocketUrl } from '../shell/origins';
import { requestWorkerToken } from '../shell/socket';
import { activeWorkspace, isManager, page } from '../shell/state';
import { loadChartDepartments } from './departments';
import { applyOrgEdits, provisionOrg } from './deptApi';
import { OnboardingSession, type EditProposal, type OnboardingMessage, type OrgProposal, type StepResult } from './onboardingSession';
import { org } from './orgState';
import { renderEditProposalCard, renderOnboardingMessages, renderOrgProposalCard } from './proposalCards';

let session: OnboardingSession | null = null;

export function currentOnboardingSession(): OnboardingSession | null {
  return session;
}

export function onboardingStreaming(): boolean {
  return session?.isStreaming() ?? false;
}

const el = (id: string) => document.getElementById(id);

function drawMessages(messages: OnboardingMessage[], streaming: boolean): void {
  const box = el('agentmsgs');
  if (!box) return;
  if (page.viewMode === 'agent') {
    if (messages.length === 0 && !streaming) patch(box, '');
    else renderOnboardingMessages(box, messages, streaming);
    refreshAgentEmpty();
  } else if (messages.length === 0) {
    patch(box, `<div class="dept-chat-empty">${escapeHtml(translate('deptChatPlaceholder'))}</div>`);
  } else {
    renderOnboardingMessages(box, messages, streaming);
  }
}

// After the organisation changed the chart's data is stale; an open chart
// reloads at once.
function afterOrgChanged(r: StepResult): StepResult {
  if (r.ok) {
    org.chartLoaded = false;
    org.positions = {};
    if (page.viewMode === 'dept') void loadChartDepartments();
  }
  return r;
}

const noSession = async (): Promise<StepResult> => ({ ok: false, error: translate('deptLoadError') });

function hide(box: HTMLElement): void {
  box.hidden = true;
  patch(box, '');
}

function drawProposal(p: OrgProposal | null): void {
  const box = el('agentproposal');
  if (!box) return;
  if (!p) return hide(box);
  box.hidden = false;
  const s = session;
  renderOrgProposalCard(
    box,
    p,
    {
      industryPrefix: translate('obIndustryPrefix'),
      departmentsTitle: translate('obDepartmentsTitle'),
      agentCountLabel: (n) => translate('obAgentCount', { n: String(n) }),
      confirmButton: translate('deptProposalConfirm'),
      confirmingLabel: translate('obConfirming'),
      retryButton: translate('deptProposalClear'),
      errorPrefix: translate('obErrorPrefix'),
    },
    () => (s ? s.confirmProposal(p).then(afterOrgChanged) : noSession()),
    () => s?.clearProposal(),
  );
}

const OP_KEYS = { rename: 'obEditOpRename', move: 'obEditOpMove', delete: 'obEditOpDelete' } as const;

function drawEditProposal(p: EditProposal | null): void {
  const box = el('agenteditproposal');
  if (!box) return;
  if (!p) return hide(box);
  box.hidden = false;
  const s = session;
  renderEditProposalCard(
    box,
    p,
    {
      title: translate('obEditTitle'),
      opLabel: (op) => translate(OP_KEYS[op]),
      applyButton: translate('obEditApply'),
      applyingLabel: translate('obConfirming'),
      cancelButton: translate('obEditCancel'),
      errorPrefix: translate('obErrorPrefix'),
    },
    () => (s ? s.applyEdits(p.edits).then(afterOrgChanged) : noSession()),
    () => s?.clearEditProposal(),
  );
}

async function workerToken(orgId: string): Promise<string | null> {
  const t = await requestWorkerToken(page.jwt, orgId);
  return t.ok ? t.token : null;
}

export function ensureOnboardingSession(): void {
  if (!session || session.getWorkspaceId() !== page.orgId) {
    session?.close();
    const orgId = page.orgId;
    const s = new OnboardingSession(() => workerToken(orgId), orgId, mainSocketUrl);
    s.onChunk((m, streaming) => {
      if (session === s) drawMessages(m, streaming);
    });
    s.onProposal((p) => {
      if (session === s) drawProposal(p);
    });
    s.onEditProposal((p) => {
      if (session === s) drawEditProposal(p);
    });
    // The agent view has no step line: progress lines are not shown.
    s.onStep(() => {});
    s.setProvisionWorkspace((p) => provisionOrg(p));
    s.setApplyEdits((edits) => applyOrgEdits(edits));
    session = s;
  }
  if (!session.isConnected()) session.connect();
  drawMessages(session.getMessages(), session.isStreaming());
  drawProposal(session.getProposal());
  drawEditProposal(session.getEditProposal());
}

export function sendAgentMessage(text: string): boolean {
  const t = text.trim();
  if (!isManager(activeWorkspace()) || !el('inp') || !session || !t) return false;
  const c = collectAttachments();
  session.send(t, { images: c.images, attachments: c.attachments, echoImages: c.echo.images, echoDocs: c.echo.docs });
  clearAttachments();
  return true;
}

/** Chat mode: the socket closes, the conversation stays for agent mode. */
export function closeOnboarding(): void {
  session?.close();
}

/** A workspace switch, sign-out, the direct messages or the web tabs. */
export function forgetOnboarding(): void {
  session?.close();
  session = null;
}

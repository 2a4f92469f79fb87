// The onboarding conversation: a worker socket of its own (beside the main
// socket) on which a manager talks to the agent that proposes the
// workspace's departments. It streams the agent's replies, keeps up to five
// progress lines, and holds the latest organisation or edit proposal until
// the manager confirms or discards it.
//
//   const s = new OnboardingSession(getToken, orgId);
//   s.onChunk((messages, streaming) => ...);  s.setProvisionWorkspace(provisionOrg);
//   s.connect();  s.send('We are a bakery');  await s.confirmProposal(s.getProposal()!);
//   s.close();   // keeps the conversation; connect() continues it
//
// Each connection (connect() to close()) is a scope under the workspace the
// session was made for: its socket, keep-alive and retry timer stop when the
// session closes or the workspace ends, whichever comes first.

import { MutableDisposable, type IDisposable, type Scope } from '../core/lifecycle';
import type { EchoDoc, EchoImage } from '../conversations/chatRender';
import { workspaceScope } from '../shell/scopes';

export const ONBOARDING_DEPT = '__onboarding__';
export const RETRY_DELAYS_MS = [1000, 3000, 7000];
export const OB_PING_MS = 15_000;
export const STREAM_TIMEOUT_MS = 30_000;
const MAX_STEPS = 5;
const MAX_DEPTS = 12;
const MAX_AGENTS = 4;
const MAX_EDITS = 24;
const PING_TEXT = '{"type":"ping"}';

export interface OnboardingMessage {
  role: 'user' | 'assistant';
  text: string;
  images?: EchoImage[];
  docs?: EchoDoc[];
}
export interface ProposedDepartment {
  tempId: string | null;
  name: string;
  parentTempId: string | null;
  leadPrompt: string;
  agents: { name: string; prompt: string }[];
}
export interface OrgProposal {
  industry: string;
  departments: ProposedDepartment[];
}
export interface OrgEdit {
  op: 'rename' | 'move' | 'delete';
  deptId: string;
  deptName: string;
  newName?: string;
  newParentId?: string;
}
export interface EditProposal {
  edits: OrgEdit[];
}
export interface StepResult {
  ok: boolean;
  error?: string;
}
export interface SendOptions {
  images?: { data: string }[];
  attachments?: { key: string; name: string; mediaType: string; size: number }[];
  echoImages?: EchoImage[];
  echoDocs?: EchoDoc[];
}

type Obj = Record<string, unknown>;
const isObj = (x: unknown): x is Obj => typeof x === 'object' && x !== null && !Array.isArray(x);
const strOr = (x: unknown, d: string) => (typeof x === 'string' ? x : d);
const strOrNull = (x: unknown) => (typeof x === 'string' ? x : null);

export function parseOrgProposal(message: unknown): OrgProposal | null {
  const m = isObj(message) ? message : {};
  const source = m.proposal !== undefined && m.proposal !== null ? m.proposal : m;
  const s = isObj(source) ? source : {};
  if (!Array.isArray(s.departments)) return null;
  const departments = s.departments.slice(0, MAX_DEPTS).map((raw): ProposedDepartment => {
    const d = isObj(raw) ? raw : {};
    const agents = Array.isArray(d.agents)
      ? d.agents.slice(0, MAX_AGENTS).map((a) => {
          const o = isObj(a) ? a : {};
          return { name: strOr(o.name, ''), prompt: strOr(o.prompt, '') };
        })
      : [];
    return {
      tempId: strOrNull(d.tempId),
      name: strOr(d.name, ''),
      parentTempId: strOrNull(d.parentTempId),
      leadPrompt: strOr(d.leadPrompt, ''),
      agents,
    };
  });
  return { industry: strOr(s.industry, ''), departments };
}

const OPS = new Set(['rename', 'move', 'delete']);

export function parseEditProposal(message: unknown): EditProposal | null {
  const m = isObj(message) ? message : {};
  const list = m.edits !== undefined && m.edits !== null ? m.edits : isObj(m.proposal) ? m.proposal.edits : undefined;
  if (!Array.isArray(list)) return null;
  const edits: OrgEdit[] = [];
  for (const raw of list.slice(0, MAX_EDITS)) {
    const e = isObj(raw) ? raw : {};
    if (typeof e.op !== 'string' || !OPS.has(e.op) || typeof e.deptId !== 'string' || !e.deptId) continue;
    const edit: OrgEdit = { op: e.op as OrgEdit['op'], deptId: e.deptId, deptName: strOr(e.deptName, '') };
    if (typeof e.newName === 'string') edit.newName = e.newName;
    if (typeof e.newParentId === 'string') edit.newParentId = e.newParentId;
    edits.push(edit);
  }
  return edits.length ? { edits } : null;
}

function randomBase36(n: number): string {
  const bytes = new Uint8Array(n);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => (b % 36).toString(36)).join('');
}

export class OnboardingSession {
  private ws: WebSocket | null = null;
  private socketHold: IDisposable | null = null;
  // The connection's owner; none (or an ended one) while closed.
  private link: Scope | null = null;
  private retryTimer: IDisposable | null = null;
  private retryCount = 0;
  private convoId = '';
  private activeStream: { id: string; index: number } | null = null;
  private outbound: { text: string; images?: SendOptions['images']; attachments?: SendOptions['attachments'] }[] = [];
  private readonly streamTimeout = new MutableDisposable();
  private readonly ping = new MutableDisposable();
  private messages: OnboardingMessage[] = [];
  private steps: string[] = [];
  private streaming = false;
  private proposal: OrgProposal | null = null;
  private editProposal: EditProposal | null = null;
  private connected = false;
  // A token is being fetched for a new socket: a second connect waits for it.
  private opening = false;
  private cb = {
    onChunk: (_m: OnboardingMessage[], _s: boolean) => {},
    onProposal: (_p: OrgProposal | null) => {},
    onEditProposal: (_p: EditProposal | null) => {},
    onStep: (_s: string[]) => {},
  };
  private provisionWorkspaceFn: ((p: OrgProposal) => Promise<StepResult>) | null = null;
  private applyEditsFn: ((e: OrgEdit[]) => Promise<StepResult>) | null = null;

  constructor(
    private readonly getToken: () => Promise<string | null>,
    private readonly workspaceId: string,
    private readonly socketUrl: (token: string) => string,
    private readonly owner: Scope = workspaceScope(),
  ) {}

  private get closed(): boolean {
    return !this.link || this.link.disposed;
  }

  onChunk(fn: (messages: OnboardingMessage[], streaming: boolean) => void): void {
    this.cb.onChunk = fn;
  }
  onProposal(fn: (p: OrgProposal | null) => void): void {
    this.cb.onProposal = fn;
  }
  onEditProposal(fn: (p: EditProposal | null) => void): void {
    this.cb.onEditProposal = fn;
  }
  onStep(fn: (steps: string[]) => void): void {
    this.cb.onStep = fn;
  }
  setProvisionWorkspace(fn: (p: OrgProposal) => Promise<StepResult>): void {
    this.provisionWorkspaceFn = fn;
  }
  setApplyEdits(fn: (e: OrgEdit[]) => Promise<StepResult>): void {
    this.applyEditsFn = fn;
  }

  getMessages(): OnboardingMessage[] {
    return this.messages.map((m) => ({ ...m }));
  }
  getSteps(): string[] {
    return [...this.steps];
  }
  getProposal(): OrgProposal | null {
    return this.proposal;
  }
  getEditProposal(): EditProposal | null {
    return this.editProposal;
  }
  isStreaming(): boolean {
    return this.streaming;
  }
  isConnected(): boolean {
    return this.connected && !this.closed;
  }
  getWorkspaceId(): string {
    return this.workspaceId;
  }
  getConversationId(): string {
    return this.convoId;
  }

  private reportChunk(): void {
    this.cb.onChunk(this.getMessages(), this.streaming);
  }

  private socketLive(): boolean {
    if (this.opening) return true;
    return !!this.ws && (this.ws.readyState === WebSocket.OPEN || this.ws.readyState === WebSocket.CONNECTING);
  }

  connect(): void {
    if (this.closed) this.link = this.owner.child();
    if (this.socketLive() || this.retryTimer !== null) return;
    this.retryCount = 0;
    if (!this.convoId) this.convoId = 'ob-' + randomBase36(8);
    void this.doConnect();
  }

  private sendChatFrame(m: { text: string; images?: SendOptions['images']; attachments?: SendOptions['attachments'] }): void {
    const frame: Obj = { type: 'chat', deptId: ONBOARDING_DEPT, text: m.text, conversationId: this.convoId };
    if (m.images) frame.images = m.images;
    if (m.attachments) frame.attachments = m.attachments;
    this.ws!.send(JSON.stringify(frame));
  }

  private async doConnect(): Promise<void> {
    if (this.closed || this.socketLive()) return;
    this.ping.clear();
    let ws: WebSocket;
    this.opening = true;
    try {
      const token = await this.getToken();
      if (this.closed) return;
      if (!token) throw new Error('no worker token');
      ws = new WebSocket(this.socketUrl(token));
    } catch {
      this.scheduleRetry();
      return;
    } finally {
      this.opening = false;
    }
    const link = this.link!;
    this.ws = ws;
    this.socketHold = link.socket(ws);
    ws.onopen = () => {
      if (this.closed) return;
      this.retryCount = 0;
      this.connected = true;
      this.ping.clear();
      this.ping.value = link.interval(() => {
        if (this.ws?.readyState !== WebSocket.OPEN) return;
        try {
          this.ws.send(PING_TEXT);
        } catch {
          /* the close event follows */
        }
      }, OB_PING_MS);
      const queued = this.outbound;
      this.outbound = [];
      for (const m of queued) this.sendChatFrame(m);
    };
    ws.onmessage = (ev: MessageEvent) => this.handleMessage(ev.data);
    ws.onclose = () => {
      this.ping.clear();
      if (this.closed) return;
      // Closed on its own: the connection's scope no longer holds it.
      this.socketHold?.dispose();
      this.socketHold = null;
      this.connected = false;
      this.scheduleRetry();
    };
    ws.onerror = () => {
      try {
        ws.close();
      } catch {
        /* closing already */
      }
    };
  }

  private scheduleRetry(): void {
    if (this.closed || this.retryCount >= RETRY_DELAYS_MS.length) return;
    const delay = RETRY_DELAYS_MS[this.retryCount++];
    this.retryTimer = this.link!.timeout(() => {
      this.retryTimer = null;
      void this.doConnect();
    }, delay);
  }

  close(): void {
    // The socket goes without its handlers, with the keep-alive and the retry.
    this.link?.dispose();
    this.link = null;
    this.retryTimer = null;
    this.socketHold = null;
    this.ws = null;
    this.ping.clear();
    this.streamTimeout.clear();
    this.connected = false;
  }

  send(text: string, options: SendOptions = {}): void {
    const t = text.trim();
    if (!t) return;
    const list = <T>(x: T[] | undefined) => (Array.isArray(x) && x.length ? x : undefined);
    const images = list(options.images);
    const attachments = list(options.attachments);
    const echoImages = list(options.echoImages);
    const echoDocs = list(options.echoDocs);
    const msg: OnboardingMessage = { role: 'user', text: t };
    if (echoImages) msg.images = echoImages;
    if (echoDocs) msg.docs = echoDocs;
    this.messages.push(msg);
    this.steps = [];
    this.reportChunk();
    this.cb.onStep(this.getSteps());
    if (this.ws?.readyState === WebSocket.OPEN) {
      this.sendChatFrame({ text: t, images, attachments });
      return;
    }
    this.outbound.push({ text: t, images, attachments });
    if (!this.closed && (!this.ws || this.ws.readyState === WebSocket.CLOSED)) this.connect();
  }

  resync(): void {
    if (this.ws?.readyState === WebSocket.OPEN) this.ws.send(JSON.stringify({ type: 'resync' }));
  }

  private clearStreamTimeout(): void {
    this.streamTimeout.clear();
  }

  private resetStreamTimeout(): void {
    this.streamTimeout.value = (this.link ?? this.owner).timeout(() => {
      this.streaming = false;
      this.activeStream = null;
      this.reportChunk();
    }, STREAM_TIMEOUT_MS);
  }

  handleMessage(data: unknown): void {
    let m: Obj;
    try {
      const parsed: unknown = JSON.parse(String(data));
      if (!isObj(parsed)) return;
      m = parsed;
    } catch {
      return;
    }
    if (m.type === 'ping' || m.type === 'pong') return;
    if (typeof m.conversationId !== 'string' || m.conversationId !== this.convoId) return;
    switch (m.type) {
      case 'chat_chunk': {
        const streamId = strOr(m.streamId, '');
        const delta = strOr(m.delta, '');
        if (m.done === true) {
          this.clearStreamTimeout();
          if (this.activeStream?.id === streamId) this.activeStream = null;
          this.streaming = false;
          this.reportChunk();
          return;
        }
        if (!delta) return;
        this.streaming = true;
        const target = this.activeStream && this.activeStream.id === streamId ? this.messages[this.activeStream.index] : null;
        if (target && target.role === 'assistant') {
          target.text += delta;
        } else {
          this.messages.push({ role: 'assistant', text: delta });
          this.activeStream = { id: streamId, index: this.messages.length - 1 };
        }
        this.resetStreamTimeout();
        this.reportChunk();
        return;
      }
      case 'onboarding_proposal': {
        this.clearStreamTimeout();
        const p = parseOrgProposal(m);
        if (p) {
          this.proposal = p;
          this.cb.onProposal(p);
        }
        this.streaming = false;
        this.reportChunk();
        return;
      }
      case 'onboarding_edit_proposal': {
        this.clearStreamTimeout();
        const p = parseEditProposal(m);
        if (p) {
          this.editProposal = p;
          this.cb.onEditProposal(p);
        }
        this.streaming = false;
        this.reportChunk();
        return;
      }
      case 'agent_step': {
        const line = [m.text, m.label, m.step, m.status].find((v) => v !== undefined && v !== null);
        if (typeof line !== 'string' || !line.trim()) return;
        this.steps = [...this.steps.slice(-(MAX_STEPS - 1)), line.trim()];
        this.cb.onStep(this.getSteps());
        return;
      }
    }
  }

  // A confirmed step clears its proposal and has the agent catch up.
  private async runStep<T>(step: ((x: T) => Promise<StepResult>) | null, arg: T, missing: string, clear: () => void): Promise<StepResult> {
    if (!step) return { ok: false, error: missing };
    const r = await step(arg);
    if (r.ok) {
      clear();
      this.resync();
    }
    return r;
  }

  confirmProposal(proposal: OrgProposal): Promise<StepResult> {
    return this.runStep(this.provisionWorkspaceFn, proposal, 'provisionWorkspace not wired', () => this.clearProposal());
  }

  applyEdits(edits: OrgEdit[]): Promise<StepResult> {
    return this.runStep(this.applyEditsFn, edits, 'applyEdits not wired', () => this.clearEditProposal());
  }

  clearProposal(): void {
    this.proposal = null;
    this.cb.onProposal(null);
  }

  clearEditProposal(): void {
    this.editProposal = null;
    this.cb.onEditProposal(null);
  }
}

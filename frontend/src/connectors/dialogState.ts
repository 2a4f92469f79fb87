// The activation dialog's state and the pure rules it runs on: the launcher
// state of a device list, the default device, the roles of field names, the
// connection reference, the engine and the sealed payload. The dialog
// (activation.ts) and its set-up chat (setupChat.ts) share one DialogState.

import type { IDisposable } from '../core/lifecycle';
import { escapeHtml } from '../core/text';
import type { ConnectorCatalogEntry, ConnectorField } from './connectorApi';
import type { OfferFields, P256Jwk } from './sealing';
import type { ActivationStatusTexts, ActivationTexts } from './texts';

export interface ActivationOptions {
  orgId: string;
  getLocale: () => string;
  onActivated: () => void;
  onDelegate?: () => void;
  activationRequestId?: string;
  onDelegationDone?: () => void;
}

export interface LauncherDevice {
  deviceId: string;
  online: boolean;
  minVersionOk?: boolean;
  minVersion?: string;
  lastSeenAt?: unknown;
}

export type DialogStep = 'gate' | 'form' | 'session' | 'oob' | 'sealing' | 'delivering' | 'introspect' | 'choose' | 'result';

export interface PendingOffer {
  requestId: string;
  kemJwk: P256Jwk | Record<string, unknown>;
  bindingJwk: P256Jwk | Record<string, unknown>;
  sigB64Url: string;
  offerFields: OfferFields;
  connectionRef: string;
  engine: string;
  finalize: boolean;
}

export interface ChatTurn {
  role: 'agent' | 'user';
  text: string;
  actions?: { type: string; url?: string }[];
  atts?: { name: string }[];
}

export interface ChatAttachmentDraft {
  id: string;
  name: string;
  mediaType: string;
  size: number;
  status: 'uploading' | 'ready' | 'error';
  key?: string;
}

export interface ChatState {
  messages: ChatTurn[];
  waiting: boolean;
  inputText: string;
  /** The chat input is the masked one, and `inputText` was typed into it. */
  masked: boolean;
  attachments: ChatAttachmentDraft[];
  attachmentCounter: number;
  lastAsked: string;
  valuesExpanded: boolean;
  /** Values the user edited in the values row: they stay in it while empty,
   *  so a redraw never takes away a field being typed anew. */
  editedValues: Set<string>;
  reveal: { index: number; shown: number } | null;
  searchShown: number;
  progressText: string | null;
  focusInput: boolean;
  waitPhrase: number;
  waitShown: number;
  // Numbers the agent requests: only the latest one may end `waiting`.
  requestSeq: number;
}

export interface DialogState {
  entry: ConnectorCatalogEntry;
  opts: ActivationOptions;
  texts: ActivationTexts;
  status: ActivationStatusTexts;
  locale: string;
  state: DialogStep;
  devices: LauncherDevice[] | null;
  deviceId: string;
  values: Record<string, string>;
  autoFilled: Set<string>;
  busy: boolean;
  message: string | null;
  messageOk: boolean;
  oobScreen: { mode: 'first-use' | 'mismatch'; safetyNumber: string } | null;
  oobChecked: boolean;
  discovery: { busy: boolean; evidence: string[]; found: number } | null;
  choices: { databases: string[]; companyCodes: { code: string; name?: string }[] } | null;
  chosen: { db: string; com: string };
  pendingOffer: PendingOffer | null;
  /** The launcher's recheck while it is offline; a timer of the open dialog. */
  recheckTimer: IDisposable | null;
  // Bumped whenever the user abandons a step: late answers of older steps see
  // a different number and change nothing.
  attempt: number;
  closed: boolean;
  chat: ChatState;
  render: () => void;
  startActivation: (finalize: boolean) => Promise<void>;
}

export function newChatState(): ChatState {
  return {
    messages: [],
    waiting: false,
    inputText: '',
    masked: false,
    attachments: [],
    attachmentCounter: 0,
    lastAsked: '',
    valuesExpanded: false,
    editedValues: new Set(),
    reveal: null,
    searchShown: 0,
    progressText: null,
    focusInput: false,
    waitPhrase: 0,
    waitShown: 0,
    requestSeq: 0,
  };
}

export type LauncherState = 'loading' | 'none' | 'ready' | 'outdated' | 'offline';

export function launcherState(devices: LauncherDevice[] | null): LauncherState {
  if (devices === null) return 'loading';
  if (!devices.length) return 'none';
  const online = devices.filter((d) => d.online);
  if (!online.length) return 'offline';
  return online.some((d) => d.minVersionOk !== false) ? 'ready' : 'outdated';
}

export function parseDevices(body: Record<string, unknown>): LauncherDevice[] {
  if (!Array.isArray(body.devices)) return [];
  const out: LauncherDevice[] = [];
  for (const d of body.devices) {
    if (typeof d !== 'object' || d === null) continue;
    const r = d as Record<string, unknown>;
    const dev: LauncherDevice = { deviceId: String(r.deviceId ?? ''), online: r.online === true };
    if (typeof r.minVersionOk === 'boolean') dev.minVersionOk = r.minVersionOk;
    if (typeof r.minVersion === 'string') dev.minVersion = r.minVersion;
    if ('lastSeenAt' in r) dev.lastSeenAt = r.lastSeenAt;
    out.push(dev);
  }
  return out;
}

export function lastSeenMillis(v: unknown): number {
  if (typeof v === 'number' && Number.isFinite(v)) return v < 1_000_000_000_000 ? v * 1000 : v;
  if (typeof v === 'string') {
    const t = Date.parse(v);
    return Number.isNaN(t) ? 0 : t;
  }
  return 0;
}

export function pickDefaultDevice(devices: LauncherDevice[]): string {
  let best: LauncherDevice | null = null;
  let bestScore = -1;
  let bestSeen = -1;
  for (const d of devices) {
    const score = d.online ? (d.minVersionOk !== false ? 2 : 1) : 0;
    const seen = lastSeenMillis(d.lastSeenAt);
    if (score > bestScore || (score === bestScore && seen > bestSeen)) {
      best = d;
      bestScore = score;
      bestSeen = seen;
    }
  }
  return best ? best.deviceId : '';
}

export type FieldRole = 'host' | 'port' | 'database' | 'company' | 'alias' | 'user' | 'plain';

const ROLE_NAMES: [FieldRole, string[]][] = [
  ['host', ['host', 'server', 'server_addr', 'server_address', 'address', 'db_host']],
  ['port', ['port', 'db_port']],
  ['database', ['database', 'db', 'db_name', 'dbname']],
  ['company', ['com_code', 'comcode', 'company', 'company_code', 'companycode']],
  ['alias', ['alias', 'conn_name', 'connname', 'connection_name', 'connectionname', 'label']],
  ['user', ['user', 'user_id', 'userid', 'user_name', 'username', 'login', 'account', 'id']],
];

export function fieldRole(name: string): FieldRole {
  const n = name.toLowerCase();
  for (const [role, names] of ROLE_NAMES) if (names.includes(n)) return role;
  return 'plain';
}

/** Alias, database and company-code fields are never asked nor required. */
export function isExemptField(f: ConnectorField): boolean {
  const r = fieldRole(f.name);
  return r === 'alias' || r === 'database' || r === 'company';
}

export const blank = (v: string | undefined) => !v || !v.trim();

export function engineOf(entry: ConnectorCatalogEntry): string {
  return entry.engine || entry.adapterKey || 'cloudapi';
}

const clean = (s: string) => s.replace(/[^A-Za-z0-9_-]/g, '');

export function connectionRefFor(entryKey: string, alias: string | undefined, nowMs: number): string {
  const key = clean(entryKey).slice(0, 22) || 'conn';
  const a = clean((alias ?? '').trim()).slice(0, 40);
  return (key + '_' + (a || nowMs.toString(36))).slice(0, 64);
}

export function sealedPayload(d: Pick<DialogState, 'opts' | 'entry' | 'values'>, connectionRef: string, engine: string): string {
  const p: Record<string, unknown> = {
    orgId: d.opts.orgId,
    connectorKey: d.entry.key,
    connectionRef,
    engine,
    fields: { ...d.values },
  };
  if (d.entry.discover !== undefined) p.discover = d.entry.discover;
  if (d.entry.guard !== undefined) p.guard = d.entry.guard;
  return JSON.stringify(p);
}

export function forgetSecrets(d: DialogState): void {
  d.pendingOffer = null;
  for (const f of d.entry.fields ?? []) if (f.secret) delete d.values[f.name];
}

export const hasRoleField = (entry: ConnectorCatalogEntry, role: FieldRole) => (entry.fields ?? []).some((f) => fieldRole(f.name) === role);

/** The dialog's message line, empty when there is no message. */
export function messageLine(d: DialogState): string {
  if (!d.message) return '<div class="connact-msg"></div>';
  return `<div class="connact-msg ${d.messageOk ? 'ok' : 'err'}">${escapeHtml(d.message)}</div>`;
}

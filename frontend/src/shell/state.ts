// The page's session data: one instance for the page's lifetime (timers,
// sockets and listeners are owned by the scopes of scopes.ts, not here). Views read
// it through getters (never copies of the token or workspace id), so sign-in,
// sign-out and a workspace switch need no re-wiring.
//
//   import { page, activeWorkspace, isManager } from './state';
//   if (isManager(activeWorkspace())) ...

import { translate } from '../core/i18n';
import { StorageKey, readStorage, writeStorage } from '../core/storage';

export const PRODUCT_NAME = 'ORNAVE';
// The package's version, put in by the build (vite.config.ts).
export const DEFAULT_APP_VERSION: string = __APP_VERSION__;

export type ViewMode = 'chat' | 'agent' | 'dept';

export interface WorkspaceRecord {
  id: string;
  name: string;
  role: string;
  department?: string;
  plan?: string;
  planStatus?: string;
  agentStatus?: string;
  locale?: string;
}

export interface ConversationSummary {
  id: string;
  title: string;
}

export interface PageState {
  orgId: string;
  jwt: string;
  wsName: string;
  user: { name: string; email: string };
  workspaces: WorkspaceRecord[];
  myUid: string | null;
  currentConvoId: string;
  requestedConvoId: string;
  awaitingUntil: number;
  conversations: ConversationSummary[];
  conversationsLoaded: boolean;
  cachedHistoryText: string | null;
  viewMode: ViewMode;
  launcherOnline: boolean;
  launcherVersion: string;
  dmUnreadCount: number;
  appVersion: string;
  collapsedSections: Set<string>;
}

/** `tw_sb_collapsed` as a JSON array of section names; the sidebar toggle's
 *  "1"/"0" and anything unparsable give no collapsed section. */
export function readCollapsedSections(): Set<string> {
  try {
    const v: unknown = JSON.parse(readStorage(StorageKey.sidebarCollapsed) ?? '[]');
    return Array.isArray(v) ? new Set(v.map((x) => String(x))) : new Set();
  } catch {
    return new Set();
  }
}

export function initialPageState(): PageState {
  return {
    orgId: '',
    jwt: '',
    wsName: PRODUCT_NAME,
    user: { name: '', email: '' },
    workspaces: [],
    myUid: null,
    currentConvoId: '',
    requestedConvoId: '',
    awaitingUntil: 0,
    conversations: [],
    conversationsLoaded: false,
    cachedHistoryText: null,
    viewMode: 'chat',
    launcherOnline: false,
    launcherVersion: '',
    dmUnreadCount: 0,
    appVersion: DEFAULT_APP_VERSION,
    // The stored set outlives a sign-out (the key is kept), so a fresh state
    // starts from it rather than from none.
    collapsedSections: readCollapsedSections(),
  };
}

export const page: PageState = initialPageState();

/** Puts every field back to its initial value, in place (holders of `page`
 *  keep seeing the live object). The app version survives: it is the host's. */
export function resetPageState(): void {
  const appVersion = page.appVersion;
  Object.assign(page, initialPageState(), { appVersion });
}

export function activeWorkspace(): WorkspaceRecord | undefined {
  return page.workspaces.find((w) => w.id === page.orgId);
}

export function isManager(record: WorkspaceRecord | undefined | null): boolean {
  return !!record && (record.role === 'owner' || record.role === 'admin');
}

export function roleLabel(record: WorkspaceRecord): string {
  if (record.role === 'owner') return translate('roleOwner');
  if (record.role === 'admin') return translate('roleAdmin');
  if (record.department) return record.department;
  return translate('roleUnassigned');
}

const KOREAN_SUFFIX = /\s*의\s*(회사|워크스페이스|팀|조직)\s*$/;

export function workspaceDisplayName(name: string): string {
  const stripped = name.replace(KOREAN_SUFFIX, '').trim();
  return stripped || name;
}

export function readSettingFlag(name: string, dflt: boolean): boolean {
  const v = readStorage('tw_set_' + name);
  return v === null ? dflt : v === '1';
}

export function writeSettingFlag(name: string, on: boolean): void {
  writeStorage('tw_set_' + name, on ? '1' : '0');
}

export function readFontScale(): number {
  const n = Number(readStorage(StorageKey.fontScale));
  return readStorage(StorageKey.fontScale) === null || !n || Number.isNaN(n) ? 1 : n;
}

export function storeOrgSettings(settings: unknown): void {
  if (typeof settings !== 'object' || settings === null) return;
  const s = settings as Record<string, unknown>;
  for (const name of ['autonomous', 'autoApprove']) {
    if (typeof s[name] === 'boolean') writeSettingFlag(name, s[name] as boolean);
  }
}

/** A `get_account` workspace list, keeping records with a string id. */
export function normaliseWorkspaces(list: unknown): WorkspaceRecord[] {
  if (!Array.isArray(list)) return [];
  const out: WorkspaceRecord[] = [];
  for (const w of list) {
    if (typeof w !== 'object' || w === null) continue;
    const r = w as Record<string, unknown>;
    if (typeof r.id !== 'string' || !r.id) continue;
    const rec: WorkspaceRecord = { id: r.id, name: typeof r.name === 'string' ? r.name : '', role: String(r.role ?? '') };
    for (const k of ['department', 'plan', 'planStatus', 'agentStatus', 'locale'] as const) {
      if (typeof r[k] === 'string') rec[k] = r[k] as string;
    }
    out.push(rec);
  }
  return out;
}

// The page's session life: start-up with a resumed session and the last
// screen shown at once, a fresh sign-in, a workspace switch and sign-out,
// and what each of them clears and keeps.
//
//   await startApp();                 // once, last of all at load
//   await startSession(loginResult);  // from a sign-in screen; throws the text to show
//   await switchWorkspace(id);  await signOut();

import { invokeCommand } from '../core/bridge';
import { serviceCommand, timedFetch } from '../core/serviceAccess';
import { hostAppVersion } from '../core/host';
import { adoptWorkspaceLocale, getLanguage, relabelWorkspaceTexts, translate } from '../core/i18n';
import { clearSession, restoreSession, saveSession } from '../core/sessionStore';
import { StorageKey, readStorage, removeStorage, writeStorage } from '../core/storage';
import { cacheClearAll, cacheGet, cachePut } from '../core/swrCache';
import { loadCachedConversations, renderMainLayout, renderSidebarAccount } from './layout';
import { chatEvents, layoutEvents, requestLogin, sessionEvents, signInEvents } from './events';
import { serviceOrigin } from './origins';
import { endSessionScope, endWorkspaceScope, onWorkspaceEnd, pageScope, workspaceScope } from './scopes';
import { connectMainSocket, detachMainSocket, requestWorkerToken } from './socket';
import { PRODUCT_NAME, activeWorkspace, normaliseWorkspaces, page, resetPageState, storeOrgSettings, workspaceDisplayName } from './state';

export interface LoginResult {
  jwt?: string;
  orgId?: string;
  name?: string;
  email?: string;
  wsName?: string;
}

interface AccountProfile {
  email?: unknown;
  name?: unknown;
  wsName?: unknown;
  activeWorkspaceId?: unknown;
  workspaces?: unknown;
  settings?: unknown;
}

// The native side answers an error body of /api/me (a refused or expired
// token, a server fault) with a profile of empty fields, not a failure; such
// a profile says nothing about the user, so it counts as no answer.
async function readAccount(jwt: string): Promise<AccountProfile | null> {
  try {
    const a = await serviceCommand<unknown>('get_account', { jwt });
    if (typeof a !== 'object' || a === null) return null;
    const p = a as AccountProfile;
    const hasUser = str(p.email) !== '' || str(p.name) !== '' || (Array.isArray(p.workspaces) && p.workspaces.length > 0);
    return hasUser ? p : null;
  } catch {
    return null;
  }
}

const str = (x: unknown) => (typeof x === 'string' ? x : '');

// The HTTP client's texts for a request that got no usable answer from the
// service (see src/lib/net/http.h), and the bridge's own refusal outside the
// host. Anything else is the service's answer about the token.
const TRANSPORT_PREFIXES = [
  'error sending request',
  'error following redirect',
  'builder error',
  'error decoding response body',
  'not running inside',
];

export function isTransportFailure(error: string): boolean {
  return TRANSPORT_PREFIXES.some((p) => error.startsWith(p));
}

export function openExternalQuiet(url: string): void {
  invokeCommand('open_external', { url }).catch(() => {});
}

export async function browserHandoffUrl(workspaceId: string, next: string): Promise<string> {
  let ott: unknown;
  try {
    ott = await timedFetch(
      serviceOrigin() + '/api/auth/ott',
      {
        method: 'POST',
        headers: { Authorization: 'Bearer ' + page.jwt, 'Content-Type': 'application/json' },
        body: JSON.stringify({ orgId: workspaceId }),
      },
      async (res) => {
        if (res.status < 200 || res.status > 299) throw new Error('ott_unavailable');
        return ((await res.json()) as Record<string, unknown> | null)?.ott;
      },
    );
  } catch {
    throw new Error('ott_unavailable');
  }
  if (typeof ott !== 'string' || !ott) throw new Error('ott_unavailable');
  const q = new URLSearchParams({ ott, ws: workspaceId, next, locale: getLanguage() });
  return serviceOrigin() + '/api/auth/handoff?' + q.toString();
}

export async function openWebHandoff(workspaceId: string, next: string): Promise<void> {
  try {
    openExternalQuiet(await browserHandoffUrl(workspaceId, next));
  } catch {
    window.alert(translate('embedFailed'));
  }
}

function requestNotificationPermission(): void {
  try {
    if (typeof Notification !== 'undefined' && Notification.permission === 'default') {
      void Promise.resolve(Notification.requestPermission()).catch(() => {});
    }
  } catch {
    /* no notifications in this web view */
  }
}

function writeIdentity(): void {
  writeStorage(StorageKey.email, page.user.email);
  writeStorage(StorageKey.name, page.user.name);
  writeStorage(StorageKey.ws, page.wsName);
}

function afterAccountRefresh(): void {
  adoptWorkspaceLocale(true);
  renderSidebarAccount();
  layoutEvents.renderWorkspaceSwitcher.fire();
  relabelWorkspaceTexts(page.wsName);
  chatEvents.listChanged.fire();
}

export async function startApp(): Promise<void> {
  sessionEvents.appStart.fire();
  requestNotificationPermission();
  page.appVersion = (await hostAppVersion()) ?? page.appVersion;
  let token: string | null;
  try {
    token = await restoreSession();
  } catch {
    requestLogin(translate('errConnectFailed'));
    return;
  }
  const storedOrg = readStorage(StorageKey.org);
  if (token && storedOrg) {
    page.orgId = storedOrg;
    page.jwt = token;
    page.user = { name: readStorage(StorageKey.name) ?? '', email: readStorage(StorageKey.email) ?? '' };
    page.wsName = readStorage(StorageKey.ws) || PRODUCT_NAME;
    page.workspaces = normaliseWorkspaces(cacheGet('acct', 'workspaces'));
    adoptWorkspaceLocale(false);
    renderMainLayout();

    const worker = await requestWorkerToken(token, storedOrg);
    if (!worker.ok) {
      if (isTransportFailure(worker.error)) {
        // Offline or unreachable: nothing says the session is void, so keep
        // it (and the cache) for the next start.
        workspaceScope().dispose();
        resetPageState();
        requestLogin(translate('errConnectFailed'));
        return;
      }
      await clearSession();
      cacheClearAll();
      workspaceScope().dispose();
      resetPageState();
      requestLogin();
      return;
    }

    const account = await readAccount(token);
    if (account) {
      page.user = { name: str(account.name), email: str(account.email) };
      page.workspaces = normaliseWorkspaces(account.workspaces);
      cachePut('acct', 'workspaces', page.workspaces);
      if (page.workspaces.length > 0 && !page.workspaces.some((w) => w.id === page.orgId)) {
        // What the stored workspace started (the cached screen's loads) is
        // not this workspace's.
        workspaceScope().dispose();
        page.orgId = str(account.activeWorkspaceId) || page.workspaces[0].id;
        writeStorage(StorageKey.org, page.orgId);
        page.conversations = [];
        page.conversationsLoaded = false;
        loadCachedConversations();
      }
      // The account's wsName is its server-side active workspace, which need
      // not be the one this window was switched to.
      const current = activeWorkspace();
      page.wsName = current ? workspaceDisplayName(current.name) : str(account.wsName) || PRODUCT_NAME;
      writeIdentity();
      storeOrgSettings(account.settings);
    }
    afterAccountRefresh();
    chatEvents.refreshChatEmpty.fire();
    connectMainSocket(worker.token, true);
    return;
  }
  requestLogin();
}

export async function startSession(result: LoginResult): Promise<void> {
  const jwt = str(result?.jwt);
  const orgId = str(result?.orgId);
  if (!jwt) throw new Error(translate('errNoSessionToken'));
  if (!orgId) {
    signInEvents.message.fire(translate('errNoWorkspace'));
    throw new Error(translate('errNoWorkspace'));
  }
  const storedEmail = readStorage(StorageKey.email) ?? '';
  const email = str(result.email);
  if (storedEmail && email && storedEmail.toLowerCase() !== email.toLowerCase()) cacheClearAll();
  page.orgId = orgId;
  page.jwt = jwt;
  page.wsName = str(result.wsName) || PRODUCT_NAME;
  page.user = { name: str(result.name), email };
  writeStorage(StorageKey.org, orgId);
  await saveSession(jwt);
  writeIdentity();
  const account = await readAccount(jwt);
  if (account) {
    page.workspaces = normaliseWorkspaces(account.workspaces);
    cachePut('acct', 'workspaces', page.workspaces);
    storeOrgSettings(account.settings);
  } else {
    page.workspaces = [];
  }
  adoptWorkspaceLocale(false);
  const worker = await requestWorkerToken(jwt, orgId);
  if (!worker.ok) throw worker.error;
  connectMainSocket(worker.token, false);
}

/** The state of one workspace that a switch forgets. */
function resetWorkspaceState(): void {
  page.currentConvoId = '';
  page.requestedConvoId = '';
  page.conversations = [];
  page.conversationsLoaded = false;
  page.awaitingUntil = 0;
  page.cachedHistoryText = null;
  page.viewMode = 'chat';
  page.launcherOnline = false;
  page.launcherVersion = '';
  page.dmUnreadCount = 0;
}
pageScope.add(onWorkspaceEnd(resetWorkspaceState));

export async function switchWorkspace(id: string): Promise<void> {
  sessionEvents.closeAccountPanel.fire();
  if (id === page.orgId || !page.jwt) return;
  page.orgId = id;
  const rec = page.workspaces.find((w) => w.id === id);
  page.wsName = rec ? workspaceDisplayName(rec.name) : PRODUCT_NAME;
  writeStorage(StorageKey.org, id);
  writeStorage(StorageKey.ws, page.wsName);
  adoptWorkspaceLocale(false);
  // The old workspace's socket, timers and views stop here; a later switch
  // or a sign-out ends this workspace in turn, and its token then counts
  // for nothing.
  const workspace = endWorkspaceScope();
  const worker = await requestWorkerToken(page.jwt, id);
  if (workspace.signal.aborted) return;
  if (worker.ok) connectMainSocket(worker.token, false);
  else requestLogin(translate('errSwitchWs') + ' (' + worker.error + ')');
}

export async function signOut(): Promise<void> {
  // At once, not after the awaits below: a switch waiting for its token
  // must find its workspace ended.
  workspaceScope().dispose();
  sessionEvents.closeAccountPanel.fire();
  sessionEvents.closeOpenViews.fire();
  detachMainSocket();
  for (const k of [StorageKey.org, StorageKey.ws, StorageKey.name, StorageKey.email]) removeStorage(k);
  await clearSession();
  cacheClearAll();
  endSessionScope();
  resetPageState();
  requestLogin();
}

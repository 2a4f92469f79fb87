// The connector screens' way to the native connector and grant commands: each
// wrapper adds the session token and the active workspace (read through
// getters at call time), and turns a rejected command into a value, so no
// screen catches errors of its own.
//
//   configureConnectorApi({ getJwt: () => page.jwt, getOrgId: () => page.orgId });
//   const list = await getConnectorCatalog();        // null when it failed
//   const r = await openCredentialSession('mssql', 'dev-1');   // {status, body}; status 0 = command failed

import { invokeCommand } from '../core/bridge';

export interface ConnectorField {
  name: string;
  label: string;
  type?: string;
  required: boolean;
  secret: boolean;
  placeholder?: string;
  hint?: string | Record<string, unknown>;
  helpUrl?: string;
}

export interface ConnectorCatalogEntry {
  key: string;
  label: string;
  category?: string;
  status?: string;
  engine?: string;
  adapterKey?: string;
  fields?: ConnectorField[];
  discover?: Record<string, unknown>;
  guard?: Record<string, unknown>;
}

export interface ConnectionRecord {
  connectorKey: string;
  connectionRef: string;
  status: string;
}

export interface DbGrant {
  connectionRef: string;
  deptId: string;
  connectorKey: string;
}

export interface ActivationRequest {
  requestId: string;
  connectorKey: string;
  label?: string;
  requesterName?: string;
  createdAt?: unknown;
  expiresAt?: unknown;
}

export interface ActivationMember {
  userId: string;
  name?: string;
  email?: string;
  role?: string;
}

export interface ConnectorReply {
  status: number;
  body: Record<string, unknown>;
}

export type CommandOutcome = { ok: true } | { ok: false; error: string };

type Obj = Record<string, unknown>;

const session = { getJwt: () => '', getOrgId: () => '' };

export function configureConnectorApi(getters: { getJwt: () => string; getOrgId: () => string }): void {
  session.getJwt = getters.getJwt;
  session.getOrgId = getters.getOrgId;
}

function isObj(x: unknown): x is Obj {
  return typeof x === 'object' && x !== null;
}
const str = (x: unknown) => (x === undefined || x === null ? '' : String(x));
const optStr = (x: unknown) => (typeof x === 'string' ? x : undefined);
const errText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));

function listOf(answer: unknown, name: string): unknown[] {
  const v = isObj(answer) ? answer[name] : undefined;
  return Array.isArray(v) ? v : [];
}

function call(cmd: string, extra: Obj = {}): Promise<unknown> {
  return invokeCommand<unknown>(cmd, { jwt: session.getJwt(), orgId: session.getOrgId(), ...extra });
}

export function parseConnectorFields(list: unknown): ConnectorField[] | undefined {
  if (!Array.isArray(list)) return undefined;
  const out: ConnectorField[] = [];
  for (const f of list) {
    if (!isObj(f) || typeof f.name !== 'string') continue;
    const field: ConnectorField = {
      name: f.name,
      label: f.label === undefined || f.label === null ? f.name : String(f.label),
      required: !!f.required,
      secret: !!f.secret,
    };
    if (typeof f.type === 'string') field.type = f.type;
    if (typeof f.placeholder === 'string') field.placeholder = f.placeholder;
    if (typeof f.hint === 'string' || isObj(f.hint)) field.hint = f.hint as ConnectorField['hint'];
    if (typeof f.helpUrl === 'string') field.helpUrl = f.helpUrl;
    out.push(field);
  }
  return out;
}

export function parseCatalog(answer: unknown): ConnectorCatalogEntry[] {
  const out: ConnectorCatalogEntry[] = [];
  for (const c of listOf(answer, 'connectors')) {
    if (!isObj(c)) continue;
    const e: ConnectorCatalogEntry = { key: str(c.key), label: str(c.label) };
    if (!e.key) continue;
    for (const k of ['category', 'status', 'engine', 'adapterKey'] as const) {
      const v = optStr(c[k]);
      if (v !== undefined) e[k] = v;
    }
    const fields = parseConnectorFields(c.fields);
    if (fields) e.fields = fields;
    if (isObj(c.discover)) e.discover = c.discover as Obj;
    if (isObj(c.guard)) e.guard = c.guard as Obj;
    out.push(e);
  }
  return out;
}

async function loadList<T>(cmd: string, tag: string, parse: (a: unknown) => T[]): Promise<T[] | null> {
  try {
    return parse(await call(cmd));
  } catch (e) {
    console.warn(`[deptApi] ${tag} 실패:`, errText(e));
    return null;
  }
}

export function getConnectorCatalog(): Promise<ConnectorCatalogEntry[] | null> {
  return loadList('get_connector_catalog', 'getConnectorCatalog', parseCatalog);
}

export function getConnections(): Promise<ConnectionRecord[] | null> {
  return loadList('get_connections', 'getConnections', (a) =>
    listOf(a, 'connections')
      .filter(isObj)
      .map((c) => ({ connectorKey: str(c.connectorKey), connectionRef: str(c.connectionRef), status: str(c.status) }))
      .filter((c) => c.connectionRef),
  );
}

export function getDbGrants(): Promise<DbGrant[] | null> {
  return loadList('get_db_grants', 'getDbGrants', (a) =>
    listOf(a, 'grants')
      .filter(isObj)
      .map((g) => ({ connectionRef: str(g.connectionRef), deptId: str(g.deptId), connectorKey: str(g.connectorKey) }))
      .filter((g) => g.connectionRef),
  );
}

async function outcome(cmd: string, extra: Obj): Promise<CommandOutcome> {
  try {
    await call(cmd, extra);
    return { ok: true };
  } catch (e) {
    return { ok: false, error: errText(e) };
  }
}

export function placeDbGrant(connectionRef: string, deptId: string): Promise<CommandOutcome> {
  return outcome('place_db_grant', { connectionRef, deptId });
}

export function removeDbGrant(connectionRef: string, deptId: string): Promise<CommandOutcome> {
  return outcome('remove_db_grant', { connectionRef, deptId });
}

export async function connectorCommand(cmd: string, extra: Obj = {}): Promise<ConnectorReply> {
  try {
    const r = await call(cmd, extra);
    const status = isObj(r) ? Number(r.status) : 0;
    const body = isObj(r) && isObj(r.body) ? (r.body as Obj) : {};
    return { status: Number.isFinite(status) ? status : 0, body };
  } catch (e) {
    console.warn(`[deptApi] ${cmd} 실패:`, errText(e));
    return { status: 0, body: {} };
  }
}

export const isSuccess = (status: number) => status >= 200 && status <= 299;

function withRequest(body: Obj, activationRequestId?: string): Obj {
  if (activationRequestId) body.activationRequestId = activationRequestId;
  return body;
}

export function openCredentialSession(connectorId: string, deviceId: string, activationRequestId?: string) {
  return connectorCommand('connector_credential_session', {
    body: withRequest({ connectorId, deviceId }, activationRequestId),
  });
}

export function deliverCredential(body: Obj) {
  return connectorCommand('connector_credential_deliver', { body });
}

export function discoverSystems(connectorId: string, deviceId: string, activationRequestId?: string) {
  return connectorCommand('connector_discover', { body: withRequest({ connectorId, deviceId }, activationRequestId) });
}

export function setupChat(body: Obj) {
  return connectorCommand('connector_setup_chat', { body });
}

export function introspectConnection(body: Obj) {
  return connectorCommand('connector_introspect', { body });
}

export function getLauncherStatus(opts: { connectorId?: string; activationRequestId?: string } = {}) {
  const extra = opts.connectorId && opts.activationRequestId
    ? { connectorId: opts.connectorId, activationRequestId: opts.activationRequestId }
    : {};
  return connectorCommand('connector_launcher_status', extra);
}

export async function delegateActivation(
  connectorId: string,
  assigneeUserId: string,
): Promise<{ ok: true; requestId: string } | { ok: false; error: string }> {
  const r = await connectorCommand('connector_activation_delegate', { body: { connectorId, assigneeUserId } });
  if (isSuccess(r.status) && r.body.ok) return { ok: true, requestId: str(r.body.requestId) };
  return { ok: false, error: r.body.error === undefined || r.body.error === null ? String(r.status) : String(r.body.error) };
}

export async function listActivationRequests(): Promise<ActivationRequest[]> {
  const r = await connectorCommand('connector_activation_requests');
  return listOf(r.body, 'requests')
    .filter(isObj)
    .map((q) => {
      const a: ActivationRequest = { requestId: str(q.requestId), connectorKey: str(q.connectorKey) };
      if (typeof q.label === 'string') a.label = q.label;
      if (typeof q.requesterName === 'string') a.requesterName = q.requesterName;
      if ('createdAt' in q) a.createdAt = q.createdAt;
      if ('expiresAt' in q) a.expiresAt = q.expiresAt;
      return a;
    })
    .filter((a) => a.requestId && a.connectorKey);
}

export async function listActivationMembers(): Promise<ActivationMember[]> {
  const r = await connectorCommand('connector_activation_members');
  return listOf(r.body, 'members')
    .filter(isObj)
    .map((m) => {
      const a: ActivationMember = { userId: str(m.userId) };
      for (const k of ['name', 'email', 'role'] as const) if (typeof m[k] === 'string') a[k] = m[k] as string;
      return a;
    })
    .filter((m) => m.userId);
}

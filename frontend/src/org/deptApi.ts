// The page's one road to the native organisation, grant and connector
// commands. Each wrapper adds the session token and the active workspace id
// (read through getters at call time), calls the command and turns the answer
// into a small record; a rejection becomes a failure value, so screens catch
// nothing (getDepartmentDetail alone passes its rejection on). Chart node
// positions are kept in memory and in local storage as well, so the chart
// keeps its layout while the service is out of reach.
//
//   configureDeptApi(() => page.jwt, () => page.orgId);
//   const r = await setDepartmentParent('d1', null);   if (!r.ok) ...
//   const pos = await loadPositions(orgId);            // never rejects

import { invokeCommand } from '../core/bridge';
import { isSuccess } from '../core/serviceAccess';
import { orgPositionsKey, readStorage, removeStorage, removeStorageWithPrefix, writeStorage } from '../core/storage';

export type PositionMap = Record<string, { x: number; y: number }>;
/** ok false carries the rejection text, or the service's `error` (possibly absent). */
export interface CommandOutcome {
  ok: boolean;
  error?: string;
}
export interface ProvisionResult {
  ok: boolean;
  error?: string;
  created?: unknown;
  skipped?: unknown;
  agentsCreated?: unknown;
  industry?: unknown;
}
export interface ConnectorReply {
  status: number;
  body: Record<string, unknown>;
}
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
export interface DepartmentDetail {
  id: string;
  name: string;
  agentPrompt: string | null;
}

type Obj = Record<string, unknown>;

let getJwt: () => string = () => '';
let getOrgId: () => string = () => '';

export function configureDeptApi(jwt: () => string, orgId: () => string): void {
  getJwt = jwt;
  getOrgId = orgId;
}

const TAG = '[deptApi] ';
const errorText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));
// The HTTP client's error texts name the request's address, whose query
// carries the workspace id: the console gets the address without it.
export const withoutQuery = (text: string) => text.replace(/\?[^\s)]*/g, '?…');
const warn = (what: string, e: unknown) => console.warn(TAG + what, withoutQuery(errorText(e)));
const isObj = (x: unknown): x is Obj => typeof x === 'object' && x !== null;
const asObj = (x: unknown): Obj => (isObj(x) ? x : {});
/** The text of a field, with null or a missing value replaced by the default first. */
const str = (x: unknown, dflt = '') => String(x === undefined || x === null ? dflt : x);

function session(): Obj {
  return { jwt: getJwt(), orgId: getOrgId() };
}

// ---- position cache ----

const memory = new Map<string, PositionMap>();
// Bumped by every clear: a load that set out before a sign-out or a workspace
// switch must not write the cleared positions back when it settles.
let clearings = 0;

export function readLocalPositions(orgId: string): PositionMap {
  const known = memory.get(orgId);
  if (known) return known;
  const out: PositionMap = {};
  try {
    const text = readStorage(orgPositionsKey(orgId));
    const parsed: unknown = text === null ? null : JSON.parse(text);
    if (isObj(parsed) && !Array.isArray(parsed)) {
      for (const [id, p] of Object.entries(parsed)) {
        const x = Number(asObj(p).x);
        const y = Number(asObj(p).y);
        if (Number.isFinite(x) && Number.isFinite(y)) out[id] = { x, y };
      }
    }
  } catch {
    /* keep what was read so far */
  }
  memory.set(orgId, out);
  return out;
}

function writeLocalPositions(orgId: string): void {
  try {
    writeStorage(orgPositionsKey(orgId), JSON.stringify(memory.get(orgId) ?? {}));
  } catch {
    /* storage refused */
  }
}

export async function loadPositions(orgId: string): Promise<PositionMap> {
  const clearingsAtStart = clearings;
  try {
    const answer = asObj(await invokeCommand('get_positions', { jwt: getJwt(), orgId }));
    const positions = asObj(answer.positions) as PositionMap;
    if (clearings === clearingsAtStart) {
      memory.set(orgId, { ...positions });
      writeLocalPositions(orgId);
    }
    return positions;
  } catch (e) {
    warn('loadPositions 실패 — 로컬(localStorage) 폴백:', e);
    return { ...readLocalPositions(orgId) };
  }
}

export async function savePosition(orgId: string, nodeId: string, x: number, y: number): Promise<void> {
  readLocalPositions(orgId)[nodeId] = { x, y };
  writeLocalPositions(orgId);
  try {
    await invokeCommand('save_position', { jwt: getJwt(), orgId, nodeId, x, y });
  } catch (e) {
    // The workspace id stays out of the console, as it does of every log.
    warn(`savePosition(${nodeId}) 실패 — 로컬(localStorage)에만 유지:`, e);
  }
}

export function clearLocalPositions(orgId?: string): void {
  clearings += 1;
  try {
    if (orgId) {
      memory.delete(orgId);
      removeStorage(orgPositionsKey(orgId));
      return;
    }
    memory.clear();
    removeStorageWithPrefix(orgPositionsKey(''));
  } catch {
    /* storage refused */
  }
}

// ---- organisation, grants, departments ----

async function outcome(cmd: string, args: Obj, read: (answer: Obj) => CommandOutcome): Promise<CommandOutcome> {
  try {
    return read(asObj(await invokeCommand(cmd, { ...session(), ...args })));
  } catch (e) {
    return { ok: false, error: errorText(e) };
  }
}

export async function provisionOrg(proposal: unknown): Promise<ProvisionResult> {
  try {
    const a = asObj(await invokeCommand('provision_org', { ...session(), proposal }));
    const r: ProvisionResult = { ok: a.ok !== false };
    for (const k of ['created', 'skipped', 'agentsCreated', 'industry'] as const) if (k in a) r[k] = a[k];
    return r;
  } catch (e) {
    return { ok: false, error: errorText(e) };
  }
}

export function applyOrgEdits(edits: unknown[]): Promise<CommandOutcome> {
  return outcome('apply_org_edits', { edits }, (a) => {
    const r: CommandOutcome = { ok: a.ok !== false };
    if (a.error !== undefined && a.error !== null) r.error = str(a.error);
    return r;
  });
}

export function setDepartmentParent(deptId: string, parentId: string | null): Promise<CommandOutcome> {
  return outcome('set_department_parent', { deptId, parentId }, (a) => ({ ok: a.ok !== false }));
}

export function placeDbGrant(connectionRef: string, deptId: string): Promise<CommandOutcome> {
  return outcome('place_db_grant', { connectionRef, deptId }, () => ({ ok: true }));
}

export function removeDbGrant(connectionRef: string, deptId: string): Promise<CommandOutcome> {
  return outcome('remove_db_grant', { connectionRef, deptId }, () => ({ ok: true }));
}

async function list<T>(cmd: string, logName: string, field: string, map: (e: Obj) => T, keep: (t: T) => boolean): Promise<T[] | null> {
  try {
    const a = asObj(await invokeCommand(cmd, session()));
    const items = Array.isArray(a[field]) ? (a[field] as unknown[]) : [];
    return items.map((e) => map(asObj(e))).filter(keep);
  } catch (e) {
    warn(logName + ' 실패:', e);
    return null;
  }
}

export function getDbGrants(): Promise<DbGrant[] | null> {
  return list(
    'get_db_grants',
    'getDbGrants',
    'grants',
    (e) => ({ connectionRef: str(e.connectionRef), deptId: str(e.deptId), connectorKey: str(e.connectorKey) }),
    (g) => g.connectionRef !== '',
  );
}

/** Rejects when the command does: the caller decides what to show. */
export async function getDepartmentDetail(deptId: string): Promise<DepartmentDetail> {
  const a = asObj(await invokeCommand('get_department_detail', { ...session(), deptId }));
  return {
    id: str(a.id, deptId),
    name: str(a.name),
    agentPrompt: a.agentPrompt === undefined || a.agentPrompt === null ? null : String(a.agentPrompt),
  };
}

// ---- connectors ----

export function parseConnectorFields(value: unknown): ConnectorField[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const out: ConnectorField[] = [];
  for (const raw of value) {
    if (!isObj(raw) || typeof raw.name !== 'string') continue;
    const f: ConnectorField = { name: raw.name, label: str(raw.label, raw.name), required: !!raw.required, secret: !!raw.secret };
    if (typeof raw.type === 'string') f.type = raw.type;
    if (typeof raw.placeholder === 'string') f.placeholder = raw.placeholder;
    if (typeof raw.hint === 'string' || isObj(raw.hint)) f.hint = raw.hint as string | Record<string, unknown>;
    if (typeof raw.helpUrl === 'string') f.helpUrl = raw.helpUrl;
    out.push(f);
  }
  return out;
}

export function getConnectorCatalog(): Promise<ConnectorCatalogEntry[] | null> {
  return list(
    'get_connector_catalog',
    'getConnectorCatalog',
    'connectors',
    (e) => {
      const c: ConnectorCatalogEntry = { key: str(e.key), label: str(e.label) };
      for (const k of ['category', 'status', 'engine', 'adapterKey'] as const) if (typeof e[k] === 'string') c[k] = e[k] as string;
      const fields = parseConnectorFields(e.fields);
      if (fields) c.fields = fields;
      if (isObj(e.discover)) c.discover = e.discover;
      if (isObj(e.guard)) c.guard = e.guard;
      return c;
    },
    (c) => c.key !== '',
  );
}

export function getConnections(): Promise<ConnectionRecord[] | null> {
  return list(
    'get_connections',
    'getConnections',
    'connections',
    (e) => ({ connectorKey: str(e.connectorKey), connectionRef: str(e.connectionRef), status: str(e.status) }),
    (c) => c.connectionRef !== '',
  );
}

/** Status 0 means the command itself failed; the service's own status
 *  (4xx and 5xx included) comes back unchanged. */
export async function connectorCommand(name: string, extra: Obj = {}): Promise<ConnectorReply> {
  try {
    const r = asObj(await invokeCommand(name, { ...session(), ...extra }));
    const status = Number(r.status);
    return { status: r.status === undefined || r.status === null || !Number.isFinite(status) ? 0 : status, body: asObj(r.body) };
  } catch (e) {
    warn(`${name} 실패:`, e);
    return { status: 0, body: {} };
  }
}

function withRequest(body: Obj, activationRequestId?: string | null): Obj {
  return activationRequestId ? { ...body, activationRequestId } : body;
}

export function openCredentialSession(connectorId: string, deviceId: string, activationRequestId?: string | null): Promise<ConnectorReply> {
  return connectorCommand('connector_credential_session', { body: withRequest({ connectorId, deviceId }, activationRequestId) });
}

export function deliverCredential(body: Obj): Promise<ConnectorReply> {
  return connectorCommand('connector_credential_deliver', { body });
}

export function discoverSystems(connectorId: string, deviceId: string, activationRequestId?: string | null): Promise<ConnectorReply> {
  return connectorCommand('connector_discover', { body: withRequest({ connectorId, deviceId }, activationRequestId) });
}

export function setupChat(body: Obj): Promise<ConnectorReply> {
  return connectorCommand('connector_setup_chat', { body });
}

export function introspectConnection(body: Obj): Promise<ConnectorReply> {
  return connectorCommand('connector_introspect', { body });
}

export function getLauncherStatus(options: { connectorId?: string; activationRequestId?: string } = {}): Promise<ConnectorReply> {
  const { connectorId, activationRequestId } = options;
  return connectorCommand('connector_launcher_status', connectorId && activationRequestId ? { connectorId, activationRequestId } : {});
}

export async function delegateActivation(
  connectorId: string,
  assigneeUserId: string,
): Promise<{ ok: true; requestId: string } | { ok: false; error: string }> {
  const r = await connectorCommand('connector_activation_delegate', { body: { connectorId, assigneeUserId } });
  if (isSuccess(r.status) && r.body.ok) return { ok: true, requestId: str(r.body.requestId) };
  return { ok: false, error: r.body.error === undefined || r.body.error === null ? String(r.status) : str(r.body.error) };
}

export async function listActivationRequests(): Promise<ActivationRequest[]> {
  const r = await connectorCommand('connector_activation_requests');
  const items = Array.isArray(r.body.requests) ? (r.body.requests as unknown[]) : [];
  return items
    .map((raw) => {
      const e = asObj(raw);
      const a: ActivationRequest = { requestId: str(e.requestId), connectorKey: str(e.connectorKey), createdAt: e.createdAt, expiresAt: e.expiresAt };
      if (typeof e.label === 'string') a.label = e.label;
      if (typeof e.requesterName === 'string') a.requesterName = e.requesterName;
      return a;
    })
    .filter((a) => a.requestId !== '' && a.connectorKey !== '');
}

export async function listActivationMembers(): Promise<ActivationMember[]> {
  const r = await connectorCommand('connector_activation_members');
  const items = Array.isArray(r.body.members) ? (r.body.members as unknown[]) : [];
  return items
    .map((raw) => {
      const e = asObj(raw);
      const m: ActivationMember = { userId: str(e.userId) };
      for (const k of ['name', 'email', 'role'] as const) if (typeof e[k] === 'string') m[k] = e[k] as string;
      return m;
    })
    .filter((m) => m.userId !== '');
}


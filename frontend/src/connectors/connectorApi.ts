// The connector screens' native commands: the catalogue, connections and
// grants, the credential, discovery and set-up exchanges, and activation
// requests. Each wrapper adds the session token and the active workspace and
// turns a rejected command into a value, so no screen catches errors of its own.
//
//   const list = await getConnectorCatalog();                 // null when it failed
//   const r = await openCredentialSession('mssql', 'dev-1');  // {status, body}; status 0 = command failed
//   if (isSuccess(r.status)) ...

import { asObj, isObj, list, outcome, session, str, warn, type CommandOutcome, type Obj } from '../core/commandCalls';
import { isSuccess, serviceCommand } from '../core/serviceAccess';

export type { CommandOutcome } from '../core/commandCalls';
// A 2xx status of the service (status 0 means the command itself failed).
export { isSuccess } from '../core/serviceAccess';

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

// ---- grants ----

export function placeDbGrant(connectionRef: string, deptId: string): Promise<CommandOutcome> {
  return outcome('place_db_grant', { connectionRef, deptId }, () => ({ ok: true }));
}

export function removeDbGrant(connectionRef: string, deptId: string): Promise<CommandOutcome> {
  return outcome('remove_db_grant', { connectionRef, deptId }, () => ({ ok: true }));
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
    const r = asObj(await serviceCommand(name, { ...session(), ...extra }));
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
      const a: ActivationRequest = {
        requestId: str(e.requestId),
        connectorKey: str(e.connectorKey),
        createdAt: e.createdAt,
        expiresAt: e.expiresAt,
      };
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

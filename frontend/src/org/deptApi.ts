// The native organisation commands (the connector and grant ones are in
// connectors/connectorApi.ts). Each wrapper adds the session token and the
// active workspace id (core/commandCalls.ts), calls the command and turns the
// answer into a small record; a rejection becomes a failure value, so screens
// catch nothing (getDepartmentDetail alone passes its rejection on). Chart
// node positions are kept in memory and in local storage as well, so the
// chart keeps its layout while the service is out of reach.
//
//   const r = await setDepartmentParent('d1', null);   if (!r.ok) ...
//   const pos = await loadPositions(orgId);            // never rejects

import { asObj, errorText, isObj, outcome, session, str, warn, type CommandOutcome } from '../core/commandCalls';
import { serviceCommand, sessionJwt } from '../core/serviceAccess';
import { orgPositionsKey, readStorage, removeStorage, removeStorageWithPrefix, writeStorage } from '../core/storage';

export type { CommandOutcome } from '../core/commandCalls';

export type PositionMap = Record<string, { x: number; y: number }>;
export interface ProvisionResult {
  ok: boolean;
  error?: string;
  created?: unknown;
  skipped?: unknown;
  agentsCreated?: unknown;
  industry?: unknown;
}
export interface DepartmentDetail {
  id: string;
  name: string;
  agentPrompt: string | null;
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
    const answer = asObj(await serviceCommand('get_positions', { jwt: sessionJwt(), orgId }));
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
    await serviceCommand('save_position', { jwt: sessionJwt(), orgId, nodeId, x, y });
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

export async function provisionOrg(proposal: unknown): Promise<ProvisionResult> {
  try {
    const a = asObj(await serviceCommand('provision_org', { ...session(), proposal }));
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

/** Rejects when the command does: the caller decides what to show. */
export async function getDepartmentDetail(deptId: string): Promise<DepartmentDetail> {
  const a = asObj(await serviceCommand('get_department_detail', { ...session(), deptId }));
  return {
    id: str(a.id, deptId),
    name: str(a.name),
    agentPrompt: a.agentPrompt === undefined || a.agentPrompt === null ? null : String(a.agentPrompt),
  };
}

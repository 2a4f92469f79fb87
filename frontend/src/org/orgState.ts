// What the main window knows of the active workspace's organisation: the
// department list with its loader flags, the chart's positions and drawn
// geometry, and the mention pop-up's rows. One instance for the page; a
// workspace switch and sign-out put it back to the start (resetOrgState).
//
//   import { org } from './orgState';   if (org.chartLoaded) ...

import type { PositionMap } from './deptApi';

export interface DeptAgent {
  id: string;
  name: string;
  systemPrompt?: string;
}
export interface DeptMember {
  userId: string;
  name: string;
  role: string;
  subtreeRead: boolean;
}
export interface Department {
  id: string;
  name: string;
  parentId: string | null;
  agents: DeptAgent[];
  members: DeptMember[];
}

export interface OrgState {
  departments: Department[];
  chartLoaded: boolean;
  chartLoading: boolean;
  mentionLoading: boolean;
  chartFailed: boolean;
  /** Saved positions: the service's, plus this session's drags and arranges. */
  positions: PositionMap;
  /** Every node as drawn, after the margin rule. */
  drawn: PositionMap;
  edges: { src: string; tgt: string }[];
  heights: Record<string, number>;
  canvasSize: { w: number; h: number };
  myDeptIds: string[];
  candidates: Department[];
  activeCandidate: number;
  /** Numbers the member-switch requests: only the newest answer counts. */
  subtreeSerial: number;
}

function initial(): OrgState {
  return {
    departments: [],
    chartLoaded: false,
    chartLoading: false,
    mentionLoading: false,
    chartFailed: false,
    positions: {},
    drawn: {},
    edges: [],
    heights: {},
    canvasSize: { w: 0, h: 0 },
    myDeptIds: [],
    candidates: [],
    activeCandidate: -1,
    subtreeSerial: 0,
  };
}

export const org: OrgState = initial();

export function resetOrgState(): void {
  Object.assign(org, initial());
}

const isObj = (x: unknown): x is Record<string, unknown> => typeof x === 'object' && x !== null;

export function normalizeDepartment(raw: unknown): Department {
  const r = isObj(raw) ? raw : {};
  const agents: DeptAgent[] = Array.isArray(r.agents)
    ? r.agents.map((a) => {
        const o = isObj(a) ? a : {};
        const agent: DeptAgent = { id: String(o.id ?? ''), name: String(o.name ?? '') };
        if (typeof o.systemPrompt === 'string') agent.systemPrompt = o.systemPrompt;
        return agent;
      })
    : [];
  const members: DeptMember[] = Array.isArray(r.members)
    ? r.members
        .map((m) => {
          const o = isObj(m) ? m : {};
          const uid = o.userId ?? o.user_id ?? o.id;
          const flag = (v: unknown) => v === true || v === 1;
          return {
            userId: uid === undefined || uid === null ? '' : String(uid),
            name: String(o.name ?? ''),
            role: typeof o.role === 'string' ? o.role : 'member',
            subtreeRead: flag(o.subtreeRead) || flag(o.subtree_read),
          };
        })
        .filter((m) => m.userId !== '')
    : [];
  return {
    id: String(r.id ?? ''),
    name: r.name === undefined || r.name === null ? '' : String(r.name),
    parentId: typeof r.parentId === 'string' ? r.parentId : null,
    agents,
    members,
  };
}

/** A list from the service or the cache; null when it is not a list. */
export function normalizeDepartments(list: unknown): Department[] | null {
  return Array.isArray(list) ? list.map(normalizeDepartment) : null;
}

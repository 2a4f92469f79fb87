// The active workspace's departments: the light loaders for mentions (the
// user's own department ids and the list), the chart view's full loader with
// positions and cache, which departments the user may address, and the
// routing of a chat message to the department it mentions.
//
//   void loadMyDeptIds();  void loadMentionDepartments();   // each layout draw
//   void loadChartDepartments();                            // chart view opens
//   const deptId = routeByMention('@Sales please ...');

import { patch } from '../core/patch';
import { serviceCommand } from '../core/serviceAccess';
import { cacheGet, cachePut } from '../core/swrCache';
import { workspaceScope } from '../shell/scopes';
import { page } from '../shell/state';
import { loadPositions, type PositionMap } from './deptApi';
import { refreshMentionPopup } from './mentions';
import { orgChartLive, renderOrgChart } from './orgChart';
import { mentionableDepartments } from './mentionable';
import { org, normalizeDepartments, type Department } from './orgState';

const AT = '@';

/** The earliest mentioned department; at the same place the longer name. */
export function routeByMention(text: string): string {
  let best: { at: number; len: number; id: string } | null = null;
  for (const d of mentionableDepartments()) {
    if (!d.name) continue;
    const at = text.indexOf(AT + d.name);
    if (at < 0) continue;
    if (!best || at < best.at || (at === best.at && d.name.length > best.len)) best = { at, len: d.name.length, id: d.id };
  }
  return best ? best.id : '';
}

export async function loadMyDeptIds(): Promise<void> {
  const { jwt, orgId } = page;
  const workspace = workspaceScope();
  if (!jwt || !orgId) {
    org.myDeptIds = [];
    return;
  }
  let ids: string[] = [];
  try {
    const answer = await serviceCommand<unknown>('get_my_dept_ids', { jwt, orgId });
    ids = Array.isArray(answer) ? answer.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    ids = [];
  }
  if (workspace.signal.aborted) return;
  org.myDeptIds = ids;
  refreshMentionPopup();
}

async function fetchDepartments(jwt: string, orgId: string): Promise<Department[]> {
  const answer = await serviceCommand<Record<string, unknown>>('get_departments', { jwt, orgId });
  return normalizeDepartments(answer?.departments) ?? [];
}

export async function loadMentionDepartments(): Promise<void> {
  const { jwt, orgId } = page;
  if (org.chartLoaded || org.mentionLoading || !jwt || !orgId) return;
  org.mentionLoading = true;
  try {
    if (org.departments.length === 0) {
      const cached = normalizeDepartments(cacheGet<{ departments?: unknown }>(orgId, 'depts')?.departments);
      if (cached) {
        org.departments = cached;
        refreshMentionPopup();
      }
    }
    const list = await fetchDepartments(jwt, orgId);
    if (page.orgId === orgId && !org.chartLoaded) {
      org.departments = list;
      refreshMentionPopup();
    }
  } catch {
    /* the list stays as it was */
  } finally {
    org.mentionLoading = false;
  }
}

const SKELETON_AT = [
  [250, 60],
  [40, 200],
  [250, 200],
  [460, 200],
];

function hasCanvas(view: HTMLElement): boolean {
  return !!view.querySelector('.dept-canvas');
}

function restoreChartDepartments(): boolean {
  const cached = cacheGet<{ departments?: unknown; positions?: unknown }>(page.orgId, 'depts');
  const list = normalizeDepartments(cached?.departments);
  if (!list) return false;
  org.departments = list;
  const p = cached?.positions;
  org.positions = typeof p === 'object' && p !== null && !Array.isArray(p) ? { ...(p as PositionMap) } : {};
  org.chartLoaded = true;
  refreshMentionPopup();
  renderOrgChart();
  return true;
}

function showSkeleton(view: HTMLElement): void {
  patch(
    view,
    '<div class="dept-skel">' +
      SKELETON_AT.map(([l, t]) => `<span class="sk dept-skel-node" style="position:absolute;left:${l}px;top:${t}px"></span>`).join('') +
      '</div>',
  );
}

export async function loadChartDepartments(): Promise<void> {
  const view = document.getElementById('deptview');
  if (!view) return;
  if (!org.chartLoaded) {
    if (org.departments.length > 0) {
      org.chartLoaded = true;
      if (!hasCanvas(view)) renderOrgChart();
    } else if (!restoreChartDepartments()) {
      showSkeleton(view);
    }
  } else if (!orgChartLive()) {
    // Leaving the chart ends its controllers but keeps the drawing; an
    // unchanged answer below would not draw it anew.
    renderOrgChart();
  }
  if (org.chartLoading) return;
  org.chartLoading = true;
  org.chartFailed = false;
  const { jwt, orgId } = page;
  const workspace = workspaceScope();
  try {
    const departments = await fetchDepartments(jwt, orgId);
    // The positions load stores what it reads: not for a workspace left (and
    // cleared) meanwhile.
    if (workspace.signal.aborted) return;
    const positions = await loadPositions(orgId);
    if (workspace.signal.aborted) return;
    const before = JSON.stringify({ departments: org.departments, positions: org.positions });
    const shown = !!document.getElementById('deptview')?.querySelector('.dept-canvas');
    org.departments = departments;
    org.positions = { ...positions };
    org.chartLoaded = true;
    cachePut(orgId, 'depts', { departments, positions });
    refreshMentionPopup();
    if (!shown || before !== JSON.stringify({ departments, positions })) renderOrgChart();
  } catch {
    if (page.orgId === orgId && !org.chartLoaded) {
      org.chartFailed = true;
      renderOrgChart();
    }
  } finally {
    org.chartLoading = false;
  }
}

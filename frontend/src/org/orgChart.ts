// The organisation chart (the main window's `dept` mode): the owner and one
// node per department on a pannable canvas, edges as S-curves, connector
// chips, and the operations the chart triggers: moving and re-parenting
// nodes, auto-arrange, the member's sub-department switch, the prompts.
// The data and its loading live in departments.ts, which calls
// renderOrgChart whenever they change.
//
//   renderOrgChart();  destroyOrgChart();  autoArrange();  showDeptToast(text);
//   chartConnectors.grants.provide(() => grants);  onConnectorChipClick(fn);   // the connector palette

import { createToast } from '../core/floating';
import { translate } from '../core/i18n';
import { Emitter, Provider } from '../core/lifecycle';
import { patch, wireOnce } from '../core/patch';
import { isSuccess, workerFetch } from '../core/serviceAccess';
import { escapeHtml } from '../core/text';
import { openPromptDialog } from '../conversations/notifications/promptViewer';
import { setViewMode } from '../shell/layout';
import { workspaceScope } from '../shell/scopes';
import { activeWorkspace, isManager, page } from '../shell/state';
import { createOrgChartController, type ChartController } from './chartController';
import type { DbGrant } from '../connectors/connectorApi';
import { getDepartmentDetail, savePosition, setDepartmentParent, type PositionMap } from './deptApi';
import { talkToDepartment } from './mentions';
import { org, type Department } from './orgState';
import { createPanZoom, type PanZoom } from './panZoom';
import { DETACHED_ID, OWNER_ID, autoArrangeLayout, treeLayout, type Edge } from './treeLayout';

export const NODE_W = 180;
export const NODE_H = 82;
export const MARGIN = 40;
const CHIPS_SHOWN = 3;

export interface ChipClick {
  connectionRef: string;
  deptId: string;
  label: string;
}

/** What the connector palette answers for the chart's chips (its grant list
 *  lives there; unanswered, the chart has no chips), and a manager's click on
 *  a chip (the palette offers to remove the placement). */
export const chartConnectors = {
  grants: new Provider((): DbGrant[] => []),
  connectorLabel: new Provider((_key: string): string | undefined => undefined),
  chipClick: new Emitter<ChipClick>(),
};
export const onConnectorChipClick = chartConnectors.chipClick.event;

let panZoom: PanZoom | null = null;
let controller: ChartController | null = null;

const manager = () => isManager(activeWorkspace());
const finite = (v: unknown) => Number.isFinite(Number(v));

export function destroyOrgChart(): void {
  controller?.destroy();
  controller = null;
  panZoom?.destroy();
  panZoom = null;
}

/** True while a drawn chart has its pan, zoom and drag controllers. */
export function orgChartLive(): boolean {
  return controller !== null;
}

// ---- chips ----

export function deptConnectorChips(nodeId: string): string {
  const deptKey = nodeId === OWNER_ID ? '' : nodeId;
  const mine = chartConnectors.grants.ask().filter((g) => g.deptId === deptKey);
  if (mine.length === 0) return '';
  const chips = mine.slice(0, CHIPS_SHOWN).map((g) => {
    const label = chartConnectors.connectorLabel.ask(g.connectorKey) || g.connectorKey;
    const letter = g.connectorKey ? g.connectorKey.charAt(0).toUpperCase() : '?';
    return `<span class="dept-conn-chip" data-conn-ref="${escapeHtml(g.connectionRef)}" data-conn-dept="${escapeHtml(g.deptId)}" title="${escapeHtml(label)}">${escapeHtml(letter)}</span>`;
  });
  const more = mine.length > CHIPS_SHOWN ? `<span class="dept-conn-more">+${mine.length - CHIPS_SHOWN}</span>` : '';
  return `<span class="dept-conn-chips${manager() ? '' : ' readonly'}">${chips.join('')}${more}</span>`;
}

/** Hears the chips in `container`, now and drawn later, once: a redraw keeps
 *  their nodes. A press on a chip is not the chart's (no drag, no select). */
export function bindConnectorChips(container: HTMLElement): void {
  wireOnce(container, 'chips', hearChips);
}

function hearChips(container: HTMLElement): void {
  const chipOf = (e: Event) => (e.target instanceof Element ? e.target.closest<HTMLElement>('.dept-conn-chip') : null);
  container.addEventListener('pointerdown', (e) => {
    if (chipOf(e)) e.stopPropagation();
  });
  container.addEventListener('click', (e) => {
    const chip = chipOf(e);
    if (!chip) return;
    e.stopPropagation();
    if (!manager()) return;
    const ref = chip.dataset.connRef ?? '';
    const dept = chip.dataset.connDept ?? '';
    const key = chartConnectors.grants.ask().find((g) => g.connectionRef === ref && g.deptId === dept)?.connectorKey ?? '';
    chartConnectors.chipClick.fire({ connectionRef: ref, deptId: dept, label: chartConnectors.connectorLabel.ask(key) || key });
  });
}

// ---- markup ----

const PERSON_ICON =
  '<svg viewBox="0 0 24 24" width="12" height="12" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/></svg>';

function place(id: string): string {
  const p = org.drawn[id];
  return `style="left:${p.x}px;top:${p.y}px"`;
}

function ownerNode(): string {
  return `<div class="dept-node owner" ${place(OWNER_ID)}><div class="dept-node-name" title="${escapeHtml(page.wsName)}">${escapeHtml(page.wsName)}</div><div class="dept-node-role">${escapeHtml(translate('workspaceOwnerRole'))}</div>${deptConnectorChips(OWNER_ID)}</div>`;
}

function deptNode(d: Department): string {
  const dots =
    `<span class="dept-agent-dot" title="${escapeHtml(d.name)}"></span>` +
    d.agents.map((a) => `<span class="dept-agent-dot" data-agent="${escapeHtml(a.id)}" title="${escapeHtml(a.name)}"></span>`).join('');
  const members = d.members.length
    ? '<span class="dept-members">' +
      d.members
        .map(
          (m) =>
            `<span class="dept-member${m.subtreeRead ? ' on' : ''}" tabindex="0" data-member="${escapeHtml(m.userId)}" data-dept="${escapeHtml(d.id)}" data-name="${escapeHtml(m.name)}" title="${escapeHtml(m.name)}" data-subtree="${m.subtreeRead ? '1' : '0'}">${PERSON_ICON}</span>`,
        )
        .join('') +
      '</span>'
    : '';
  return `<button type="button" class="dept-node dept" data-dept="${escapeHtml(d.id)}" data-name="${escapeHtml(d.name)}" ${place(d.id)}><span class="dept-node-name" title="${escapeHtml(d.name)}">${escapeHtml(d.name)}</span>${deptConnectorChips(d.id)}<span class="dept-agent-dots">${dots}</span>${members}</button>`;
}

// ---- edges ----

export function edgePath(parent: { x: number; y: number }, child: { x: number; y: number }, parentHeight?: number): string {
  const sx = parent.x + NODE_W / 2;
  const sy = parent.y + (parentHeight || NODE_H);
  const ex = child.x + NODE_W / 2;
  const ey = child.y;
  const mid = (sy + ey) / 2;
  return `M ${sx} ${sy} C ${sx} ${mid}, ${ex} ${mid}, ${ex} ${ey}`;
}

function edgeSvg(): SVGSVGElement | null {
  return document.querySelector('#deptview .dept-edges');
}

function setPath(p: Element): void {
  const src = p.getAttribute('data-src')!;
  const tgt = p.getAttribute('data-tgt')!;
  const a = org.drawn[src];
  const b = org.drawn[tgt];
  if (a && b) p.setAttribute('d', edgePath(a, b, org.heights[src]));
}

export function redrawEdges(): void {
  edgeSvg()?.querySelectorAll('path').forEach(setPath);
}

export function redrawNodeEdges(id: string): void {
  edgeSvg()
    ?.querySelectorAll('path')
    .forEach((p) => {
      if (p.getAttribute('data-src') === id || p.getAttribute('data-tgt') === id) setPath(p);
    });
}

function pathMarkup(e: Edge): string {
  const a = org.drawn[e.src];
  const b = org.drawn[e.tgt];
  if (!a || !b) return '';
  return `<path data-src="${escapeHtml(e.src)}" data-tgt="${escapeHtml(e.tgt)}" d="${edgePath(a, b, org.heights[e.src])}" stroke="#CECECE" stroke-width="1.6" fill="none"></path>`;
}

export function rebuildEdges(): void {
  org.edges = treeLayout(org.departments, page.wsName).edges;
  const svg = edgeSvg();
  if (svg) patch(svg, org.edges.map(pathMarkup).join(''));
}

function measure(canvas: HTMLElement): void {
  canvas.querySelectorAll<HTMLElement>('.dept-node').forEach((n) => {
    const id = n.classList.contains('owner') ? OWNER_ID : (n.dataset.dept ?? '');
    if (n.offsetHeight) org.heights[id] = n.offsetHeight;
  });
}

// ---- rendering ----

/** Drawn positions: saved ones when usable, else the layout's plus the margin,
 *  then all shifted so that nothing sits above or left of the margin. */
export function drawnPositions(layout: PositionMap, saved: PositionMap, ids: string[]): PositionMap {
  const out: PositionMap = {};
  for (const id of ids) {
    const s = saved[id];
    out[id] = s && finite(s.x) && finite(s.y) ? { x: Number(s.x), y: Number(s.y) } : { x: layout[id].x + MARGIN, y: layout[id].y + MARGIN };
  }
  const all = Object.values(out);
  const minX = Math.min(...all.map((p) => p.x));
  const minY = Math.min(...all.map((p) => p.y));
  const dx = minX < MARGIN ? MARGIN - minX : 0;
  const dy = minY < MARGIN ? MARGIN - minY : 0;
  if (dx || dy) for (const p of all) ((p.x += dx), (p.y += dy));
  return out;
}

export function renderOrgChart(): void {
  const view = document.getElementById('deptview');
  if (!view) return;
  destroyOrgChart();
  if (org.chartFailed && !org.chartLoaded) {
    patch(view, `<div class="dept-status">${escapeHtml(translate('deptLoadError'))}</div>`);
    return;
  }
  if (!org.chartLoaded) return;
  const { nodes, edges, positions } = treeLayout(org.departments, page.wsName);
  org.edges = edges;
  org.heights = {};
  org.drawn = drawnPositions(
    positions,
    org.positions,
    nodes.map((n) => n.id),
  );
  const all = Object.values(org.drawn);
  const w = Math.max(...all.map((p) => p.x)) + NODE_W + MARGIN;
  const h = Math.max(...all.map((p) => p.y)) + NODE_H + MARGIN;
  org.canvasSize = { w, h };
  patch(
    view,
    `<div class="dept-canvas" style="width:${w}px;height:${h}px">` +
      `<svg class="dept-edges" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}" style="overflow:visible">${edges.map(pathMarkup).join('')}</svg>` +
      ownerNode() +
      org.departments.map(deptNode).join('') +
      '</div>',
  );
  const canvas = view.querySelector<HTMLElement>('.dept-canvas')!;
  bindConnectorChips(view);
  measure(canvas);
  redrawEdges();
  const viewport = document.getElementById('deptviewport') ?? view;
  panZoom = createPanZoom(viewport, canvas, { minZoom: 0.5, maxZoom: 2 });
  panZoom.fit(w, h);
  const pz = panZoom;
  const orgId = page.orgId;
  const isMgr = manager();
  controller = createOrgChartController({
    viewport,
    canvas,
    clientToCanvas: (x, y) => pz.clientToCanvas(x, y),
    onTalkToDept: (id) => talkToDepartment(id),
    onOpenAiSetup: () => setViewMode('agent'),
    onConnect: (child, parent) => void reparentDepartment(child, parent === OWNER_ID ? null : parent),
    onDetach: (id) => void reparentDepartment(id, DETACHED_ID),
    onDeptPrompt: (id) => void openDeptPrompt(id),
    onAgentPrompt: (deptId, agentId) => (agentId ? openAgentPrompt(deptId, agentId) : void openDeptPrompt(deptId)),
    handlesEnabled: isMgr,
    canManageMembers: isMgr,
    onToggleSubtreeRead: (deptId, userId, name, enabled) => void setSubtreeRead(deptId, userId, name, enabled),
    subtreeReadLabel: translate('deptSubtreeRead'),
    onNodeMove: (id, x, y) => {
      org.drawn[id] = { x, y };
      redrawNodeEdges(id);
    },
    onPositionSave: (id, x, y) => {
      org.positions[id] = { x, y };
      org.drawn[id] = { x, y };
      void savePosition(orgId, id, x, y);
    },
    labels: { aiSetup: translate('deptMenuAiSetup'), talk: translate('deptTalkToDept') },
  });
  controller.setSelected(null);
  if (org.departments.length === 0) {
    controller.renderEmptyCta(true, () => setViewMode('agent'), {
      title: translate('deptEmptyCtaTitle'),
      btn: translate('deptEmptyCtaBtn'),
    });
  }
}

export function chartZoom(dir: 'in' | 'out' | 'reset'): void {
  if (!panZoom) return;
  if (dir === 'in') panZoom.zoomIn();
  else if (dir === 'out') panZoom.zoomOut();
  else panZoom.fit(org.canvasSize.w, org.canvasSize.h);
}

// ---- operations ----

export async function reparentDepartment(deptId: string, parentId: string | null): Promise<void> {
  const d = org.departments.find((x) => x.id === deptId);
  if (!d || d.parentId === parentId) return;
  const old = d.parentId;
  d.parentId = parentId;
  if (org.drawn[deptId]) org.positions[deptId] = { ...org.drawn[deptId] };
  rebuildEdges();
  const orgId = page.orgId;
  const r = await setDepartmentParent(deptId, parentId);
  if (page.orgId === orgId && !r.ok) {
    d.parentId = old;
    rebuildEdges();
  }
}

export function autoArrange(): void {
  if (!org.chartLoaded || !manager()) return;
  const positions = autoArrangeLayout(
    org.departments.map((d) => ({ id: d.id, parentId: d.parentId })),
    OWNER_ID,
  );
  org.positions = { ...positions };
  renderOrgChart();
  const orgId = page.orgId;
  for (const [id, p] of Object.entries(positions)) void savePosition(orgId, id, p.x, p.y);
}

function markMemberSwitch(deptId: string, userId: string, on: boolean): void {
  document.querySelectorAll<HTMLElement>('#deptview .dept-member').forEach((el) => {
    if (el.dataset.dept !== deptId || el.dataset.member !== userId) return;
    el.dataset.subtree = on ? '1' : '0';
    el.classList.toggle('on', on);
  });
}

async function postSubtreeRead(body: { orgId: string; deptId: string; userId: string; enabled: boolean }): Promise<boolean> {
  if (!page.jwt || !page.orgId) return false;
  const ok = await workerFetch(
    '/dept-members/subtree-read',
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) },
    (res) => isSuccess(res.status),
  );
  return ok === true;
}

export async function setSubtreeRead(deptId: string, userId: string, name: string, enabled: boolean): Promise<void> {
  if (!manager()) return;
  const member = org.departments.find((d) => d.id === deptId)?.members.find((m) => m.userId === userId);
  if (!member || member.subtreeRead === enabled) return;
  const old = member.subtreeRead;
  member.subtreeRead = enabled;
  markMemberSwitch(deptId, userId, enabled);
  const serial = ++org.subtreeSerial;
  const workspace = workspaceScope();
  const ok = await postSubtreeRead({ orgId: page.orgId, deptId, userId, enabled });
  if (serial !== org.subtreeSerial || workspace.signal.aborted) return;
  if (!ok) {
    member.subtreeRead = old;
    markMemberSwitch(deptId, userId, old);
    showDeptToast(translate('deptSubtreeReadFailed'));
    return;
  }
  showDeptToast(translate(enabled ? 'deptSubtreeReadOn' : 'deptSubtreeReadOff', { name: member.name || name }));
}

export async function openDeptPrompt(deptId: string): Promise<void> {
  const local = org.departments.find((d) => d.id === deptId);
  const workspace = workspaceScope();
  let name = local?.name ?? '';
  let body = '';
  try {
    const detail = await getDepartmentDetail(deptId);
    name = detail.name || name;
    body = detail.agentPrompt ?? '';
  } catch {
    /* the prompt dialog shows what is known */
  }
  if (workspace.signal.aborted) return;
  openPromptDialog(translate('deptPromptTitle', { name }), body);
}

export function openAgentPrompt(deptId: string, agentId: string): void {
  const agent = org.departments.find((d) => d.id === deptId)?.agents.find((a) => a.id === agentId);
  openPromptDialog(translate('agentPromptTitle', { name: agent?.name ?? '' }), agent?.systemPrompt ?? '');
}

export function refreshConnectorChips(): void {
  const view = document.getElementById('deptview');
  if (!org.chartLoaded || !view) return;
  bindConnectorChips(view);
  view.querySelectorAll<HTMLElement>('.dept-node').forEach((n) => {
    const id = n.classList.contains('owner') ? OWNER_ID : (n.dataset.dept ?? '');
    n.querySelector('.dept-conn-chips')?.remove();
    const html = deptConnectorChips(id);
    if (html) {
      const after = n.querySelector(id === OWNER_ID ? '.dept-node-role' : '.dept-node-name');
      if (after) after.insertAdjacentHTML('afterend', html);
      else n.insertAdjacentHTML('beforeend', html);
    }
    if (n.offsetHeight) org.heights[id] = n.offsetHeight;
  });
  redrawEdges();
}

export const showDeptToast = createToast('dept-toast', workspaceScope);

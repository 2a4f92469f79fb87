// The chart's two layouts, pure functions of the department list.
// treeLayout gives every node a default place (no margin) plus the node and
// edge lists; autoArrangeLayout is the arrange button's layout: detached
// departments in a column of their own, margin included.
//
//   const { nodes, edges, positions } = treeLayout(departments, wsName);
//   const positions = autoArrangeLayout(departments.map(d => ({ id: d.id, parentId: d.parentId })));

import type { PositionMap } from './deptApi';

export const OWNER_ID = '__owner__';
export const DETACHED_ID = '__detached__';
// A row is as high as a selected node with agents, members and connector
// chips, plus its talk button and the handles between the rows: a selected
// node reaches no node of the row below.
export const LAYOUT = { NODE_W: 180, H_GAP: 24, ROW_H: 170, PAD: 40, COL_GAP: 80 } as const;
const LEAF_W = LAYOUT.NODE_W + LAYOUT.H_GAP;

export interface LayoutNode {
  id: string;
  parentId: string | null;
}

export interface LayoutDepartment extends LayoutNode {
  name: string;
  agents: { id: string; name: string; systemPrompt?: string }[];
  members: { userId: string; name: string; role: string; subtreeRead: boolean }[];
}

export interface ChartNode {
  id: string;
  kind: 'owner' | 'dept';
  label: string;
  agents: LayoutDepartment['agents'];
  members: LayoutDepartment['members'];
}

export interface Edge {
  src: string;
  tgt: string;
}

interface Tree {
  children: Map<string, string[]>;
  detachedRoots: string[];
  positions: PositionMap;
  placed: Set<string>;
  cursor: number;
}

function buildTree(nodes: LayoutNode[], rootId: string): Tree {
  const ids = new Set(nodes.map((n) => n.id));
  const children = new Map<string, string[]>([[rootId, []]]);
  const detachedRoots: string[] = [];
  const childList = (id: string) => {
    let l = children.get(id);
    if (!l) children.set(id, (l = []));
    return l;
  };
  for (const n of nodes) {
    if (n.parentId && ids.has(n.parentId)) childList(n.parentId).push(n.id);
    else if (n.parentId === DETACHED_ID) detachedRoots.push(n.id);
    else childList(rootId).push(n.id);
  }
  return { children, detachedRoots, positions: {}, placed: new Set(), cursor: 0 };
}

// Leaves take the next slot; a parent sits centred over its outermost children.
function placeSubtree(t: Tree, id: string, level: number): void {
  if (t.placed.has(id)) return;
  t.placed.add(id);
  const kids = (t.children.get(id) ?? []).filter((c) => !t.placed.has(c));
  if (kids.length === 0) {
    t.positions[id] = { x: t.cursor, y: level * LAYOUT.ROW_H };
    t.cursor += LEAF_W;
    return;
  }
  for (const c of kids) placeSubtree(t, c, level + 1);
  const first = t.positions[kids[0]].x;
  const last = t.positions[kids[kids.length - 1]].x;
  t.positions[id] = { x: (first + last) / 2, y: level * LAYOUT.ROW_H };
}

// Nodes caught in a parent cycle are reached from no root: they go on row 1.
function placeLeftovers(t: Tree, nodes: LayoutNode[]): void {
  for (const n of nodes) {
    if (t.positions[n.id]) continue;
    t.positions[n.id] = { x: t.cursor, y: LAYOUT.ROW_H };
    t.cursor += LEAF_W;
  }
}

export function autoArrangeLayout(nodes: LayoutNode[], rootId: string = OWNER_ID): PositionMap {
  const t = buildTree(nodes, rootId);
  placeSubtree(t, rootId, 0);
  let right = 0;
  for (const p of Object.values(t.positions)) right = Math.max(right, p.x);
  const columnX = right + LAYOUT.NODE_W + LAYOUT.COL_GAP;
  let row = 0;
  const placeIndented = (id: string, depth: number) => {
    t.placed.add(id);
    t.positions[id] = { x: columnX + depth * LEAF_W, y: row * LAYOUT.ROW_H };
    row++;
    for (const c of t.children.get(id) ?? []) if (!t.placed.has(c)) placeIndented(c, depth + 1);
  };
  for (const id of t.detachedRoots) if (!t.placed.has(id)) placeIndented(id, 0);
  placeLeftovers(t, nodes);
  const out: PositionMap = {};
  for (const [id, p] of Object.entries(t.positions)) out[id] = { x: p.x + LAYOUT.PAD, y: p.y + LAYOUT.PAD };
  return out;
}

export function treeLayout(
  departments: LayoutDepartment[],
  ownerLabel: string,
): { nodes: ChartNode[]; edges: Edge[]; positions: PositionMap } {
  const t = buildTree(departments, OWNER_ID);
  placeSubtree(t, OWNER_ID, 0);
  for (const id of t.detachedRoots) placeSubtree(t, id, 1);
  placeLeftovers(t, departments);
  const ids = new Set(departments.map((d) => d.id));
  const nodes: ChartNode[] = [{ id: OWNER_ID, kind: 'owner', label: ownerLabel, agents: [], members: [] }];
  const edges: Edge[] = [];
  for (const d of departments) {
    nodes.push({ id: d.id, kind: 'dept', label: d.name, agents: d.agents, members: d.members });
    if (d.parentId === DETACHED_ID) continue;
    edges.push({ src: d.parentId && ids.has(d.parentId) ? d.parentId : OWNER_ID, tgt: d.id });
  }
  return { nodes, edges, positions: t.positions };
}

// The departments a member may mention: every one for an owner or admin,
// otherwise the member's own departments and those under them.

import { activeWorkspace, isManager } from '../shell/state';
import { org, type Department } from './orgState';
import { DETACHED_ID } from './treeLayout';

export function mentionableDepartments(): Department[] {
  if (isManager(activeWorkspace())) return org.departments;
  if (org.myDeptIds.length === 0) return [];
  const children = new Map<string, string[]>();
  for (const d of org.departments) {
    if (!d.parentId || d.parentId === DETACHED_ID) continue;
    const l = children.get(d.parentId) ?? [];
    l.push(d.id);
    children.set(d.parentId, l);
  }
  const reached = new Set<string>();
  const walk = (id: string) => {
    if (reached.has(id)) return;
    reached.add(id);
    for (const c of children.get(id) ?? []) walk(c);
  };
  org.myDeptIds.forEach(walk);
  return org.departments.filter((d) => reached.has(d.id));
}

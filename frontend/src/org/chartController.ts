// Pointer and keyboard behaviour of the drawn organisation chart: node drags,
// connect and detach gestures between handles, double-click actions,
// selection with a talk button, the canvas and member menus, and the empty
// chart's call to action. It reads the chart's markup (classes and data
// attributes) and reports intents through callbacks; it knows nothing of
// departments or the service.
//
//   const ctl = createOrgChartController({ viewport, canvas, clientToCanvas, onConnect, ... });
//   ctl.setSelected('d1');  ctl.renderEmptyCta(true, openAgent, { title, btn });  ctl.destroy();
//
// Its listeners (the document's Escape and outside press among them) are a
// scope under `owner` (the workspace unless told): destroy() ends it and
// undoes what the controller drew, and so does the end of the owner.

import { keyName } from '../core/keys';
import { isContextMenuKey, menuPointFor } from '../core/floating';
import type { Scope } from '../core/lifecycle';
import { itemKeys, openOverlay, type Overlay } from '../core/overlay';
import { patch } from '../core/patch';
import { workspaceScope } from '../shell/scopes';
import { OWNER_ID } from './treeLayout';

export const MOVE_THRESHOLD = 4;

export interface ChartControllerOptions {
  viewport: HTMLElement;
  canvas: HTMLElement;
  clientToCanvas: (x: number, y: number) => { x: number; y: number };
  onTalkToDept?: (id: string, name: string) => void;
  onOpenAiSetup?: () => void;
  onConnect?: (childId: string, parentId: string) => void;
  onDetach?: (id: string) => void;
  onDeptPrompt?: (id: string) => void;
  onAgentPrompt?: (deptId: string, agentId: string | null) => void;
  handlesEnabled?: boolean;
  canManageMembers?: boolean;
  onToggleSubtreeRead?: (deptId: string, userId: string, name: string, enabled: boolean) => void;
  subtreeReadLabel?: string;
  onNodeMove?: (id: string, x: number, y: number) => void;
  onPositionSave?: (id: string, x: number, y: number) => void;
  labels?: { aiSetup?: string; talk?: string };
  owner?: Scope;
}

export interface ChartController {
  setSelected(id: string | null): void;
  renderEmptyCta(show: boolean, onClick: () => void, texts: { title: string; btn: string }): void;
  destroy(): void;
}

type Side = 'top' | 'left' | 'bottom' | 'right';
const SVG_NS = 'http://www.w3.org/2000/svg';
const CHECK_ICON =
  '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12l5 5 9-10"/></svg>';

const nodeId = (n: Element) => (n.classList.contains('owner') ? OWNER_ID : ((n as HTMLElement).dataset.dept ?? ''));
const px = (v: string) => parseFloat(v) || 0;

export function createOrgChartController(o: ChartControllerOptions): ChartController {
  const { viewport, canvas } = o;
  const handles = o.handlesEnabled !== false;
  const scope = (o.owner ?? workspaceScope()).child();

  let press: {
    id: number;
    node: HTMLElement | null;
    moved: boolean;
    dragging: boolean;
    client: { x: number; y: number };
    canvas: { x: number; y: number };
    left: number;
    top: number;
  } | null = null;
  let swallowClick = false;
  let menu: HTMLElement | null = null;
  let menuOverlay: Overlay | null = null;
  let cta: HTMLElement | null = null;
  let ctaClick: () => void = () => {};
  let gesture: {
    kind: 'connect' | 'detach';
    side: Side;
    pointerId: number;
    sourceId: string;
    source: HTMLElement;
    handle: HTMLElement;
    svg: SVGSVGElement;
    path: SVGPathElement;
    target: HTMLElement | null;
  } | null = null;
  let frame: number | null = null;
  let pendingMove: { id: string; x: number; y: number } | null = null;

  const nodeOf = (el: EventTarget | null) => ((el as Element | null)?.closest?.('.dept-node') as HTMLElement | null) ?? null;
  const findNode = (id: string) =>
    id === OWNER_ID
      ? (canvas.querySelector('.dept-node.owner') as HTMLElement | null)
      : (Array.from(canvas.querySelectorAll<HTMLElement>('.dept-node[data-dept]')).find((n) => n.dataset.dept === id) ?? null);

  // child -> parent, read from the drawn edges.
  const parents = () => {
    const m = new Map<string, string>();
    canvas.querySelectorAll('path[data-src][data-tgt]').forEach((p) => m.set(p.getAttribute('data-tgt')!, p.getAttribute('data-src')!));
    return m;
  };
  const isAncestor = (up: Map<string, string>, maybeAncestor: string, of: string) => {
    const seen = new Set<string>();
    for (let cur = up.get(of); cur !== undefined && !seen.has(cur); cur = up.get(cur)) {
      if (cur === maybeAncestor) return true;
      seen.add(cur);
    }
    return false;
  };
  const validTarget = (n: HTMLElement | null, sourceId: string): n is HTMLElement => {
    if (!n || n.classList.contains('owner') || !n.dataset.dept) return false;
    const id = n.dataset.dept;
    if (id === sourceId) return false;
    const up = parents();
    return !isAncestor(up, id, sourceId) && !isAncestor(up, sourceId, id);
  };

  if (handles) {
    canvas.querySelectorAll<HTMLElement>('.dept-node').forEach((n) => {
      const sides: Side[] = n.classList.contains('owner') ? ['bottom'] : ['top', 'left', 'bottom', 'right'];
      for (const side of sides) {
        const h = document.createElement('span');
        h.className = 'dept-handle ' + side;
        h.dataset.handle = side;
        h.dataset.side = side;
        n.appendChild(h);
      }
    });
  }

  const anchorOf = (n: HTMLElement, side: Side) => {
    const left = px(n.style.left);
    const top = px(n.style.top);
    const w = n.offsetWidth;
    const h = n.offsetHeight;
    if (side === 'bottom') return { x: left + w / 2, y: top + h };
    if (side === 'top') return { x: left + w / 2, y: top };
    if (side === 'left') return { x: left, y: top + h / 2 };
    return { x: left + w, y: top + h / 2 };
  };

  const drawGhost = (clientX: number, clientY: number) => {
    if (!gesture) return;
    const a = anchorOf(gesture.source, gesture.side);
    const p = o.clientToCanvas(clientX, clientY);
    const mid = (a.y + p.y) / 2;
    gesture.path.setAttribute('d', `M ${a.x} ${a.y} C ${a.x} ${mid}, ${p.x} ${mid}, ${p.x} ${p.y}`);
  };

  const markTarget = (n: HTMLElement | null) => {
    if (!gesture || gesture.target === n) return;
    gesture.target?.classList.remove('connect-target');
    gesture.target = n;
    n?.classList.add('connect-target');
  };

  const endGesture = () => {
    if (!gesture) return;
    gesture.target?.classList.remove('connect-target');
    gesture.svg.remove();
    try {
      if (gesture.handle.hasPointerCapture?.(gesture.pointerId)) gesture.handle.releasePointerCapture(gesture.pointerId);
    } catch {
      /* gone already */
    }
    gesture = null;
  };

  const closeMenu = () => {
    menuOverlay?.remove();
    menuOverlay = null;
    menu = null;
  };

  // A menu of the overlay kit: it takes the focus, the arrows and Enter work
  // in it, and Escape or Tab closes it back to what had the focus.
  // An item with `checked` is a switch (a checkbox item that says its state).
  const openMenu = (x: number, y: number, items: { html: string; run: () => void; checked?: boolean }[]) => {
    closeMenu();
    const ov = openOverlay({ scope, className: 'dept-menu' });
    const m = ov.el;
    m.style.left = x + 'px';
    m.style.top = y + 'px';
    for (const it of items) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'dept-menu-item';
      patch(b, it.html);
      if (it.checked !== undefined) b.dataset.checked = String(it.checked);
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        closeMenu();
        it.run();
      });
      m.appendChild(b);
    }
    menu = m;
    menuOverlay = ov;
    // The items exist now: the keys, roles and the focus on the first.
    itemKeys(m, ov.scope, '.dept-menu-item');
    for (const b of m.querySelectorAll<HTMLElement>('.dept-menu-item[data-checked]')) {
      b.setAttribute('role', 'menuitemcheckbox');
      b.setAttribute('aria-checked', b.dataset.checked!);
    }
    ov.holdKeys({ menu: true, initial: '.dept-menu-item', onEscape: () => closeMenu() });
  };

  const setSelected = (id: string | null) => {
    canvas.querySelectorAll('.dept-node.selected').forEach((n) => {
      n.classList.remove('selected');
      n.querySelector('.dept-node-talk')?.remove();
    });
    if (id === null) return;
    const n = findNode(id);
    if (!n) return;
    n.classList.add('selected');
    if (n.dataset.dept) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'dept-node-talk';
      b.dataset.talk = n.dataset.dept;
      b.textContent = o.labels?.talk ?? '';
      n.appendChild(b);
    }
  };

  const flushMove = () => {
    frame = null;
    if (pendingMove) o.onNodeMove?.(pendingMove.id, pendingMove.x, pendingMove.y);
    pendingMove = null;
  };
  const cancelMoveFrame = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
    pendingMove = null;
  };

  const onHandleDown = (e: PointerEvent, handle: HTMLElement) => {
    const source = nodeOf(handle);
    if (!source) return;
    e.preventDefault();
    e.stopPropagation();
    swallowClick = true;
    const side = handle.dataset.handle as Side;
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'dept-connect-ghost');
    svg.setAttribute('style', 'position:absolute;left:0;top:0;overflow:visible;pointer-events:none;z-index:5');
    const path = document.createElementNS(SVG_NS, 'path');
    svg.appendChild(path);
    canvas.appendChild(svg);
    gesture = {
      kind: side === 'bottom' || side === 'right' ? 'connect' : 'detach',
      side,
      pointerId: e.pointerId,
      sourceId: nodeId(source),
      source,
      handle,
      svg,
      path,
      target: null,
    };
    try {
      handle.setPointerCapture(e.pointerId);
    } catch {
      /* no capture in this pointer's state */
    }
    drawGhost(e.clientX, e.clientY);
  };

  const onDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const t = e.target as Element | null;
    const handle = t?.closest?.('.dept-handle') as HTMLElement | null;
    if (handle && handles) return onHandleDown(e, handle);
    if (t?.closest?.('.dept-node-talk')) return;
    if (t?.closest?.('.dept-conn-chip, .dept-conn-more')) return;
    const n = nodeOf(t);
    const dept = n && n.dataset.dept ? n : null;
    press = {
      id: e.pointerId,
      node: dept,
      moved: false,
      dragging: false,
      client: { x: e.clientX, y: e.clientY },
      canvas: dept ? o.clientToCanvas(e.clientX, e.clientY) : { x: 0, y: 0 },
      left: dept ? px(dept.style.left) : 0,
      top: dept ? px(dept.style.top) : 0,
    };
  };

  const underPointer = (e: PointerEvent) => document.elementFromPoint?.(e.clientX, e.clientY) ?? null;

  const onMove = (e: PointerEvent) => {
    if (gesture && e.pointerId === gesture.pointerId) {
      drawGhost(e.clientX, e.clientY);
      if (gesture.kind === 'connect') {
        const n = nodeOf(underPointer(e));
        markTarget(validTarget(n, gesture.sourceId) ? n : null);
      }
      return;
    }
    if (!press || e.pointerId !== press.id) return;
    if (!press.moved && Math.hypot(e.clientX - press.client.x, e.clientY - press.client.y) >= MOVE_THRESHOLD) {
      press.moved = true;
      if (press.node) {
        press.dragging = true;
        press.node.classList.add('dragging');
        try {
          press.node.setPointerCapture(e.pointerId);
        } catch {
          /* no capture */
        }
      }
    }
    if (!press.dragging || !press.node) return;
    const p = o.clientToCanvas(e.clientX, e.clientY);
    const left = press.left + (p.x - press.canvas.x);
    const top = press.top + (p.y - press.canvas.y);
    press.node.style.left = left + 'px';
    press.node.style.top = top + 'px';
    pendingMove = { id: press.node.dataset.dept!, x: left, y: top };
    if (frame === null) frame = requestAnimationFrame(flushMove);
  };

  const finishDrag = (cancelled: boolean) => {
    if (!press?.node) return;
    const n = press.node;
    const id = n.dataset.dept!;
    n.classList.remove('dragging');
    try {
      if (n.hasPointerCapture?.(press.id)) n.releasePointerCapture(press.id);
    } catch {
      /* released */
    }
    cancelMoveFrame();
    const left = px(n.style.left);
    const top = px(n.style.top);
    if (cancelled) {
      o.onNodeMove?.(id, left, top);
      return;
    }
    const x = Math.round(left);
    const y = Math.round(top);
    n.style.left = x + 'px';
    n.style.top = y + 'px';
    o.onPositionSave?.(id, x, y);
    o.onNodeMove?.(id, x, y);
  };

  const onUp = (e: PointerEvent) => {
    if (gesture && e.pointerId === gesture.pointerId) {
      const g = gesture;
      endGesture();
      const at = underPointer(e);
      if (!at || !(at === viewport || viewport.contains(at))) return;
      const n = nodeOf(at);
      if (g.kind === 'connect') {
        if (validTarget(n, g.sourceId)) o.onConnect?.(n.dataset.dept!, g.sourceId);
      } else if (!n) {
        o.onDetach?.(g.sourceId);
      }
      return;
    }
    if (!press || e.pointerId !== press.id) return;
    if (press.moved) swallowClick = true;
    if (press.dragging) finishDrag(false);
    press = null;
  };

  const onCancel = (e: PointerEvent) => {
    if (gesture && e.pointerId === gesture.pointerId) return endGesture();
    if (!press || e.pointerId !== press.id) return;
    if (press.dragging) finishDrag(true);
    press = null;
  };

  const onClick = (e: MouseEvent) => {
    if (swallowClick) {
      swallowClick = false;
      return;
    }
    const t = e.target as Element | null;
    if (t?.closest?.('.dept-handle')) return;
    if (t?.closest?.('.dept-conn-chip, .dept-conn-more')) return;
    const talk = t?.closest?.('.dept-node-talk') as HTMLElement | null;
    closeMenu();
    if (talk) {
      const n = nodeOf(talk);
      if (n?.dataset.dept) o.onTalkToDept?.(n.dataset.dept, n.dataset.name ?? '');
      return;
    }
    const n = nodeOf(t);
    if (n) setSelected(nodeId(n));
    else if (!t?.closest?.('.dept-menu, .dept-empty-cta, .dept-zoomctl, .conn-fab')) setSelected(null);
  };

  const onDblClick = (e: MouseEvent) => {
    if (!handles) return;
    const t = e.target as Element | null;
    const handle = t?.closest?.('.dept-handle') as HTMLElement | null;
    const n = nodeOf(t);
    if (handle && n) {
      const side = handle.dataset.handle;
      const id = nodeId(n);
      if (side === 'bottom' || side === 'right') {
        canvas.querySelectorAll('path[data-src][data-tgt]').forEach((p) => {
          if (p.getAttribute('data-src') === id) o.onDetach?.(p.getAttribute('data-tgt')!);
        });
      } else {
        o.onDetach?.(id);
      }
      return;
    }
    const dot = t?.closest?.('.dept-agent-dot') as HTMLElement | null;
    if (dot && n?.dataset.dept) return o.onAgentPrompt?.(n.dataset.dept, dot.dataset.agent ?? null);
    if (n?.dataset.dept) return o.onDeptPrompt?.(n.dataset.dept);
    const edge = t?.closest?.('path[data-tgt]');
    if (edge && canvas.contains(edge)) o.onDetach?.(edge.getAttribute('data-tgt')!);
  };

  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    contextMenuAt(e.target as Element | null, e.clientX, e.clientY);
  };
  // The menu key or Shift+F10: on a focused member its menu; on the canvas
  // itself or a node (which has no menu of its own) the canvas menu, which a
  // keyboard could not reach otherwise: the canvas has no empty place to focus.
  const onViewportKey = (e: KeyboardEvent) => {
    const t = e.target;
    if (!isContextMenuKey(e) || !(t instanceof Element)) return;
    const member = t.closest('.dept-member');
    if (!member && t !== viewport && !nodeOf(t) && !t.closest('.dept-node-talk')) return;
    e.preventDefault();
    const { x, y } = menuPointFor(t);
    contextMenuAt(member ?? viewport, x, y);
  };

  const contextMenuAt = (t: Element | null, x: number, y: number) => {
    const member = t?.closest?.('.dept-member') as HTMLElement | null;
    if (member) {
      if (!o.canManageMembers || !o.onToggleSubtreeRead) return;
      const on = member.dataset.subtree === '1';
      const toggle = o.onToggleSubtreeRead;
      openMenu(x, y, [
        {
          html: `<span class="dept-menu-check${on ? ' on' : ''}">${CHECK_ICON}</span><span></span>`,
          run: () => toggle(member.dataset.dept ?? '', member.dataset.member ?? '', member.dataset.name ?? '', !on),
          checked: on,
        },
      ]);
      menu?.querySelector('.dept-menu-item span:last-child')?.append(o.subtreeReadLabel ?? '');
      return;
    }
    if (nodeOf(t) || t?.closest?.('.dept-node-talk')) return;
    openMenu(x, y, [{ html: '', run: () => o.onOpenAiSetup?.() }]);
    menu?.querySelector('.dept-menu-item')?.append(o.labels?.aiSetup ?? '');
  };

  const onKey = (e: KeyboardEvent) => {
    // An open menu has its Escape from the overlay stack.
    if (keyName(e) !== 'Escape') return;
    endGesture();
  };
  const onDocDown = (e: PointerEvent) => {
    if (menu && !menu.contains(e.target as Node)) closeMenu();
  };

  scope.onDispose(() => {
    closeMenu();
    cta?.remove();
    setSelected(null);
    endGesture();
    press = null;
    cancelMoveFrame();
  });
  // A Tab stop of its own: the canvas menu opens on it by the menu key.
  viewport.tabIndex = 0;
  scope.listen(viewport, 'pointerdown', onDown);
  scope.listen(viewport, 'pointermove', onMove);
  scope.listen(viewport, 'pointerup', onUp);
  scope.listen(viewport, 'pointercancel', onCancel);
  scope.listen(viewport, 'click', onClick);
  scope.listen(viewport, 'dblclick', onDblClick);
  scope.listen(viewport, 'contextmenu', onContextMenu);
  scope.listen(viewport, 'keydown', onViewportKey);
  scope.listen(document, 'keydown', onKey);
  scope.listen(document, 'pointerdown', onDocDown, { capture: true });

  return {
    setSelected,
    renderEmptyCta(show, onClick, texts) {
      ctaClick = onClick;
      if (!show) {
        cta?.remove();
        return;
      }
      if (!cta) {
        cta = document.createElement('div');
        cta.className = 'dept-empty-cta';
        patch(cta, '<div class="dept-empty-cta-title"></div><button type="button" class="dept-empty-cta-btn"></button>');
        cta.querySelector('button')!.addEventListener('click', () => ctaClick());
      }
      cta.querySelector('.dept-empty-cta-title')!.textContent = texts.title;
      cta.querySelector('button')!.textContent = texts.btn;
      viewport.appendChild(cta);
    },
    destroy: () => scope.dispose(),
  };
}

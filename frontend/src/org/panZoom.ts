// Panning and zooming of the chart's canvas inside its clipped viewport:
// drag on empty space, wheel zoom eased over animation frames, the zoom
// buttons, fit-to-view and client-to-canvas conversion. Presses inside a node
// are left to the chart's own controller.
//
//   const pz = createPanZoom(viewport, canvas, { minZoom: 0.5, maxZoom: 2 });
//   pz.fit(w, h);  pz.zoomIn();  pz.clientToCanvas(e.clientX, e.clientY);  pz.destroy();
//
// Its listeners and timer are a scope under `owner` (the workspace unless
// told): destroy() ends it, and so does the end of the owner.

import { MutableDisposable, type Scope } from '../core/lifecycle';
import { workspaceScope } from '../shell/scopes';

export const PAN_ZOOM = {
  minZoom: 0.5,
  maxZoom: 2,
  fitMargin: 40,
  panThreshold: 4,
  zoomStep: 1.2,
  wheelFactor: 0.006,
  lineHeight: 16,
  easing: 0.25,
  snap: 0.0005,
} as const;

const NODE_SELECTOR = '[data-dept],[data-node],.dept-node';

export interface PanZoom {
  zoomIn(): void;
  zoomOut(): void;
  fit(width: number, height: number): void;
  clientToCanvas(clientX: number, clientY: number): { x: number; y: number };
  destroy(): void;
}

export function createPanZoom(
  viewport: HTMLElement,
  canvas: HTMLElement,
  options: { minZoom?: number; maxZoom?: number; owner?: Scope } = {},
): PanZoom {
  const scope = (options.owner ?? workspaceScope()).child();
  const min = options.minZoom ?? PAN_ZOOM.minZoom;
  const max = options.maxZoom ?? PAN_ZOOM.maxZoom;
  const clamp = (s: number) => Math.min(max, Math.max(min, s));
  let x = 0;
  let y = 0;
  let scale = clamp(1);
  let target = scale;
  let frame: number | null = null;
  const anchor = { cx: 0, cy: 0, vx: 0, vy: 0 };
  let pointerId: number | null = null;
  let panning = false;
  let start = { x: 0, y: 0 };
  let last = { x: 0, y: 0 };
  // The window listener and the timer that take the click after a pan.
  const swallower = new MutableDisposable<Scope>();

  const apply = () => {
    canvas.style.transform = `translate(${x}px, ${y}px) scale(${scale})`;
  };
  canvas.style.transformOrigin = '0 0';
  apply();

  const cancelFrame = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  };

  const zoomAbout = (requested: number, px: number, py: number) => {
    cancelFrame();
    const next = clamp(requested);
    const factor = next / scale;
    x = px - (px - x) * factor;
    y = py - (py - y) * factor;
    scale = target = next;
    apply();
  };

  const ease = () => {
    frame = null;
    if (Math.abs(target - scale) < PAN_ZOOM.snap) scale = target;
    else scale += (target - scale) * PAN_ZOOM.easing;
    x = anchor.vx - anchor.cx * scale;
    y = anchor.vy - anchor.cy * scale;
    apply();
    if (scale !== target) frame = requestAnimationFrame(ease);
  };

  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    const box = viewport.getBoundingClientRect();
    anchor.vx = e.clientX - box.left;
    anchor.vy = e.clientY - box.top;
    anchor.cx = (anchor.vx - x) / scale;
    anchor.cy = (anchor.vy - y) / scale;
    const unit = e.deltaMode === 1 ? PAN_ZOOM.lineHeight : e.deltaMode === 2 ? viewport.clientHeight : 1;
    target = clamp(target * Math.exp(-e.deltaY * unit * PAN_ZOOM.wheelFactor));
    if (frame === null) frame = requestAnimationFrame(ease);
  };

  const dropSwallower = () => swallower.clear();

  // Only the click that the release itself produces: the zero-delay timer
  // removes the listener before any later click.
  const swallowNextClick = () => {
    const s = scope.child();
    swallower.value = s;
    s.listen(
      window,
      'click',
      (e) => {
        e.preventDefault();
        e.stopPropagation();
        dropSwallower();
      },
      true,
    );
    s.timeout(dropSwallower, 0);
  };

  const onDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    if ((e.target as Element | null)?.closest?.(NODE_SELECTOR)) return;
    pointerId = e.pointerId;
    start = last = { x: e.clientX, y: e.clientY };
    panning = false;
    try {
      viewport.setPointerCapture(e.pointerId);
    } catch {
      /* the pointer is already gone */
    }
  };

  const onMove = (e: PointerEvent) => {
    if (pointerId === null || e.pointerId !== pointerId) return;
    const dx = e.clientX - last.x;
    const dy = e.clientY - last.y;
    last = { x: e.clientX, y: e.clientY };
    if (!panning && Math.hypot(e.clientX - start.x, e.clientY - start.y) >= PAN_ZOOM.panThreshold) {
      panning = true;
      viewport.classList.add('is-panning');
    }
    if (!panning) return;
    x += dx;
    y += dy;
    apply();
    e.preventDefault();
  };

  const onUp = (e: PointerEvent) => {
    if (pointerId === null || e.pointerId !== pointerId) return;
    try {
      if (viewport.hasPointerCapture?.(e.pointerId)) viewport.releasePointerCapture(e.pointerId);
    } catch {
      /* released already */
    }
    pointerId = null;
    if (panning) {
      panning = false;
      viewport.classList.remove('is-panning');
      swallowNextClick();
    }
  };

  scope.onDispose(() => {
    cancelFrame();
    dropSwallower();
    viewport.classList.remove('is-panning');
    pointerId = null;
  });
  scope.listen(viewport, 'pointerdown', onDown);
  scope.listen(viewport, 'pointermove', onMove);
  scope.listen(viewport, 'pointerup', onUp);
  scope.listen(viewport, 'pointercancel', onUp);
  scope.listen(viewport, 'wheel', onWheel, { passive: false });

  return {
    zoomIn: () => zoomAbout(scale * PAN_ZOOM.zoomStep, viewport.clientWidth / 2, viewport.clientHeight / 2),
    zoomOut: () => zoomAbout(scale / PAN_ZOOM.zoomStep, viewport.clientWidth / 2, viewport.clientHeight / 2),
    fit(width: number, height: number) {
      cancelFrame();
      const vw = viewport.clientWidth;
      const vh = viewport.clientHeight;
      if (!(width > 0) || !(height > 0) || !(vw > 0) || !(vh > 0)) {
        x = y = 0;
        scale = target = clamp(1);
      } else {
        const m = PAN_ZOOM.fitMargin * 2;
        scale = target = clamp(Math.min((vw - m) / width, (vh - m) / height));
        x = (vw - width * scale) / 2;
        y = (vh - height * scale) / 2;
      }
      apply();
    },
    clientToCanvas(clientX: number, clientY: number) {
      const box = viewport.getBoundingClientRect();
      return { x: (clientX - box.left - x) / scale, y: (clientY - box.top - y) / scale };
    },
    destroy: () => scope.dispose(),
  };
}

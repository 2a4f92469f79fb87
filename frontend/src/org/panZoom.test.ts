import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPanZoom, type PanZoom } from './panZoom';

let viewport: HTMLElement;
let canvas: HTMLElement;
let pz: PanZoom;

function sized(el: HTMLElement, w: number, h: number): void {
  Object.defineProperty(el, 'clientWidth', { value: w, configurable: true });
  Object.defineProperty(el, 'clientHeight', { value: h, configurable: true });
  el.getBoundingClientRect = () => ({
    left: 10,
    top: 20,
    width: w,
    height: h,
    right: 10 + w,
    bottom: 20 + h,
    x: 10,
    y: 20,
    toJSON: () => ({}),
  });
}

function transform(): { x: number; y: number; s: number } {
  const m = /translate\((-?[\d.e-]+)px, (-?[\d.e-]+)px\) scale\(([\d.e-]+)\)/.exec(canvas.style.transform)!;
  return { x: Number(m[1]), y: Number(m[2]), s: Number(m[3]) };
}

function pointer(type: string, target: EventTarget, x: number, y: number, button = 0): void {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button });
  Object.defineProperty(e, 'pointerId', { value: 1 });
  target.dispatchEvent(e);
}

beforeEach(() => {
  document.body.innerHTML = '<div id="vp"><div id="cv"><div class="dept-node" id="node"></div><div id="empty"></div></div></div>';
  viewport = document.getElementById('vp')!;
  canvas = document.getElementById('cv')!;
  sized(viewport, 800, 600);
  pz = createPanZoom(viewport, canvas);
});
afterEach(() => {
  pz.destroy();
  vi.useRealTimers();
});

describe('fit and zoom', () => {
  it.each([
    ['an area larger than the viewport', 1000, 500, 800, 600, { x: 40, y: 120, s: 0.72 }],
    ['a zero-sized area', 0, 500, 800, 600, { x: 0, y: 0, s: 1 }],
    ['a zero-sized viewport', 1000, 500, 0, 0, { x: 0, y: 0, s: 1 }],
    ['a tiny area (clamped to the maximum)', 10, 10, 800, 600, { x: 390, y: 290, s: 2 }],
  ])('fit of %s', (_n, w, h, vw, vh, expected) => {
    sized(viewport, vw, vh);
    pz.fit(w, h);
    const t = transform();
    expect(t.s).toBeCloseTo(expected.s, 10);
    expect(t.x).toBeCloseTo(expected.x, 10);
    expect(t.y).toBeCloseTo(expected.y, 10);
  });

  it('zooms about the centre and stops at the maximum', () => {
    pz.zoomIn();
    let t = transform();
    expect(t.s).toBeCloseTo(1.2);
    expect(t.x).toBeCloseTo(400 - 400 * 1.2);
    for (let i = 0; i < 10; i++) pz.zoomIn();
    t = transform();
    expect(t.s).toBe(2);
    pz.zoomIn();
    expect(transform()).toEqual(t);
  });

  it('converts client points through the translation and scale', () => {
    pz.fit(1000, 500);
    expect(pz.clientToCanvas(10 + 40, 20 + 120)).toEqual({ x: 0, y: 0 });
    const p = pz.clientToCanvas(10 + 40 + 72, 20 + 120 + 36);
    expect(p.x).toBeCloseTo(100);
    expect(p.y).toBeCloseTo(50);
  });
});

describe('wheel', () => {
  it('eases towards e^(-delta × 0.006) per event and keeps the anchor point still', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    const e = new WheelEvent('wheel', { deltaY: 3, deltaMode: 1, clientX: 210, clientY: 220, cancelable: true });
    viewport.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(frames).toHaveLength(1);
    for (let i = 0; i < 200 && frames.length; i++) frames.shift()!(0);
    const t = transform();
    expect(t.s).toBeCloseTo(Math.exp(-0.288), 6);
    // The canvas point under the pointer (200, 200) stays under it.
    expect((200 - t.x) / t.s).toBeCloseTo(200, 6);
    vi.unstubAllGlobals();
  });

  it('a button zoom during the easing cancels it', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', () => frames.splice(0));
    viewport.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, cancelable: true }));
    pz.zoomOut();
    expect(frames).toHaveLength(0);
    expect(transform().s).toBeCloseTo(1 / 1.2);
    vi.unstubAllGlobals();
  });
});

describe('panning', () => {
  const empty = () => document.getElementById('empty')!;

  it('a drag under 4 px does not pan and its click goes through', () => {
    pointer('pointerdown', empty(), 100, 100);
    pointer('pointermove', empty(), 102, 102);
    pointer('pointerup', empty(), 102, 102);
    expect(transform()).toEqual({ x: 0, y: 0, s: 1 });
    const onClick = vi.fn();
    empty().addEventListener('click', onClick);
    empty().click();
    expect(onClick).toHaveBeenCalledOnce();
  });

  it('a real pan moves by the deltas from the crossing move on and swallows only the release click', async () => {
    vi.useFakeTimers();
    pointer('pointerdown', empty(), 100, 100);
    pointer('pointermove', empty(), 102, 100);
    expect(viewport.classList.contains('is-panning')).toBe(false);
    pointer('pointermove', empty(), 105, 100);
    expect(viewport.classList.contains('is-panning')).toBe(true);
    pointer('pointermove', empty(), 115, 110);
    pointer('pointerup', empty(), 115, 110);
    expect(transform()).toEqual({ x: 13, y: 10, s: 1 });
    expect(viewport.classList.contains('is-panning')).toBe(false);
    const onClick = vi.fn();
    empty().addEventListener('click', onClick);
    empty().click();
    expect(onClick).not.toHaveBeenCalled();
    vi.runAllTimers();
    empty().click();
    expect(onClick).toHaveBeenCalledOnce();
  });

  it.each([
    ['on a node', () => document.getElementById('node')!, 0],
    ['with the secondary button', () => document.getElementById('empty')!, 2],
  ])('a press %s never pans', (_n, target, button) => {
    pointer('pointerdown', target(), 100, 100, button);
    pointer('pointermove', target(), 150, 150);
    expect(transform().x).toBe(0);
  });

  it('destroy removes the listeners and the panning class', () => {
    pointer('pointerdown', empty(), 100, 100);
    pointer('pointermove', empty(), 120, 100);
    pz.destroy();
    expect(viewport.classList.contains('is-panning')).toBe(false);
    pointer('pointermove', empty(), 160, 100);
    expect(transform().x).toBe(20);
  });
});

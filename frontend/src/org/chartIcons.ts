// The chart's icons, put into the mode buttons and the zoom bar that the
// main layout draws: inline SVGs on a 24-unit view box, stroked in the
// current colour.
//
//   applyChartIcons();   // after every layout draw

import { lineIcon as svg } from '../core/icons';
import { patch } from '../core/patch';

export const CHART_ICONS = {
  chartToggle: svg(
    18,
    '<circle cx="12" cy="5" r="2.5"/><path d="M8 11a4 4 0 0 1 8 0"/><path d="M12 11v4M12 15l-5 3M12 15l5 3"/><circle cx="6" cy="19" r="1.5"/><circle cx="18" cy="19" r="1.5"/>',
  ),
  connector: svg(24, '<path d="M9 2v5M15 2v5"/><rect x="6" y="7" width="12" height="6" rx="2"/><path d="M12 13v3a4 4 0 0 1-4 4H6"/>'),
  zoomIn: svg(16, '<circle cx="11" cy="11" r="7"/><path d="M21 21l-4.3-4.3M11 8v6M8 11h6"/>'),
  zoomOut: svg(16, '<circle cx="11" cy="11" r="7"/><path d="M21 21l-4.3-4.3M8 11h6"/>'),
  fit: svg(16, '<path d="M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5"/>'),
  grid: svg(18, '<rect x="3" y="3" width="18" height="18" rx="4"/><path d="M12 3v18M3 12h18"/>'),
  arrange: svg(
    18,
    '<rect x="9" y="3" width="6" height="5" rx="1"/><rect x="3" y="16" width="6" height="5" rx="1"/><rect x="15" y="16" width="6" height="5" rx="1"/><path d="M12 8v4M6 16v-4h12v4"/>',
    1.9,
  ),
};

const PLACES: [string, keyof typeof CHART_ICONS][] = [
  ['depttoggle', 'chartToggle'],
  ['gridtoggle', 'grid'],
  ['zoomin', 'zoomIn'],
  ['zoomout', 'zoomOut'],
  ['zoomreset', 'fit'],
  ['deptarrange', 'arrange'],
  ['connfab', 'connector'],
];

export function applyChartIcons(): void {
  for (const [id, icon] of PLACES) {
    const el = document.getElementById(id);
    if (el) patch(el, CHART_ICONS[icon]);
  }
}

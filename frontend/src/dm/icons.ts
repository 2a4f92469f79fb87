// The area's line icons (stroke in the current colour).

import { lineIcon as svg } from '../core/icons';

export const ICONS = {
  chevronLeft: svg(18, '<path d="M15 18l-6-6 6-6"/>'),
  plus: svg(18, '<path d="M12 5v14M5 12h14"/>'),
  pencil: svg(16, '<path d="M12 20h9"/><path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z"/>'),
  people: svg(16, '<circle cx="9" cy="8" r="3"/><path d="M3 20a6 6 0 0 1 12 0"/><path d="M16 4a3 3 0 0 1 0 6M21 20a6 6 0 0 0-4-5.6"/>'),
  dots: svg(18, '<circle cx="5" cy="12" r="1"/><circle cx="12" cy="12" r="1"/><circle cx="19" cy="12" r="1"/>'),
  flag: svg(16, '<path d="M4 21V4h12l-2 4 2 4H4"/>'),
  block: svg(16, '<circle cx="12" cy="12" r="9"/><path d="M5.6 5.6l12.8 12.8"/>'),
  trash: svg(14, '<path d="M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14"/>'),
  doc: svg(16, '<path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><path d="M14 2v6h6"/>'),
  video: svg(16, '<rect x="2" y="6" width="14" height="12" rx="2"/><path d="M16 10l6-3v10l-6-3"/>'),
  bubble: svg(22, '<path d="M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z"/>'),
  play: svg(14, '<path d="M7 4l13 8-13 8z" fill="currentColor"/>'),
  pause: svg(14, '<path d="M8 4v16M16 4v16"/>'),
  wave: svg(14, '<path d="M4 10v4M8 7v10M12 4v16M16 7v10M20 10v4"/>'),
  download: svg(16, '<path d="M12 4v11M7 10l5 5 5-5M5 20h14"/>'),
};

// Line icons as markup: an inline SVG on a 24-unit view box, stroked in the
// current colour with round caps and joins, hidden from assistive technology.
//
//   const plus = lineIcon(18, '<path d="M12 5v14M5 12h14"/>');

export function lineIcon(size: number, body: string, strokeWidth = 2): string {
  return `<svg viewBox="0 0 24 24" width="${size}" height="${size}" fill="none" stroke="currentColor" stroke-width="${strokeWidth}" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;
}

// Where the palette's rows and group headers lie in its list, and which rows a scroll position
// shows: every row and header has a fixed height, so the list draws only what is in view.
import type { PaletteEntry } from "./palette";

export const ROW_HEIGHT = 44;
export const HEAD_HEIGHT = 26;
/** Rows drawn beyond each edge of the view. */
const OVERSCAN = 8;

export interface ListLayout {
  /** The top of each row. */
  readonly tops: Float64Array;
  /** A header before every row whose group differs from the row before it (and the first). */
  readonly heads: readonly { readonly group: string; readonly top: number }[];
  readonly height: number;
}

export function list_layout(rows: readonly PaletteEntry[]): ListLayout {
  const tops = new Float64Array(rows.length);
  const heads: { group: string; top: number }[] = [];
  let top = 0;
  for (let i = 0; i < rows.length; i++) {
    if (i === 0 || rows[i - 1].group !== rows[i].group) {
      heads.push({ group: rows[i].group, top });
      top += HEAD_HEIGHT;
    }
    tops[i] = top;
    top += ROW_HEIGHT;
  }
  return { tops, heads, height: top };
}

/** The rows [first, last) to draw for a view of `height` pixels scrolled to `scroll`. */
export function visible_range(
  layout: ListLayout,
  scroll: number,
  height: number,
): { first: number; last: number; top: number; bottom: number } {
  const top = scroll - OVERSCAN * ROW_HEIGHT;
  const bottom = scroll + height + OVERSCAN * ROW_HEIGHT;
  const n = layout.tops.length;
  // The first row that ends below `top`, by bisection.
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (layout.tops[mid] + ROW_HEIGHT <= top) lo = mid + 1;
    else hi = mid;
  }
  let last = lo;
  while (last < n && layout.tops[last] < bottom) last++;
  return { first: lo, last, top, bottom };
}

// The canvas's geometry: places in canvas units, its constants, and the pure rules that find a
// free place, zoom around a point, snap dragged edges, maximize, show everything and lay a grid.

/** An item's place in canvas units (not rounded). */
export interface CanvasPlace {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Point {
  x: number;
  y: number;
}

/** What the rules need of the canvas as it is on screen. */
export interface CanvasView {
  /** `visible_canvas_width`, in pixels. */
  width: number;
  /** The stage's client height, in pixels. */
  height: number;
  pan: Point;
  zoom: number;
}

/** Snap lines drawn while dragging, in canvas units; null where nothing snapped. */
export interface Guides {
  x: number | null;
  y: number | null;
}

export const ZOOM_MIN = 0.4;
export const ZOOM_MAX = 1.6;
export const PANE_SIZE = { w: 520, h: 340 } as const;
export const NOTE_SIZE = { w: 260, h: 200 } as const;
export const PREVIEW_SIZE = { w: 460, h: 340 } as const;
export const SLOT_ORIGIN = 32;
export const SLOT_GAP = 28;
export const SLOTS_TRIED = 60;
export const FALLBACK_ORIGIN = 40;
export const DRAG_THRESHOLD = 4;
export const SNAP_DISTANCE = 8;
export const SNAP_GAP = 16;
export const MIN_SIZE = { w: 260, h: 160 } as const;
export const MAXIMIZE_MARGIN = 16;
export const GRID_GAP = 24;
export const GRID_COLUMN = 420 + GRID_GAP;
export const ZOOM_STEP = 1.2;
export const WHEEL_RATE = 0.0015;
export const DOT_GRID = 22;
/** How long the wheel rests before the items are laid out at its zoom. */
export const ZOOM_SETTLE_MS = 160;
/** How long the layout animation marks the stage. */
export const LAYOUT_ANIMATION_MS = 420;

export const NO_GUIDES: Guides = { x: null, y: null };

export function clamp_zoom(z: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));
}

/** The window's inner width less the open sidebar, never under 480. */
export function visible_canvas_width(inner_width: number, sidebar_width: number | null): number {
  return Math.max(480, inner_width - (sidebar_width ?? 0));
}

/** Whether two places overlap; touching edges do not. */
export function collides(a: CanvasPlace, b: CanvasPlace): boolean {
  return a.x < b.x + b.w && a.x + a.w > b.x && a.y < b.y + b.h && a.y + a.h > b.y;
}

/**
 * The first of 60 candidate places, in rows from the visible top-left corner, that overlaps no
 * taken place; when all collide, a place near that corner.
 */
export function find_free_slot(
  taken: readonly CanvasPlace[],
  w: number,
  h: number,
  view: CanvasView,
): CanvasPlace {
  const { pan, zoom } = view;
  const columns = Math.max(1, Math.floor((view.width / zoom - SLOT_ORIGIN) / (w + SLOT_GAP)));
  const ox = (SLOT_ORIGIN - pan.x) / zoom;
  const oy = (SLOT_ORIGIN - pan.y) / zoom;
  for (let t = 0; t < SLOTS_TRIED; t++) {
    const place = {
      x: ox + (t % columns) * (w + SLOT_GAP),
      y: oy + Math.floor(t / columns) * (h + SLOT_GAP),
      w,
      h,
    };
    if (!taken.some((b) => collides(place, b))) return place;
  }
  return { x: (FALLBACK_ORIGIN - pan.x) / zoom, y: (FALLBACK_ORIGIN - pan.y) / zoom, w, h };
}

/** The zoom and pan that put zoom `z` around the stage point (cx, cy); null when unchanged. */
export function zoom_around(
  view: Pick<CanvasView, "pan" | "zoom">,
  z: number,
  cx: number,
  cy: number,
): { zoom: number; pan: Point } | null {
  const m = clamp_zoom(z);
  if (Math.abs(m - view.zoom) < 0.0005) return null;
  const x = (cx - view.pan.x) / view.zoom;
  const y = (cy - view.pan.y) / view.zoom;
  return { zoom: m, pan: { x: Math.round(cx - x * m), y: Math.round(cy - y * m) } };
}

/** The canvas point under a stage point. */
export function canvas_point(view: Pick<CanvasView, "pan" | "zoom">, px: number, py: number) {
  return { x: (px - view.pan.x) / view.zoom, y: (py - view.pan.y) / view.zoom };
}

/**
 * The closest line (or, with a size, the far edge on a line) within 8 screen pixels of v; the
 * first of equally close candidates wins.
 */
export function snap_to_lines(
  v: number,
  size: number,
  lines: readonly number[],
  zoom: number,
): { at: number; line: number } | null {
  const limit = SNAP_DISTANCE / zoom;
  let best: { at: number; line: number } | null = null;
  let best_distance = Infinity;
  for (const line of lines) {
    const candidates = size !== 0 ? [line, line - size] : [line];
    for (const at of candidates) {
      const d = Math.abs(v - at);
      if (d <= limit && d < best_distance) {
        best = { at, line };
        best_distance = d;
      }
    }
  }
  return best;
}

export interface DragStep {
  place: CanvasPlace;
  guides: Guides;
}

/** A move by (dx, dy) canvas units from `start`, snapped to the others' edges unless `free`. */
export function moved_place(
  start: CanvasPlace,
  dx: number,
  dy: number,
  others: readonly CanvasPlace[],
  zoom: number,
  free: boolean,
): DragStep {
  let x = start.x + dx;
  let y = start.y + dy;
  const guides: Guides = { x: null, y: null };
  if (!free) {
    const xs = others.flatMap((o) => [o.x, o.x + o.w, o.x + o.w + SNAP_GAP, o.x - SNAP_GAP]);
    const ys = others.flatMap((o) => [o.y, o.y + o.h, o.y + o.h + SNAP_GAP, o.y - SNAP_GAP]);
    const sx = snap_to_lines(x, start.w, xs, zoom);
    const sy = snap_to_lines(y, start.h, ys, zoom);
    if (sx) [x, guides.x] = [sx.at, sx.line];
    if (sy) [y, guides.y] = [sy.at, sy.line];
  }
  return { place: { ...start, x, y }, guides };
}

/** A resize by (dx, dy) from `start`: never under 260 × 160, edges snapped unless `free`. */
export function resized_place(
  start: CanvasPlace,
  dx: number,
  dy: number,
  others: readonly CanvasPlace[],
  zoom: number,
  free: boolean,
): DragStep {
  let w = Math.max(MIN_SIZE.w, start.w + dx);
  let h = Math.max(MIN_SIZE.h, start.h + dy);
  const guides: Guides = { x: null, y: null };
  if (!free) {
    const xs = others.flatMap((o) => [o.x, o.x + o.w, o.x - SNAP_GAP]);
    const ys = others.flatMap((o) => [o.y, o.y + o.h, o.y - SNAP_GAP]);
    const sx = snap_to_lines(start.x + w, 0, xs, zoom);
    const sy = snap_to_lines(start.y + h, 0, ys, zoom);
    if (sx && sx.at - start.x >= MIN_SIZE.w) [w, guides.x] = [sx.at - start.x, sx.line];
    if (sy && sy.at - start.y >= MIN_SIZE.h) [h, guides.y] = [sy.at - start.y, sy.line];
  }
  return { place: { ...start, w, h }, guides };
}

/** The place that fills the visible area with a 16 px margin, leaving room for the toolbar. */
export function maximized_place(view: CanvasView): CanvasPlace {
  const { pan, zoom } = view;
  return {
    x: (MAXIMIZE_MARGIN - pan.x) / zoom,
    y: (MAXIMIZE_MARGIN - pan.y) / zoom,
    w: (view.width - 2 * MAXIMIZE_MARGIN) / zoom,
    h: Math.max(200, view.height - 96) / zoom,
  };
}

/** The zoom (at most 1) and pan that show every place, centred, 32 px from the top. */
export function show_all_view(
  places: readonly CanvasPlace[],
  view: CanvasView,
): { zoom: number; pan: Point } | null {
  if (places.length === 0) return null;
  const bx = Math.min(...places.map((p) => p.x));
  const by = Math.min(...places.map((p) => p.y));
  const bw = Math.max(...places.map((p) => p.x + p.w)) - bx;
  const bh = Math.max(...places.map((p) => p.y + p.h)) - by;
  const d = Math.max(ZOOM_MIN, Math.min(1, (view.width - 64) / bw, (view.height - 120) / bh));
  const zoom = Math.round(d * 100) / 100;
  return {
    zoom,
    pan: { x: Math.round((view.width - bw * zoom) / 2 - bx * zoom), y: Math.round(32 - by * zoom) },
  };
}

/** Places of n items in rows of equal cells that fill the visible width at the zoom. */
export function grid_places(n: number, view: CanvasView): CanvasPlace[] {
  const g = view.width / view.zoom - 64;
  const columns = Math.max(1, Math.min(n, Math.floor((g + GRID_GAP) / GRID_COLUMN)));
  const w = Math.floor((g - (columns - 1) * GRID_GAP) / columns);
  const h = Math.round(Math.min(380, Math.max(260, w * 0.62)));
  return Array.from({ length: n }, (_, i) => ({
    x: 32 + (i % columns) * (w + GRID_GAP),
    y: 32 + Math.floor(i / columns) * (h + GRID_GAP),
    w,
    h,
  }));
}

/** The screen box of a place inside the stage. */
export function screen_box(place: CanvasPlace, view: Pick<CanvasView, "pan" | "zoom">) {
  return {
    left: place.x * view.zoom + view.pan.x,
    top: place.y * view.zoom + view.pan.y,
    width: place.w * view.zoom,
    height: place.h * view.zoom,
  };
}

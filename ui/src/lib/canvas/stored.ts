// The canvas's stored form under `kivo.canvas.v1`: sticky notes, pan and zoom, read back with
// every element checked so that a damaged value costs only its bad parts.
import { clamp_zoom, type CanvasPlace, type Point } from "./geometry";

export const CANVAS_KEY = "kivo.canvas.v1";

/** A sticky note: its text and its place. */
export interface StickyNote extends CanvasPlace {
  /** "note-" and the milliseconds since 1970 in base 36. */
  id: string;
  text: string;
}

export interface StoredCanvas {
  notes: StickyNote[];
  pan: Point;
  zoom: number;
}

export const CANVAS_DEFAULTS: StoredCanvas = { notes: [], pan: { x: 0, y: 0 }, zoom: 1 };

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

const is_object = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

/**
 * The notes of a stored list: each an object with a text id not seen before and a place of four
 * finite numbers; a text that is not text reads as empty. Anything else is left out.
 */
function read_notes(value: unknown): StickyNote[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const notes: StickyNote[] = [];
  for (const item of value) {
    if (!is_object(item)) continue;
    const { id, text, x, y, w, h } = item;
    if (typeof id !== "string" || id === "" || seen.has(id)) continue;
    if (!finite(x) || !finite(y) || !finite(w) || !finite(h)) continue;
    seen.add(id);
    notes.push({ id, text: typeof text === "string" ? text : "", x, y, w, h });
  }
  return notes;
}

/** The stored canvas in `text`; nothing stored, or text that does not parse, gives the defaults. */
export function parse_canvas(text: string | null): StoredCanvas {
  if (text === null) return structuredClone(CANVAS_DEFAULTS);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return structuredClone(CANVAS_DEFAULTS);
  }
  if (!is_object(value)) return structuredClone(CANVAS_DEFAULTS);
  const pan = value.pan;
  return {
    notes: read_notes(value.notes),
    pan: is_object(pan) && finite(pan.x) && finite(pan.y) ? { x: pan.x, y: pan.y } : { x: 0, y: 0 },
    zoom: finite(value.zoom) ? clamp_zoom(value.zoom) : 1,
  };
}

/** The text stored for the canvas. */
export function canvas_text(canvas: StoredCanvas): string {
  return JSON.stringify({
    notes: canvas.notes.map(({ id, text, x, y, w, h }) => ({ id, text, x, y, w, h })),
    pan: { x: canvas.pan.x, y: canvas.pan.y },
    zoom: canvas.zoom,
  });
}

// The canvas's state: the places of panes, sticky notes and web previews, pan, zoom, stacking
// order, snap guides and the drags, with the operations the shell, the tabs and the views call.
// The items are laid out inside one layer at `layout_zoom`; the layer's transform carries the pan
// and, while the wheel zooms, the scale from `layout_zoom` to `zoom`, so that a frame of a pan
// or of a wheel zoom changes one transform and no item's box.
import { read_key, write_key } from "../storage";
import {
  DRAG_THRESHOLD,
  find_free_slot,
  grid_places,
  LAYOUT_ANIMATION_MS,
  maximized_place,
  moved_place,
  NO_GUIDES,
  NOTE_SIZE,
  PANE_SIZE,
  resized_place,
  show_all_view,
  zoom_around,
  ZOOM_SETTLE_MS,
  ZOOM_STEP,
  type CanvasPlace,
  type CanvasView,
  type Guides,
  type Point,
} from "./geometry";
import { CANVAS_KEY, canvas_text, parse_canvas, type StickyNote } from "./stored";

export type PreviewState = "checking" | "up" | "down";

/** A web preview on the canvas; never stored. */
export interface WebPreview extends CanvasPlace {
  /** "prev-" and the milliseconds since 1970 in base 36. */
  id: string;
  /** The normalized address shown. */
  url: string;
  /** The port of the task the preview was made for. */
  taskPort: number;
  /** Raised by every change that must load the page afresh. */
  nonce: number;
  state: PreviewState;
  editing: boolean;
  draft: string;
}

export interface CanvasHost {
  /** `visible_canvas_width` now. */
  view_width(): number;
  /** True when the user prefers reduced motion. */
  reduced_motion(): boolean;
  /** A write of the stored canvas failed after the last one that worked. */
  on_save_failed(): void;
  /** The current time in milliseconds (item ids). */
  now?(): number;
}

/** A move or resize in progress: pointer travel in screen pixels, Alt frees it from snapping. */
export interface ItemDrag {
  move(travel_x: number, travel_y: number, free: boolean): void;
  end(): void;
}

/** A pan drag in progress. */
export interface PanDrag {
  move(travel_x: number, travel_y: number): void;
  end(): void;
}

export class CanvasState {
  #places = $state<Record<string, CanvasPlace>>({});
  #notes = $state<StickyNote[]>([]);
  #previews = $state<WebPreview[]>([]);
  // Replaced whole on every change, never changed inside: a plain value, read without a proxy.
  #pan = $state.raw<Point>({ x: 0, y: 0 });
  #zoom = $state(1);
  #layout_zoom = $state(1);
  #order = $state<string[]>([]);
  // Replaced whole as well.
  #guides = $state.raw<Guides>(NO_GUIDES);
  #dragging = $state(false);
  #stage_height = $state(600);
  #animating = $state(false);
  /** Places to return to after a maximize, by item id. */
  readonly #saved = new Map<string, CanvasPlace>();
  #animation_timer: ReturnType<typeof setTimeout> | null = null;
  /** Lays the items out at the zoom once the wheel has rested. */
  #settle_timer: ReturnType<typeof setTimeout> | null = null;
  /** A write failed and none has worked since: the next failure tells nobody again. */
  #failing = false;
  /** The note just made by the user, whose text area takes the keys as it appears. */
  #typing_to: string | null = null;
  #last_id_ms = 0;
  readonly #host: CanvasHost;

  constructor(host: CanvasHost) {
    this.#host = host;
    this.load();
  }

  get places(): Readonly<Record<string, CanvasPlace>> {
    return this.#places;
  }
  get notes(): readonly StickyNote[] {
    return this.#notes;
  }
  get previews(): readonly WebPreview[] {
    return this.#previews;
  }
  get pan(): Point {
    return this.#pan;
  }
  get zoom(): number {
    return this.#zoom;
  }
  /** The zoom the items' boxes, fonts and link curves are laid out at inside the layer. */
  get layout_zoom(): number {
    return this.#layout_zoom;
  }
  /** The layer's transform: the pan, and the scale from the layout's zoom to the zoom. */
  get layer_transform(): string {
    const shift = `translate(${this.#pan.x}px, ${this.#pan.y}px)`;
    const scale = this.#zoom / this.#layout_zoom;
    return scale === 1 ? shift : `${shift} scale(${scale})`;
  }
  get order(): readonly string[] {
    return this.#order;
  }
  get guides(): Guides {
    return this.#guides;
  }
  get dragging(): boolean {
    return this.#dragging;
  }
  get animating(): boolean {
    return this.#animating;
  }
  get stage_height(): number {
    return this.#stage_height;
  }
  set stage_height(height: number) {
    if (height > 0) this.#stage_height = height;
  }

  /** The canvas as the geometry rules see it now. */
  view(): CanvasView {
    return {
      width: this.#host.view_width(),
      height: this.#stage_height,
      pan: { ...this.#pan },
      zoom: this.#zoom,
    };
  }

  /** Reads the stored notes, pan and zoom; anything unreadable keeps its default. */
  load(): void {
    const stored = parse_canvas(read_key(CANVAS_KEY));
    this.#notes = stored.notes;
    this.#pan = stored.pan;
    this.#zoom = stored.zoom;
    this.#lay_out_now();
  }

  /** Writes the stored form; the first failure of a run of failures is reported. */
  save(): void {
    const ok = write_key(
      CANVAS_KEY,
      canvas_text({ notes: this.#notes, pan: this.#pan, zoom: this.#zoom }),
    );
    if (ok) {
      this.#failing = false;
    } else if (!this.#failing) {
      this.#failing = true;
      this.#host.on_save_failed();
    }
  }

  /** A fresh id of the kind: the prefix and the milliseconds in base 36, never one given before. */
  #new_id(prefix: string): string {
    const now = Math.max(this.#host.now?.() ?? Date.now(), this.#last_id_ms + 1);
    this.#last_id_ms = now;
    return `${prefix}${now.toString(36)}`;
  }

  /** Every item's place, with its id. */
  #all_places(): [string, CanvasPlace][] {
    return [
      ...Object.entries(this.#places),
      ...this.#notes.map((n): [string, CanvasPlace] => [n.id, n]),
      ...this.#previews.map((p): [string, CanvasPlace] => [p.id, p]),
    ];
  }

  /** The place of a pane, note or preview. */
  place_of(id: string): CanvasPlace | undefined {
    return this.#places[id] ?? this.#notes.find((n) => n.id === id) ?? this.find_preview(id);
  }

  /**
   * Changes a place inside its record, so that a move reaches only what reads this item's place,
   * not everything that looks the places up (the ports, every link's curve).
   */
  #set_place(id: string, place: CanvasPlace): void {
    const { x, y, w, h } = place;
    const item = this.#places[id] ?? this.#notes.find((n) => n.id === id) ?? this.find_preview(id);
    if (item) Object.assign(item, { x, y, w, h });
    else this.#places[id] = { x, y, w, h };
  }

  find_preview(id: string): WebPreview | undefined {
    return this.#previews.find((p) => p.id === id);
  }

  /** Gives a pane a free place when it has none, and brings it to the top. */
  place_pane(id: string): void {
    if (!this.#places[id]) {
      const taken = this.#all_places().map(([, p]) => p);
      this.#places[id] = find_free_slot(taken, PANE_SIZE.w, PANE_SIZE.h, this.view());
    }
    this.bring_to_top(id);
  }

  /** A closed tab loses its place. */
  drop_place(id: string): void {
    delete this.#places[id];
    this.#forget(id);
  }

  #forget(id: string): void {
    this.#saved.delete(id);
    const at = this.#order.indexOf(id);
    if (at >= 0) this.#order.splice(at, 1);
  }

  bring_to_top(id: string): void {
    const order = this.#order;
    if (order[order.length - 1] === id) return;
    const at = order.indexOf(id);
    if (at >= 0) order.splice(at, 1);
    order.push(id);
  }

  /** 1 for an item not stacked yet, else its position plus 2. */
  z_index_of(id: string): number {
    const at = this.#order.indexOf(id);
    return at < 0 ? 1 : at + 2;
  }

  /** The id on top of the stack, if any. */
  get top(): string | undefined {
    return this.#order[this.#order.length - 1];
  }

  /** Zooms to z around a stage point (the visible area's centre unless given), and saves. */
  zoom_to(z: number, cx?: number, cy?: number): void {
    if (!this.#zoom_around(z, cx, cy)) return;
    this.#lay_out_now();
    this.save();
  }

  /**
   * A step of a wheel zoom: as `zoom_to`, but the items keep their layout and the layer scales
   * them until the wheel has rested, when they are laid out at the new zoom.
   */
  wheel_zoom_to(z: number, cx: number, cy: number): void {
    if (!this.#zoom_around(z, cx, cy)) return;
    if (this.#settle_timer !== null) clearTimeout(this.#settle_timer);
    this.#settle_timer = setTimeout(() => {
      this.#settle_timer = null;
      this.#layout_zoom = this.#zoom;
    }, ZOOM_SETTLE_MS);
    this.save();
  }

  #zoom_around(z: number, cx?: number, cy?: number): boolean {
    // The visible area is measured only for its centre: a wheel step gives its point.
    const view = cx === undefined || cy === undefined ? this.view() : null;
    const next = zoom_around(
      { pan: this.#pan, zoom: this.#zoom },
      z,
      cx ?? (view?.width ?? 0) / 2,
      cy ?? (view?.height ?? 0) / 2,
    );
    if (!next) return false;
    this.#zoom = next.zoom;
    this.#pan = next.pan;
    return true;
  }

  #lay_out_now(): void {
    if (this.#settle_timer !== null) clearTimeout(this.#settle_timer);
    this.#settle_timer = null;
    this.#layout_zoom = this.#zoom;
  }

  zoom_in(): void {
    this.zoom_to(this.#zoom * ZOOM_STEP);
  }

  zoom_out(): void {
    this.zoom_to(this.#zoom / ZOOM_STEP);
  }

  /** Pans by the given pixels (the wheel over the empty surface), and saves. */
  pan_by(dx: number, dy: number): void {
    this.#pan = { x: this.#pan.x + dx, y: this.#pan.y + dy };
    this.save();
  }

  /** Starts a pan drag: the pan follows the pointer's travel; the end saves. */
  begin_pan(): PanDrag {
    const start = { ...this.#pan };
    this.#dragging = true;
    return {
      move: (tx, ty) => {
        this.#pan = { x: start.x + tx, y: start.y + ty };
      },
      end: () => {
        this.#dragging = false;
        this.save();
      },
    };
  }

  /**
   * Starts a move or resize of an item: it comes to the top; nothing changes until the pointer
   * travelled 4 px; edges snap to the other items unless freed; the end saves.
   */
  begin_item_drag(id: string, kind: "move" | "resize"): ItemDrag | null {
    const found = this.place_of(id);
    if (!found) return null;
    const start = { x: found.x, y: found.y, w: found.w, h: found.h };
    this.bring_to_top(id);
    this.#dragging = true;
    // Plain copies: the snapping reads them on every move.
    const others = this.#all_places()
      .filter(([other]) => other !== id)
      .map(([, p]) => ({ x: p.x, y: p.y, w: p.w, h: p.h }));
    const zoom = this.#zoom;
    const rule = kind === "move" ? moved_place : resized_place;
    let started = false;
    return {
      move: (tx, ty, free) => {
        if (!started && Math.hypot(tx, ty) < DRAG_THRESHOLD) return;
        if (!started) {
          started = true;
          this.#saved.delete(id);
        }
        const step = rule(start, tx / zoom, ty / zoom, others, zoom, free);
        this.#set_place(id, step.place);
        const { x, y } = step.guides;
        if (x !== this.#guides.x || y !== this.#guides.y) this.#guides = step.guides;
      },
      end: () => {
        this.#dragging = false;
        this.#guides = NO_GUIDES;
        this.save();
      },
    };
  }

  /** Marks the stage as switching layout for 420 ms, unless the user prefers reduced motion. */
  animate(): void {
    if (this.#host.reduced_motion()) return;
    if (this.#animation_timer !== null) clearTimeout(this.#animation_timer);
    this.#animating = true;
    this.#animation_timer = setTimeout(() => {
      this.#animation_timer = null;
      this.#animating = false;
    }, LAYOUT_ANIMATION_MS);
  }

  /** Fills the visible area with the item, or returns it to where it was before. */
  toggle_maximize(id: string): void {
    const current = this.place_of(id);
    if (!current) return;
    this.bring_to_top(id);
    this.animate();
    const saved = this.#saved.get(id);
    if (saved) {
      this.#saved.delete(id);
      this.#set_place(id, saved);
    } else {
      this.#saved.set(id, { x: current.x, y: current.y, w: current.w, h: current.h });
      this.#set_place(id, maximized_place(this.view()));
    }
    this.save();
  }

  /** Zooms (never beyond 1) and pans so that every item shows. */
  show_all(): void {
    const next = show_all_view(
      this.#all_places().map(([, p]) => p),
      this.view(),
    );
    if (!next) return;
    this.animate();
    this.#zoom = next.zoom;
    this.#pan = next.pan;
    this.#lay_out_now();
    this.save();
  }

  /** Lays every tab (in list order), note and preview in a grid from the top-left corner. */
  arrange_grid(tab_ids: readonly string[]): void {
    const ids = [...tab_ids, ...this.#notes.map((n) => n.id), ...this.#previews.map((p) => p.id)];
    const places = grid_places(ids.length, this.view());
    ids.forEach((id, i) => this.#set_place(id, places[i]));
    this.#pan = { x: 0, y: 0 };
    this.animate();
    this.save();
  }

  /** A new empty note at a free place, on top. */
  new_sticky_note(): StickyNote {
    const taken = this.#all_places().map(([, p]) => p);
    const place = find_free_slot(taken, NOTE_SIZE.w, NOTE_SIZE.h, this.view());
    const note: StickyNote = { id: this.#new_id("note-"), text: "", ...place };
    this.#notes.push(note);
    this.bring_to_top(note.id);
    this.#typing_to = note.id;
    this.save();
    return note;
  }

  /** True once for the note just made: its text area takes the focus. */
  takes_keys(id: string): boolean {
    if (this.#typing_to !== id) return false;
    this.#typing_to = null;
    return true;
  }

  set_note_text(id: string, text: string): void {
    const note = this.#notes.find((n) => n.id === id);
    if (!note) return;
    note.text = text;
    this.save();
  }

  close_note(id: string): void {
    this.#notes = this.#notes.filter((n) => n.id !== id);
    this.#forget(id);
    this.save();
  }

  /** Appends a preview at a free place, on top; answers the stored (reactive) record. */
  add_preview(fields: Omit<WebPreview, "id" | keyof CanvasPlace>, size: { w: number; h: number }) {
    const taken = this.#all_places().map(([, p]) => p);
    const place = find_free_slot(taken, size.w, size.h, this.view());
    this.#previews.push({ id: this.#new_id("prev-"), ...fields, ...place });
    const stored = this.#previews[this.#previews.length - 1];
    this.bring_to_top(stored.id);
    return stored;
  }

  remove_preview(id: string): void {
    this.#previews = this.#previews.filter((p) => p.id !== id);
    this.#forget(id);
  }

  /** Stops the layout animation's timer and lays out a resting wheel zoom (page teardown). */
  dispose(): void {
    if (this.#animation_timer !== null) clearTimeout(this.#animation_timer);
    this.#animation_timer = null;
    this.#animating = false;
    this.#lay_out_now();
  }
}

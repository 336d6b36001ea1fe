// The canvas's geometry: free places, zoom steps and the wheel, snapping, maximize, show
// everything and the grid, with the figures a user sees.
import { describe, expect, it } from "vitest";
import {
  find_free_slot,
  grid_places,
  maximized_place,
  moved_place,
  PANE_SIZE,
  NOTE_SIZE,
  resized_place,
  show_all_view,
  snap_to_lines,
  visible_canvas_width,
  zoom_around,
  ZOOM_STEP,
  type CanvasPlace,
  type CanvasView,
} from "./geometry";

const view = (over: Partial<CanvasView> = {}): CanvasView => ({
  width: 1200,
  height: 800,
  pan: { x: 0, y: 0 },
  zoom: 1,
  ...over,
});

describe("find_free_slot", () => {
  it("places panes at (32, 32), (580, 32), (32, 400) in a 1,200 px window", () => {
    const taken: CanvasPlace[] = [];
    const seen = [];
    for (let i = 0; i < 3; i++) {
      const place = find_free_slot(taken, PANE_SIZE.w, PANE_SIZE.h, view());
      taken.push(place);
      seen.push([place.x, place.y, place.w, place.h]);
    }
    expect(seen).toEqual([
      [32, 32, 520, 340],
      [580, 32, 520, 340],
      [32, 400, 520, 340],
    ]);
  });

  it("fits sticky notes four to a row", () => {
    const taken: CanvasPlace[] = [];
    for (let i = 0; i < 5; i++) taken.push(find_free_slot(taken, NOTE_SIZE.w, NOTE_SIZE.h, view()));
    expect(taken.map((p) => p.y)).toEqual([32, 32, 32, 32, 260]);
    expect(taken.map((p) => p.x)).toEqual([32, 320, 608, 896, 32]);
  });

  it("starts from the visible corner of a panned, zoomed canvas", () => {
    const place = find_free_slot([], 100, 100, view({ pan: { x: -200, y: 100 }, zoom: 2 }));
    expect([place.x, place.y]).toEqual([116, -34]);
  });

  it("lands at the fallback (40, 40) screen point when all 60 candidates collide", () => {
    const everything = [{ x: -1e6, y: -1e6, w: 2e6, h: 2e6 }];
    const place = find_free_slot(
      everything,
      260,
      200,
      view({ pan: { x: 100, y: -60 }, zoom: 0.5 }),
    );
    expect(place).toEqual({ x: -120, y: 200, w: 260, h: 200 });
  });

  it("lets touching edges be neighbours", () => {
    const right = { x: 132, y: 32, w: 100, h: 100 };
    const below = { x: 32, y: 132, w: 100, h: 100 };
    const place = find_free_slot([right, below], 100, 100, view());
    expect([place.x, place.y]).toEqual([32, 32]);
  });
});

describe("zoom", () => {
  const press = (z: number, factor: number) =>
    zoom_around({ pan: { x: 0, y: 0 }, zoom: z }, z * factor, 0, 0)?.zoom ?? z;

  it("steps up 1.2, 1.44, then 1.6 and stops", () => {
    const seen = [];
    let z = 1;
    for (let i = 0; i < 4; i++) seen.push((z = press(z, ZOOM_STEP)));
    expect(seen.map((v) => Math.round(v * 10000) / 10000)).toEqual([1.2, 1.44, 1.6, 1.6]);
  });

  it("steps down through 83, 69, 58, 48, 40 to 40 %", () => {
    const seen = [];
    let z = 1;
    for (let i = 0; i < 6; i++) seen.push((z = press(z, 1 / ZOOM_STEP)));
    expect(seen.map((v) => Math.round(v * 100))).toEqual([83, 69, 58, 48, 40, 40]);
    expect(seen[4]).toBeCloseTo(0.4019, 4);
    expect(seen[5]).toBe(0.4);
  });

  it("keeps the canvas point under the pointer for Ctrl + wheel 100 (× 0.861)", () => {
    const before = { pan: { x: 37, y: -12 }, zoom: 1 };
    const factor = Math.exp(-100 * 0.0015);
    const next = zoom_around(before, before.zoom * factor, 500, 300);
    expect(next?.zoom).toBeCloseTo(0.861, 3);
    const under = (v: typeof before) => [(500 - v.pan.x) / v.zoom, (300 - v.pan.y) / v.zoom];
    const [x0, y0] = under(before);
    const [x1, y1] = under(next!);
    // The pan is rounded to whole pixels: the point moves by less than a pixel on screen.
    expect(Math.abs(x1 - x0) * next!.zoom).toBeLessThan(0.5);
    expect(Math.abs(y1 - y0) * next!.zoom).toBeLessThan(0.5);
  });

  it("does nothing for a change under 0.0005", () => {
    expect(zoom_around({ pan: { x: 0, y: 0 }, zoom: 1 }, 1.0004, 0, 0)).toBeNull();
  });
});

describe("snapping", () => {
  const other = { x: 100, y: 100, w: 200, h: 100 };

  it("takes the closest line within 8 screen pixels, the first of equal ones", () => {
    expect(snap_to_lines(105, 0, [100, 110], 1)).toEqual({ at: 100, line: 100 });
    expect(snap_to_lines(109, 0, [100, 110], 1)).toEqual({ at: 110, line: 110 });
    expect(snap_to_lines(90, 0, [100], 1)).toBeNull();
    expect(snap_to_lines(90, 0, [100], 0.5)).toEqual({ at: 100, line: 100 });
    expect(snap_to_lines(50, 60, [100], 1)).toBeNull();
    expect(snap_to_lines(45, 60, [100], 1)).toEqual({ at: 40, line: 100 });
  });

  it("snaps a move to another item's right edge + 16 and shows the guide; Alt frees it", () => {
    const start = { x: 0, y: 400, w: 150, h: 80 };
    // 323 is 7 px from 300 + 16.
    const snapped = moved_place(start, 323, 0, [other], 1, false);
    expect(snapped.place.x).toBe(316);
    expect(snapped.guides).toEqual({ x: 316, y: null });
    const free = moved_place(start, 323, 0, [other], 1, true);
    expect(free.place.x).toBe(323);
    expect(free.guides).toEqual({ x: null, y: null });
  });

  it("snaps a moved item's far edge onto a line", () => {
    const start = { x: 0, y: 0, w: 50, h: 30 };
    // The right edge at 47 + 50 = 97 comes to within 3 of the other's left edge.
    const step = moved_place(start, 47, 0, [other], 1, false);
    expect(step.place.x).toBe(50);
    expect(step.guides.x).toBe(100);
  });

  it("never resizes under 260 × 160, and takes no snap that would", () => {
    const start = { x: 0, y: 0, w: 300, h: 200 };
    expect(resized_place(start, -500, -500, [], 1, false).place).toMatchObject({ w: 260, h: 160 });
    // The right edge would snap to x 252 (another item's right edge): too narrow, not taken.
    const near = { x: 250, y: 1000, w: 2, h: 10 };
    const step = resized_place(start, -45, 0, [near], 1, false);
    expect(step.place.w).toBe(260);
    expect(step.guides.x).toBeNull();
    const wide = resized_place(start, 296, 0, [{ x: 600, y: 1000, w: 10, h: 10 }], 1, false);
    expect(wide.place.w).toBe(600);
    expect(wide.guides.x).toBe(600);
  });
});

describe("maximize, show everything, grid", () => {
  it("fills the visible area with a 16 px margin above the toolbar's room", () => {
    expect(maximized_place(view({ pan: { x: 16, y: 16 }, zoom: 2 }))).toEqual({
      x: 0,
      y: 0,
      w: 584,
      h: 352,
    });
    expect(maximized_place(view({ height: 150 })).h).toBe(200);
  });

  it("shows 3,000 × 1,000 units on 1,400 × 800 at 45 % and a small group at 100 %", () => {
    const wide = show_all_view(
      [{ x: 100, y: 50, w: 3000, h: 1000 }],
      view({ width: 1400, height: 800 }),
    );
    expect(wide?.zoom).toBe(0.45);
    expect(wide?.pan).toEqual({ x: Math.round((1400 - 1350) / 2 - 45), y: Math.round(32 - 22.5) });
    const small = show_all_view(
      [{ x: 10, y: 10, w: 100, h: 100 }],
      view({ width: 1400, zoom: 0.5 }),
    );
    expect(small?.zoom).toBe(1);
    expect(show_all_view([], view())).toBeNull();
  });

  it("arranges five items on 1,400 px at zoom 1 in three columns of 429 × 266", () => {
    const places = grid_places(5, view({ width: 1400 }));
    expect(places.map((p) => [p.x, p.y, p.w, p.h])).toEqual([
      [32, 32, 429, 266],
      [485, 32, 429, 266],
      [938, 32, 429, 266],
      [32, 322, 429, 266],
      [485, 322, 429, 266],
    ]);
  });

  it("counts the open sidebar out of the visible width, never under 480", () => {
    expect(visible_canvas_width(1440, 272)).toBe(1168);
    expect(visible_canvas_width(1440, null)).toBe(1440);
    expect(visible_canvas_width(600, 272)).toBe(480);
  });
});

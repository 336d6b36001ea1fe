// What reads the canvas's places and pan wakes only for its own item while a pane is dragged or
// the canvas panned, and the places stay right after the drag.
import { flushSync } from "svelte";
import { afterEach, describe, expect, it } from "vitest";
import { CanvasState } from "./canvas.svelte";

afterEach(() => localStorage.clear());

function canvas() {
  return new CanvasState({
    view_width: () => 1200,
    reduced_motion: () => true,
    on_save_failed: () => undefined,
  });
}

describe("readers of the canvas during a drag", () => {
  it("wake for the moved pane's place only, not for other places or the list of placed ids", () => {
    const c = canvas();
    c.stage_height = 800;
    for (const id of ["a", "b", "c"]) c.place_pane(id);
    const woke = { a: 0, b: 0, ids: 0, guides: 0, pan: 0 };
    const stop = $effect.root(() => {
      $effect(() => {
        const p = c.places.a;
        void [p?.x, p?.y];
        woke.a += 1;
      });
      $effect(() => {
        const p = c.places.b;
        void [p?.x, p?.y];
        woke.b += 1;
      });
      $effect(() => {
        void ["a", "b", "c"].filter((id) => c.places[id]);
        woke.ids += 1;
      });
      $effect(() => {
        void c.guides;
        woke.guides += 1;
      });
      $effect(() => {
        void c.pan.x;
        woke.pan += 1;
      });
    });
    flushSync();
    const start = { ...c.places.a };
    const drag = c.begin_item_drag("a", "move")!;
    // Free moves far from every edge: no guide shows, so none is set again.
    for (let i = 1; i <= 5; i++) {
      drag.move(600 + i * 7, 900 + i * 3, true);
      flushSync();
    }
    drag.end();
    flushSync();
    expect(woke).toEqual({ a: 6, b: 1, ids: 1, guides: 1, pan: 1 });
    expect(c.places.a).toEqual({ ...start, x: start.x + 635, y: start.y + 915 });

    // A pan wakes what reads the pan, and no place.
    const pan = c.begin_pan();
    pan.move(10, 20);
    pan.move(30, 40);
    pan.end();
    flushSync();
    expect(woke).toMatchObject({ a: 6, b: 1, ids: 1, pan: 2 });
    stop();
  });

  it("keeps the places of a maximize and of the grid apart from the places saved to return to", () => {
    const c = canvas();
    c.stage_height = 800;
    c.place_pane("a");
    c.place_pane("b");
    const before = { ...c.places.a };
    c.toggle_maximize("a");
    expect(c.places.a).not.toEqual(before);
    c.arrange_grid(["b", "a"]);
    c.toggle_maximize("a");
    // The maximize kept a copy of the place it left: the grid's move of the live place in
    // between leaves the copy as it was, and the restore goes back to it.
    expect(c.places.a).toEqual(before);
  });
});

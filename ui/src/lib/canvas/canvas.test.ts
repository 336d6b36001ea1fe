// The canvas in the shell: every pane gets a place when the canvas shows and loses it when its tab
// closes, selection stacks, maximize and restore, notes kept in local storage, and one toast for a
// run of failed writes.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Host } from "../bridge/host";
import type { CommandClient } from "../command_client";
import { language } from "../i18n.svelte";
import { PageModel } from "../page.svelte";
import type { Project, Task } from "../records";
import { CanvasState } from "./canvas.svelte";
import { CANVAS_KEY } from "./stored";

function rig() {
  const client = { openShell: async () => null, openTaskTerminal: async () => null };
  const page = new PageModel(
    client as unknown as CommandClient,
    {} as Host,
    document.documentElement,
  );
  page.side.open && page.side.toggle();
  const project = { id: "p1", name: "shop" } as unknown as Project;
  const task = (id: string) =>
    ({ id, project_id: "p1", title: id, draft: null }) as unknown as Task;
  page.board.add_project(project);
  page.board.upsert_task(task("t1"));
  page.board.upsert_task(task("t2"));
  return page;
}

const at = (page: PageModel, i: number) => {
  const p = page.canvas.places[page.tabs.tabs[i].id];
  return p && [p.x, p.y];
};

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
  vi.useRealTimers();
  language.lang = "pt";
});

describe("panes on the canvas", () => {
  it("are placed in tab order when the canvas shows, and on opening while it shows", () => {
    vi.spyOn(window, "innerWidth", "get").mockReturnValue(1200);
    const page = rig();
    page.open_task(page.board.tasks[0]);
    page.open_shell_tab();
    expect(page.canvas.places).toEqual({});
    page.set_view_mode("canvas");
    expect([at(page, 0), at(page, 1)]).toEqual([
      [32, 32],
      [580, 32],
    ]);
    // A background open is placed all the same.
    page.open_task(page.board.tasks[1], true);
    expect(at(page, 2)).toEqual([32, 400]);
    expect(page.canvas.top).toBe(page.tabs.tabs[2].id);
  });

  it("stack by selection and lose their place with their tab", async () => {
    vi.spyOn(window, "innerWidth", "get").mockReturnValue(1200);
    const page = rig();
    page.set_view_mode("canvas");
    page.open_shell_tab();
    page.open_shell_tab();
    const [a, b] = page.tabs.tabs;
    expect(page.canvas.z_index_of(a.id)).toBe(2);
    expect(page.canvas.z_index_of(b.id)).toBe(3);
    page.select_tab(a);
    expect(page.canvas.top).toBe(a.id);
    expect(page.canvas.z_index_of(b.id)).toBe(2);
    expect(page.canvas.z_index_of("term-none")).toBe(1);
    await page.tabs.close_tab(a.id);
    expect(page.canvas.places[a.id]).toBeUndefined();
    expect(page.canvas.order).toEqual([b.id]);
    // A new pane takes the freed place, a fresh one.
    page.open_shell_tab();
    expect(at(page, 1)).toEqual([32, 32]);
  });

  it("a live agent tab opened again comes to the top", () => {
    const page = rig();
    page.set_view_mode("canvas");
    page.open_task(page.board.tasks[0]);
    page.open_shell_tab();
    page.open_task(page.board.tasks[0]);
    expect(page.canvas.top).toBe(page.tabs.tabs[0].id);
  });

  it("arrange every tab, note and preview in a grid from the top-left corner", () => {
    vi.spyOn(window, "innerWidth", "get").mockReturnValue(1400);
    const page = rig();
    page.open_shell_tab();
    page.set_view_mode("canvas");
    page.canvas.new_sticky_note();
    page.canvas.pan_by(-300, 40);
    page.canvas.arrange_grid(page.tabs.tabs.map((t) => t.id));
    expect(page.canvas.pan).toEqual({ x: 0, y: 0 });
    expect(at(page, 0)).toEqual([32, 32]);
    expect(page.canvas.notes[0]).toMatchObject({ x: 712, y: 32, w: 656, h: 380 });
  });
});

describe("maximize", () => {
  it("fills the view, restores, and forgets the saved place once the item moved", () => {
    vi.spyOn(window, "innerWidth", "get").mockReturnValue(1000);
    const page = rig();
    page.set_view_mode("canvas");
    page.open_shell_tab();
    const id = page.tabs.tabs[0].id;
    page.canvas.stage_height = 700;
    page.canvas.toggle_maximize(id);
    expect(page.canvas.places[id]).toEqual({ x: 16, y: 16, w: 968, h: 604 });
    page.canvas.toggle_maximize(id);
    expect(page.canvas.places[id]).toEqual({ x: 32, y: 32, w: 520, h: 340 });
    page.canvas.toggle_maximize(id);
    const drag = page.canvas.begin_item_drag(id, "move")!;
    drag.move(2, 2, false);
    expect(page.canvas.places[id].x).toBe(16);
    drag.move(30, 0, true);
    drag.end();
    expect(page.canvas.places[id].x).toBe(46);
    page.canvas.toggle_maximize(id);
    expect(page.canvas.places[id]).toEqual({ x: 16, y: 16, w: 968, h: 604 });
  });
});

describe("sticky notes and their storage", () => {
  it("come back with pan and zoom after a reload of the page", () => {
    const page = rig();
    const note = page.canvas.new_sticky_note();
    page.canvas.set_note_text(note.id, "buy milk");
    page.canvas.zoom_to(0.5, 0, 0);
    const again = rig();
    expect(again.canvas.notes.map((n) => [n.id, n.text])).toEqual([[note.id, "buy milk"]]);
    expect(again.canvas.zoom).toBe(0.5);
    again.canvas.close_note(note.id);
    expect(rig().canvas.notes).toEqual([]);
  });

  it("get ids of their own even when made in the same millisecond", () => {
    const canvas = new CanvasState({
      view_width: () => 1200,
      reduced_motion: () => true,
      on_save_failed: () => undefined,
      now: () => 1_700_000_000_000,
    });
    const a = canvas.new_sticky_note();
    const b = canvas.new_sticky_note();
    expect(a.id).toBe(`note-${(1_700_000_000_000).toString(36)}`);
    expect(b.id).not.toBe(a.id);
  });

  it("say once per run of failed writes that typed text may be lost", () => {
    language.lang = "en";
    const page = rig();
    const note = page.canvas.new_sticky_note();
    const set = vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const shown = vi.spyOn(page.toast, "show");
    page.canvas.set_note_text(note.id, "a");
    page.canvas.set_note_text(note.id, "ab");
    page.canvas.zoom_in();
    expect(shown.mock.calls).toEqual([
      ["Couldn't save the canvas notes; what you type now may be lost.", true],
    ]);
    set.mockRestore();
    page.canvas.set_note_text(note.id, "abc");
    expect(JSON.parse(localStorage.getItem(CANVAS_KEY)!).notes[0].text).toBe("abc");
    const refused = vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new Error("refused");
    });
    page.canvas.set_note_text(note.id, "abcd");
    expect(shown).toHaveBeenCalledTimes(2);
    refused.mockRestore();
  });
});

describe("the layout animation", () => {
  it("marks the stage for 420 ms, and not at all with reduced motion", () => {
    vi.useFakeTimers();
    const calm = { value: false };
    const canvas = new CanvasState({
      view_width: () => 1200,
      reduced_motion: () => calm.value,
      on_save_failed: () => undefined,
    });
    canvas.show_all();
    expect(canvas.animating).toBe(false);
    canvas.new_sticky_note();
    canvas.show_all();
    expect(canvas.animating).toBe(true);
    vi.advanceTimersByTime(419);
    expect(canvas.animating).toBe(true);
    vi.advanceTimersByTime(1);
    expect(canvas.animating).toBe(false);
    calm.value = true;
    canvas.toggle_maximize(canvas.notes[0].id);
    expect(canvas.animating).toBe(false);
  });
});

describe("the layer", () => {
  const canvas = () =>
    new CanvasState({
      view_width: () => 1200,
      reduced_motion: () => true,
      on_save_failed: () => undefined,
    });

  it("scales the items while the wheel zooms and lays them out at its zoom once it rests", () => {
    vi.useFakeTimers();
    const c = canvas();
    c.stage_height = 800;
    c.pan_by(40, -20);
    expect([c.layer_transform, c.layout_zoom]).toEqual(["translate(40px, -20px)", 1]);
    // Two steps around the pointer: the point under it stays, the layout waits for the rest.
    c.wheel_zoom_to(0.8, 300, 200);
    c.wheel_zoom_to(0.5, 300, 200);
    expect(c.zoom).toBe(0.5);
    expect(c.pan).toEqual({ x: 170, y: 90 });
    expect(c.layer_transform).toBe("translate(170px, 90px) scale(0.5)");
    vi.advanceTimersByTime(159);
    expect(c.layout_zoom).toBe(1);
    vi.advanceTimersByTime(1);
    expect([c.layer_transform, c.layout_zoom]).toEqual(["translate(170px, 90px)", 0.5]);
    expect(JSON.parse(localStorage.getItem(CANVAS_KEY)!)).toMatchObject({
      zoom: 0.5,
      pan: { x: 170, y: 90 },
    });
  });

  it("lays out at once for the buttons, show all, a reload and teardown", () => {
    vi.useFakeTimers();
    const c = canvas();
    c.wheel_zoom_to(1.5, 0, 0);
    c.zoom_in();
    expect([c.zoom, c.layout_zoom]).toEqual([1.6, 1.6]);
    c.wheel_zoom_to(0.9, 0, 0);
    c.new_sticky_note();
    c.show_all();
    expect(c.layout_zoom).toBe(c.zoom);
    c.wheel_zoom_to(0.6, 0, 0);
    expect(canvas().layout_zoom).toBe(0.6);
    c.dispose();
    expect(c.layout_zoom).toBe(0.6);
    expect(vi.getTimerCount()).toBe(0);
  });
});

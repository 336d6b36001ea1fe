// Web previews' probes on a fake host and fake timers: down is probed again every 3 s while the
// canvas shows, up loads afresh, stale answers are dropped, and the page's own port is refused.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Task } from "../records";
import { CanvasState } from "./canvas.svelte";
import { PreviewProbes, RECHECK_MS } from "./previews.svelte";

interface Probe {
  port: number;
  answer: (open: boolean) => void;
}

function rig(tasks: Partial<Task>[] = [{ id: "t1", port: 3107, draft: null }]) {
  const probes: Probe[] = [];
  const state = { shown: true, selected: null as string | null, ports: [4000, 25556, 3107] };
  const canvas = new CanvasState({
    view_width: () => 1200,
    reduced_motion: () => true,
    on_save_failed: () => undefined,
  });
  const previews = new PreviewProbes(canvas, {
    port_open: (port) => new Promise<boolean>((answer) => probes.push({ port, answer })),
    listening_ports: async () => state.ports,
    shown: () => state.shown,
    tasks: () => tasks as Task[],
    selected_task: () => state.selected,
    page_port: 25556,
  });
  const settle = () => vi.advanceTimersByTimeAsync(0);
  return { canvas, previews, probes, state, settle };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("a preview of a task's port", () => {
  it("shows nothing-at while nothing listens and loads by itself once the server is up", async () => {
    const r = rig();
    const p = r.previews.new_web_preview()!;
    expect(p).toMatchObject({ url: "http://localhost:3107/", taskPort: 3107, state: "checking" });
    expect(r.probes.map((q) => q.port)).toEqual([3107]);
    r.probes[0].answer(false);
    await r.settle();
    expect(r.canvas.previews[0].state).toBe("down");
    await vi.advanceTimersByTimeAsync(RECHECK_MS - 1);
    expect(r.probes).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.probes).toHaveLength(2);
    // A preview that is down keeps its message while it probes again.
    expect(r.canvas.previews[0].state).toBe("down");
    r.probes[1].answer(true);
    await r.settle();
    expect(r.canvas.previews[0]).toMatchObject({ state: "up", nonce: 1 });
    await vi.advanceTimersByTimeAsync(10 * RECHECK_MS);
    expect(r.probes).toHaveLength(2);
  });

  it("stops probing while the canvas is hidden and resumes within 3 s of coming back", async () => {
    const r = rig();
    r.previews.new_web_preview();
    r.probes[0].answer(false);
    await r.settle();
    r.state.shown = false;
    await vi.advanceTimersByTimeAsync(5 * RECHECK_MS);
    expect(r.probes).toHaveLength(1);
    r.state.shown = true;
    await vi.advanceTimersByTimeAsync(RECHECK_MS);
    expect(r.probes).toHaveLength(2);
  });

  it("drops the answer of a probe of the old address, and of a closed preview", async () => {
    const r = rig();
    const p = r.previews.new_web_preview()!;
    r.previews.commit_preview_address(r.canvas.previews[0], "4000");
    expect(r.probes.map((q) => q.port)).toEqual([3107, 4000]);
    r.probes[0].answer(true);
    await r.settle();
    expect(r.canvas.previews[0]).toMatchObject({
      url: "http://localhost:4000/",
      state: "checking",
    });
    r.probes[1].answer(false);
    await r.settle();
    expect(r.canvas.previews[0].state).toBe("down");
    r.previews.close_preview(p.id);
    await vi.advanceTimersByTimeAsync(5 * RECHECK_MS);
    expect(r.probes).toHaveLength(2);
    expect(r.canvas.previews).toEqual([]);
  });

  it("reloads afresh: the nonce rises and the probe answers again", async () => {
    const r = rig();
    r.previews.new_web_preview();
    r.probes[0].answer(true);
    await r.settle();
    r.previews.reload_preview(r.canvas.previews[0]);
    expect(r.canvas.previews[0]).toMatchObject({ state: "checking", nonce: 2 });
    r.probes[1].answer(true);
    await r.settle();
    expect(r.canvas.previews[0]).toMatchObject({ state: "up", nonce: 3 });
  });

  it("counts a failed probe as nothing listening", async () => {
    const r = rig();
    const canvas = r.canvas;
    const failing = new PreviewProbes(canvas, {
      port_open: async () => {
        throw new Error("port_open is not available yet");
      },
      listening_ports: async () => {
        throw new Error("no");
      },
      shown: () => true,
      tasks: () => [{ id: "t", port: 3000, draft: null } as Task],
      selected_task: () => null,
      page_port: 25556,
    });
    const p = failing.new_web_preview()!;
    await r.settle();
    expect(p.state).toBe("down");
    await failing.edit_preview_address(p);
    expect(failing.ports).toEqual([]);
    failing.dispose();
  });
});

describe("editing the address", () => {
  it("offers the listening ports but the page's own, and commits a chip as its port", async () => {
    const r = rig();
    const p = r.previews.new_web_preview()!;
    const editing = r.previews.edit_preview_address(p);
    expect([p.editing, p.draft, r.previews.ports]).toEqual([true, "localhost:3107", null]);
    await editing;
    expect(r.previews.ports).toEqual([4000, 3107]);
    r.previews.commit_preview_address(p, "4000");
    expect(p).toMatchObject({ editing: false, url: "http://localhost:4000/", nonce: 1 });
  });

  it.each([
    ["a blank", "   "],
    ["no address", "http://"],
    ["the page itself", "25556"],
    ["the page on another loopback name", "http://127.0.0.7:25556/"],
  ])("keeps the preview as it was for %s", (_name, text) => {
    const r = rig();
    const p = r.previews.new_web_preview()!;
    r.previews.commit_preview_address(p, text);
    expect(p).toMatchObject({ editing: false, url: "http://localhost:3107/", nonce: 0 });
    expect(r.probes).toHaveLength(1);
  });

  it("loads an address that is not local at once, without a probe", async () => {
    const r = rig();
    const p = r.previews.new_web_preview()!;
    r.previews.commit_preview_address(p, "example.com");
    await r.settle();
    expect(p).toMatchObject({ url: "http://example.com/", state: "up", nonce: 1 });
    expect(r.probes).toHaveLength(1);
  });
});

describe("the task of a new preview", () => {
  it("is the selected task when started, else the first started one; with none nothing", () => {
    const tasks = [
      { id: "d", port: 3001, draft: {} },
      { id: "a", port: 3002, draft: null },
      { id: "b", port: 3003, draft: null },
    ] as Partial<Task>[];
    const r = rig(tasks);
    r.state.selected = "b";
    expect(r.previews.new_web_preview()?.taskPort).toBe(3003);
    r.state.selected = "d";
    expect(r.previews.new_web_preview()?.taskPort).toBe(3002);
    const drafts = rig([{ id: "d", port: 3001, draft: {} as Task["draft"] }]);
    expect(drafts.previews.new_web_preview()).toBeUndefined();
    expect(drafts.canvas.previews).toEqual([]);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { clamp_side_width, SidebarState } from "./sidebar.svelte";

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("SidebarState", () => {
  it.each([
    [{}, true, 272, "all"],
    [
      { "kivo.sidebar": "closed", "kivo.sideW": "300", "kivo.sideFilter": "waiting" },
      false,
      300,
      "waiting",
    ],
    [
      { "kivo.sidebar": "CLOSED", "kivo.sideW": "abc", "kivo.sideFilter": "busy" },
      true,
      272,
      "all",
    ],
    [{ "kivo.sideW": "9000" }, true, Math.min(520, window.innerWidth / 2), "all"],
  ])("restores %j", (stored, open, width, filter) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    const side = new SidebarState();
    expect([side.open, side.width, side.filter]).toEqual([open, width, filter]);
  });

  it("the status bar link toggles its filter and opens a closed sidebar", () => {
    const side = new SidebarState();
    side.toggle();
    side.toggle_filter("active");
    expect([side.filter, side.open]).toEqual(["active", true]);
    side.toggle_filter("active");
    expect([side.filter, side.open]).toEqual(["all", true]);
    expect(localStorage.getItem("kivo.sidebar")).toBe("open");
  });

  it("keeps a task that left the filter in view for 4 s", () => {
    vi.useFakeTimers();
    const side = new SidebarState();
    side.set_filter("active");
    side.keep("t1", "working", "done");
    side.keep("t2", undefined, "done");
    expect(side.passes("t1", "done")).toBe(true);
    expect(side.passes("t2", "done")).toBe(false);
    vi.advanceTimersByTime(4000);
    expect(side.passes("t1", "done")).toBe(false);
    side.set_filter("waiting");
    side.keep("t3", "working", "done"); // never was in the waiting filter
    expect(side.passes("t3", "done")).toBe(false);
    side.dispose();
  });

  it.each([
    [100, 1440, 220],
    [600, 1440, 520],
    [400, 600, 300],
    [Number.NaN, 1440, 272],
    [300.4, 1440, 300],
    [1000, 1200, 520],
    [1000, 600, 300],
    [1000, 400, 200],
    [Number.POSITIVE_INFINITY, 1440, 272],
  ])("clamp_side_width(%s) in a window of %s is %s", (w, win, expected) => {
    expect(clamp_side_width(w, win)).toBe(expected);
  });

  it("a drag clamps every move and stores the width only when it ends", () => {
    const side = new SidebarState();
    side.begin_resize();
    side.set_width(100, false);
    expect([side.width, side.resizing]).toEqual([220, true]);
    side.set_width(333.6, false);
    expect(localStorage.getItem("kivo.sideW")).toBeNull();
    side.end_resize();
    side.end_resize();
    expect([side.resizing, localStorage.getItem("kivo.sideW")]).toEqual([false, "334"]);
  });

  it("collapse marks under a filter are dropped when it changes; those under all stay", () => {
    const side = new SidebarState();
    side.set_collapsed(["a"], true);
    side.set_filter("active");
    expect(side.collapsed("a")).toBe(false);
    side.set_collapsed(["b"], true);
    side.set_filter("active"); // the same filter keeps its marks
    expect(side.collapsed("b")).toBe(true);
    side.set_filter("waiting");
    expect(side.collapsed("b")).toBe(false);
    side.set_filter("all");
    expect([side.collapsed("a"), side.collapsed("b")]).toEqual([true, false]);
  });
});

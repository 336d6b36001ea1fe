import { afterEach, describe, expect, it } from "vitest";
import { drawer_task, drawer_width, resized_width, stored_drawer_width } from "./drawer";
import type { Task } from "./records";

describe("drawer width", () => {
  it.each([
    // stored, window, shown
    [2000, 1200, 820],
    [2000, 600, 320],
    [440, 1440, 440],
    [100, 1440, 320],
  ])("a stored %d in a %d px window shows as %d px", (stored, win, shown) => {
    expect(drawer_width(stored, win)).toBe(shown);
  });

  afterEach(() => localStorage.clear());
  it.each([
    [null, 440],
    ["0", 440],
    ["wide", 440],
    ["512", 512],
  ])("the stored value %s reads as %d", (raw, width) => {
    if (raw !== null) localStorage.setItem("kivo.drawerW", raw);
    expect(stored_drawer_width()).toBe(width);
  });

  it("a grip moved left widens it, within 320 and the window less 380, in whole pixels", () => {
    expect(resized_width(440, 1000, 899.6, 1440)).toBe(540);
    expect(resized_width(440, 1000, 1300, 1440)).toBe(320);
    expect(resized_width(440, 1000, 0, 1440)).toBe(1060);
  });
});

describe("drawer task", () => {
  const task = (over: Partial<Task> = {}) =>
    ({ id: "t1", project_id: "p1", draft: null, ...over }) as Task;
  const base = {
    mode: "lanes" as const,
    open: true,
    selected: task(),
    lanes_project_id: "p1",
    active_tab_task: "t1",
  };

  it("is the selected started task of the lanes project whose tab is active", () => {
    expect(drawer_task(base)?.id).toBe("t1");
  });

  it.each([
    ["in tabs mode", { mode: "tabs" as const }],
    ["when closed", { open: false }],
    ["without a selection", { selected: undefined }],
    ["for a draft", { selected: task({ draft: { branch: null } as Task["draft"] }) }],
    ["for another project's task", { lanes_project_id: "p2" }],
    ["when another task's tab is active", { active_tab_task: "t2" }],
    ["when no tab is active", { active_tab_task: null }],
  ])("is none %s", (_name, change) => {
    expect(drawer_task({ ...base, ...change })).toBeUndefined();
  });
});

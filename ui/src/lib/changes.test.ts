import { afterEach, describe, expect, it, vi } from "vitest";
import { ChangesState, pr_entries, repo_prefix, short_repo, split_path } from "./changes.svelte";
import type { TaskChanges } from "./records";

describe("repository names", () => {
  it.each([
    [
      ["acme-api", "acme-web"],
      ["api", "web"],
    ],
    [
      ["app", "apps"],
      ["app", "apps"],
    ],
    [
      ["-a", "-b"],
      ["-a", "-b"],
    ],
    [["acme-api"], ["acme-api"]],
    [
      ["x.core", "x.ui", "x."],
      ["core", "ui", "x."],
    ],
  ])("%j shows as %j", (names, shown) => {
    const prefix = repo_prefix(names);
    expect(names.map((n) => short_repo(n, prefix))).toEqual(shown);
  });
});

describe("pull-request answers", () => {
  it("splits repository and address and marks browser pages", () => {
    expect(pr_entries("api\tx\thttps://dev/pullrequestcreate?a=1\nhttps://gh/pr/3\n")).toEqual([
      { repo: "api", url: "https://dev/pullrequestcreate?a=1", browser: true },
      { repo: "https://gh/pr/3", url: "https://gh/pr/3", browser: false },
    ]);
    expect(pr_entries("  \n")).toEqual([]);
  });
});

it("splits paths into name and folder", () => {
  expect(split_path("src/lib/a.ts")).toEqual({ name: "a.ts", folder: "src/lib" });
  expect(split_path("a.ts")).toEqual({ name: "a.ts", folder: "" });
});

describe("reading changes", () => {
  const deferred = () => {
    let resolve!: (v: TaskChanges) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<TaskChanges>((a, b) => ((resolve = a), (reject = b)));
    return { promise, resolve, reject };
  };

  it("drops an answer for a task that is no longer selected, and older answers", async () => {
    let selected: string | null = "a";
    const pending: Record<string, ReturnType<typeof deferred>[]> = {};
    const state = new ChangesState(
      (id) => {
        const d = deferred();
        (pending[id] ??= []).push(d);
        return d.promise;
      },
      () => selected,
    );
    const first = state.refresh();
    selected = "b";
    state.reset_for_selection();
    const second = state.refresh();
    pending.a[0].resolve({
      files: [{ path: "old", added: 1, removed: 0, kind: "changed" }],
      failed: null,
    });
    await first;
    expect(state.files).toEqual([]);
    pending.b[0].resolve({
      files: [{ path: "new", added: 1, removed: 0, kind: "new" }],
      failed: "api: gone",
    });
    await second;
    expect(state.files.map((f) => f.path)).toEqual(["new"]);
    expect(state.error).toBe("api: gone");
    expect(state.owner).toBe("b");

    // a failure keeps the list and shows its text
    const third = state.refresh();
    pending.b[1].reject("git failed");
    await third;
    expect(state.files.map((f) => f.path)).toEqual(["new"]);
    expect(state.error).toBe("git failed");
  });

  describe("after a line typed in the task's shell", () => {
    afterEach(() => vi.useRealTimers());

    function later_rig() {
      vi.useFakeTimers();
      const reads: string[] = [];
      const on = { selected: "a" as string | null, shown: true };
      const state = new ChangesState(
        async (id) => {
          reads.push(id);
          return { files: [], failed: null };
        },
        () => on.selected,
        () => on.shown,
      );
      return { state, reads, on };
    }

    it("reads again 2.5 s after the last line, only for the selected task", () => {
      const { state, reads } = later_rig();
      state.refresh_after_submit("other");
      state.refresh_after_submit(null);
      vi.advanceTimersByTime(5000);
      expect(reads).toEqual([]);
      state.refresh_after_submit("a");
      vi.advanceTimersByTime(2000);
      state.refresh_after_submit("a");
      vi.advanceTimersByTime(2499);
      expect(reads).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(reads).toEqual(["a"]);
    });

    it("reads nothing when the list is no longer shown, and nothing after teardown", () => {
      const { state, reads, on } = later_rig();
      state.refresh_after_submit("a");
      on.shown = false;
      vi.advanceTimersByTime(2500);
      on.shown = true;
      state.refresh_after_submit("a");
      state.dispose();
      vi.advanceTimersByTime(2500);
      expect(reads).toEqual([]);
    });
  });
});

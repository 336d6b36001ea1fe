// Base tracking: one request per project, throttled, forced reruns collapsed; answers start,
// release and count tasks; several bring-ins at once keep their own busy marks.
import { beforeEach, describe, expect, it } from "vitest";
import { BaseTracking, behind_box_shown, type BaseTrackingDeps } from "./base_tracking.svelte";
import { language } from "./i18n.svelte";
import { board_task } from "./board_fixture";
import type { BaseStatus, Project, SyncResult, Task } from "./records";

const project: Project = {
  id: "p",
  name: "shop",
  location: { kind: "local", path: "/p" },
  base_branch: "main",
  git: true,
  board: { columns: [] },
};

const task = (id: string, extra: Partial<Task> = {}): Task => ({
  ...board_task(id, "progress"),
  ...extra,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function setup(tasks: Task[], projects: Project[] = [project]) {
  let now = 100_000;
  const requests: ReturnType<typeof deferred<BaseStatus>>[] = [];
  const syncs: Record<string, ReturnType<typeof deferred<SyncResult>>> = {};
  const toasts: [string, boolean][] = [];
  const calls: string[] = [];
  const deps: BaseTrackingDeps = {
    base_status: () => {
      const d = deferred<BaseStatus>();
      requests.push(d);
      return d.promise;
    },
    start_task: async (id) => {
      calls.push(`start ${id}`);
      throw new Error("essa tarefa já começou");
    },
    stop_waiting: async (id) => {
      calls.push(`stop ${id}`);
      const t = tasks.find((x) => x.id === id)!;
      return { ...t, after: undefined };
    },
    sync_base: (id) => {
      syncs[id] = deferred<SyncResult>();
      return syncs[id].promise;
    },
    ask_sync: async () => null,
    projects: () => projects,
    tasks: () => tasks,
    tasks_of: (id) => tasks.filter((t) => t.project_id === id),
    upsert_task: (t) => {
      const at = tasks.findIndex((x) => x.id === t.id);
      tasks[at] = t;
      return t;
    },
    install_deps: () => false,
    toast: (text, bad) => toasts.push([text, bad]),
    open_in_background: () => undefined,
    refresh_changes: () => calls.push("changes"),
    now: () => now,
  };
  const tracking = new BaseTracking(deps, new Set());
  return { tracking, requests, syncs, toasts, calls, advance: (ms: number) => (now += ms) };
}

const answer = (extra: Partial<BaseStatus> = {}): BaseStatus => ({
  behind: {},
  ready: [],
  told: [],
  stopped: [],
  ...extra,
});

beforeEach(() => {
  language.lang = "en";
});

describe("base tracking", () => {
  it("collapses forced refreshes during a request into one rerun; throttles unforced ones", async () => {
    const s = setup([task("a")]);
    s.tracking.refresh("p", true);
    s.tracking.refresh("p", true);
    s.tracking.refresh("p", true);
    expect(s.requests).toHaveLength(1);
    s.requests[0].resolve(answer({ behind: { a: 2 } }));
    await flush();
    expect(s.requests).toHaveLength(2);
    s.requests[1].resolve(answer());
    await flush();
    expect(s.requests).toHaveLength(2);
    s.advance(4900);
    s.tracking.refresh("p", false);
    expect(s.requests).toHaveLength(2);
    s.tracking.refresh("p", true);
    expect(s.requests).toHaveLength(3);
  });

  it("asks every project with git in turn, one to a task, until it is stopped", async () => {
    const ids = ["p1", "p2", "plain", "p3"];
    const projects = ids.map((id) => ({ ...project, id, git: id !== "plain" }));
    const tasks = ids.map((id) => task(`t-${id}`, { project_id: id }));
    const s = setup(tasks, projects);
    s.tracking.refresh_each(true);
    expect(s.requests).toHaveLength(1);
    await flush();
    expect(s.requests).toHaveLength(2);
    await flush();
    expect(s.requests).toHaveLength(3);
    // Every project with git was asked once, the plain folder not at all.
    await flush();
    expect(s.requests).toHaveLength(3);

    const stopped = setup(tasks, projects);
    const stop = stopped.tracking.refresh_each(true);
    stop();
    await flush();
    await flush();
    expect(stopped.requests).toHaveLength(1);
  });

  it("asks nothing for a project of drafts that wait for nothing", () => {
    const s = setup([
      task("d", { draft: { branch: null, existing_branch: false, install_deps: false } }),
    ]);
    s.tracking.refresh("p", true);
    expect(s.requests).toHaveLength(0);
  });

  it("replaces only its own project's counts and handles told, stopped and ready ids", async () => {
    const waiting = task("w", {
      draft: { branch: null, existing_branch: false, install_deps: false },
      after: { task: "a", base: "c1" },
    });
    const told = task("t", { after: { task: "a", base: "c1" } });
    const s = setup([task("a"), waiting, told]);
    s.tracking.behind = { other: 4, a: 9 };
    s.tracking.refresh("p", true);
    s.requests[0].resolve(answer({ behind: { t: 1 }, told: ["t", "gone"], ready: ["w"] }));
    await flush();
    await flush();
    expect(s.tracking.behind).toEqual({ other: 4, t: 1 });
    expect(told.after).toBeUndefined();
    expect(s.toasts[0]).toEqual(['The agent of "t" will bring in main.', false]);
    // the ready draft could not start: the error shows and it stops waiting
    expect(s.calls).toEqual(["start w", "stop w"]);
    expect(s.toasts[1]).toEqual(["essa tarefa já começou", true]);
    expect(s.toasts).toHaveLength(2);
  });

  it("keeps one task's bring-in busy while another's finishes", async () => {
    const s = setup([task("a"), task("b")]);
    s.tracking.behind = { a: 1, b: 2 };
    const first = s.tracking.sync(task("a"), false);
    const second = s.tracking.sync(task("b"), false);
    expect([...s.tracking.sync_busy].sort()).toEqual(["a", "b"]);
    s.syncs.b.resolve("dirty");
    await second;
    expect([...s.tracking.sync_busy]).toEqual(["a"]);
    s.syncs.a.resolve("merged");
    await first;
    expect(s.tracking.sync_busy.size).toBe(0);
    expect(s.tracking.behind).toEqual({ b: 2 });
    expect(s.toasts).toEqual([
      ["The task has uncommitted changes. Ask the agent to commit them and try again.", true],
      ["This task now has main.", false],
    ]);
    expect(s.calls).toEqual(["changes"]);
  });
});

describe("behind-base box", () => {
  it.each([
    ["a started task 1 behind", {}, 1, true],
    ["a task with nothing behind", {}, 0, false],
    ["a task in the project folder", { in_project: true }, 3, false],
    ["a draft", { draft: { branch: null, existing_branch: false, install_deps: false } }, 3, false],
  ])("%s: shown %s", (_name, extra, count, shown) => {
    expect(behind_box_shown(task("t", extra as Partial<Task>), count)).toBe(shown);
  });
});

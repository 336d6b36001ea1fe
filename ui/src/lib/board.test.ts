// The board store takes the snapshot and patches itself from events.
import { describe, expect, it } from "vitest";
import { BoardStore } from "./board.svelte";
import { board_snapshot as snapshot, board_task as task } from "./board_fixture";
import type { Task } from "./records";

describe("BoardStore", () => {
  it("counts statuses and patches tasks from events", () => {
    const board = new BoardStore();
    board.apply_snapshot(snapshot([task("a", "progress"), task("b", "backlog")]));
    expect(board.working).toBe(1);
    expect(board.status_of("b")).toBe("idle");
    board.apply_event({ event: "task-status", payload: { task_id: "b", status: "waiting" } });
    expect(board.waiting).toBe(1);
    board.apply_event({
      event: "task-column",
      payload: { task_id: "b", column: "waiting", column_since: 9, pinned: true },
    });
    expect(board.tasks[1]).toMatchObject({ column: "waiting", column_since: 9, pinned: true });
  });

  it("a status for a task it does not know is kept and changes no task", () => {
    const board = new BoardStore();
    board.apply_snapshot(snapshot([task("a", "progress")]));
    board.apply_event({ event: "task-status", payload: { task_id: "ghost", status: "done" } });
    expect(board.status_of("ghost")).toBe("done");
    expect(board.tasks).toHaveLength(1);
    // Only tasks on the board are counted: a known status of an unknown task is not.
    board.apply_event({ event: "task-status", payload: { task_id: "ghost", status: "working" } });
    expect(board.working).toBe(1);
    board.upsert_task({ ...task("ghost", "progress") });
    expect(board.working).toBe(2);
    board.drop_task("a");
    expect(board.working).toBe(1);
  });

  it("task(id) finds a task by its id as the list changes; none for no id", () => {
    const board = new BoardStore();
    board.apply_snapshot(snapshot([task("a", "progress"), task("b", "backlog")]));
    expect([board.task("b")?.column, board.task("x"), board.task(null)]).toEqual([
      "backlog",
      undefined,
      undefined,
    ]);
    board.upsert_task({ ...task("b", "review") });
    board.upsert_task(task("c", "backlog"));
    expect([board.task("b")?.column, board.task("c")?.id]).toEqual(["review", "c"]);
    board.drop_task("a");
    expect(board.task("a")).toBeUndefined();
    // The board's own record: a change through it shows in the list.
    board.task("c")!.title = "renamed";
    expect(board.tasks.find((t) => t.id === "c")?.title).toBe("renamed");
  });

  it("upsert_task replaces by id or appends", () => {
    const board = new BoardStore();
    board.apply_snapshot(snapshot([task("a", "progress")]));
    board.upsert_task({ ...task("a", "review") });
    board.upsert_task(task("c", "backlog"));
    expect(board.tasks.map((t) => [t.id, t.column])).toEqual([
      ["a", "review"],
      ["c", "backlog"],
    ]);
  });

  it("patch_task and task events store a new record in place of the old, which stays as it was", () => {
    const board = new BoardStore();
    board.apply_snapshot(snapshot([task("a", "progress"), task("b", "backlog")]));
    const [a, b] = board.tasks;
    const before = board.tasks;
    expect(board.patch_task("b", { title: "renamed", started: false })).toMatchObject({
      id: "b",
      title: "renamed",
      started: false,
      column: "backlog",
    });
    board.apply_event({
      event: "task-column",
      payload: { task_id: "a", column: "review", column_since: 7, pinned: true },
    });
    const pr: Task["pr"] = {
      number: 4,
      url: "https://example.com/pr/4",
      state: "open",
      checked_at: 1,
    };
    board.apply_event({ event: "task-pr", payload: { task_id: "b", pr } });
    expect(
      board.tasks.map((t) => [t.id, t.column, t.column_since, t.pinned, t.title, t.pr]),
    ).toEqual([
      ["a", "review", 7, true, "a", null],
      ["b", "backlog", 1, false, "renamed", pr],
    ]);
    // The records views held before are untouched, and so is the list they came in.
    expect([a.column, a.pinned, b.title, b.pr, b.started]).toEqual([
      "progress",
      false,
      "b",
      null,
      true,
    ]);
    expect(before.map((t) => t.column)).toEqual(["progress", "backlog"]);
    expect([board.task("a"), board.tasks_of("p")[1]]).toEqual([board.tasks[0], board.tasks[1]]);
    // A task not on the board: nothing changes, and no record is answered.
    const list = board.tasks;
    expect(board.patch_task("ghost", { title: "x" })).toBeUndefined();
    board.apply_event({
      event: "task-column",
      payload: { task_id: "ghost", column: "done", column_since: 9, pinned: false },
    });
    expect(board.tasks).toBe(list);
  });

  it("tasks_of gives a project's tasks in task-list order, following what changes the list", () => {
    const board = new BoardStore();
    const of = (id: string) => board.tasks_of(id).map((t) => t.id);
    const in_q = (id: string) => ({ ...task(id, "backlog"), project_id: "q" });
    board.apply_snapshot(snapshot([task("a", "progress"), in_q("x"), task("b", "backlog")]));
    expect([of("p"), of("q"), of("none")]).toEqual([["a", "b"], ["x"], []]);
    board.upsert_task(in_q("y"));
    board.upsert_task({ ...task("a", "review"), title: "renamed" });
    expect([of("p"), of("q")]).toEqual([
      ["a", "b"],
      ["x", "y"],
    ]);
    expect(board.tasks_of("p")[0].title).toBe("renamed");
    board.apply_snapshot(snapshot([in_q("z")]));
    expect([of("p"), of("q")]).toEqual([[], ["z"]]);
  });
});

// What reads the board's tasks wakes on every change of a task, though records are plain.
import { flushSync } from "svelte";
import { describe, expect, it } from "vitest";
import { BoardStore } from "./board.svelte";
import { board_snapshot as state, board_task as task } from "./board_fixture";

describe("BoardStore's tasks as state", () => {
  it("wakes readers of a task, of the list and of a project's tasks on each kind of change", () => {
    const board = new BoardStore();
    board.apply_snapshot(state([task("a"), task("b")]));
    const seen: string[] = [];
    const stop = $effect.root(() => {
      $effect(() => {
        const b = board.task("b");
        seen.push(`${b?.title}/${b?.column}/${b?.pr?.number ?? "-"}/${board.tasks_of("p").length}`);
      });
    });
    flushSync();
    const changes: (() => void)[] = [
      () => board.patch_task("b", { title: "renamed" }),
      () =>
        board.apply_event({
          event: "task-column",
          payload: { task_id: "b", column: "review", column_since: 5, pinned: true },
        }),
      () =>
        board.apply_event({
          event: "task-pr",
          payload: {
            task_id: "b",
            pr: { number: 3, url: "https://example.com/3", state: "open", checked_at: 1 },
          },
        }),
      () => board.upsert_task({ ...task("b"), title: "again" }),
      () => board.upsert_task(task("c")),
      () => board.drop_task("c"),
    ];
    for (const change of changes) {
      change();
      flushSync();
    }
    expect(seen).toEqual([
      "b/backlog/-/2",
      "renamed/backlog/-/2",
      "renamed/review/-/2",
      "renamed/review/3/2",
      "again/backlog/-/2",
      "again/backlog/-/3",
      "again/backlog/-/2",
    ]);
    stop();
  });
});

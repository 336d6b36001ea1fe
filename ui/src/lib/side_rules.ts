// Rules of the sidebar that need no view: a project's counts, which warning deleting a task
// shows, where a popup menu opens, and which folder names a list of repositories gives.
import { format_list, task_title, translate } from "./i18n.svelte";
import type { Project, SubRepo, Task, TaskStatus } from "./records";
import { has_git_or_repos } from "./tip";

export interface Counts {
  /** Tasks working. */
  readonly w: number;
  /** Tasks waiting for the user. */
  readonly a: number;
}

/** Working and waiting tasks among `tasks`; null when there are neither. */
export function project_counts(
  tasks: readonly Task[],
  status_of: (id: string) => TaskStatus,
): Counts | null {
  let w = 0;
  let a = 0;
  for (const task of tasks) {
    const status = status_of(task.id);
    if (status === "working") w += 1;
    else if (status === "waiting") a += 1;
  }
  return w === 0 && a === 0 ? null : { w, a };
}

/** The folder name of each repository ("apps/web" gives "web"). */
export function repo_names(repos: readonly SubRepo[] | undefined): string[] {
  return (repos ?? []).map(
    (r) =>
      r.dir
        .replace(/[\\/]+$/, "")
        .split(/[\\/]/)
        .pop() || r.dir,
  );
}

/** The repositories a project holds, as one phrase of the current language. */
export function repo_list(repos: readonly SubRepo[] | undefined): string {
  return format_list(repo_names(repos));
}

export type DeleteCase = "multi" | "plain" | "normal";

/**
 * What deleting a task removes: the copies of several repositories, nothing but the record
 * (a draft, a task working in the project folder, a project without git), or a worktree.
 */
export function delete_case(task: Task, project: Project | undefined): DeleteCase {
  const here = task.draft !== null || task.in_project;
  if ((task.repos?.length ?? 0) > 0 && !here) return "multi";
  if (here || (project !== undefined && !has_git_or_repos(project))) return "plain";
  return "normal";
}

/** The question asked before a task is deleted. */
export function delete_message(task: Task, kind: DeleteCase): string {
  const title = task_title(task);
  if (kind === "plain") return translate("ask.deleteTaskPlain", { title });
  if (kind === "multi") {
    return translate("ask.deleteTaskMulti", {
      title,
      list: repo_list(task.repos),
      branch: task.branch,
    });
  }
  return translate("ask.deleteTask", { title, branch: task.branch });
}

/** The question asked before a project is removed. */
export function remove_message(project: Project, task_count: number): string {
  return task_count > 0
    ? translate("ask.removeProjectTasks", { name: project.name, n: task_count })
    : translate("ask.removeProject", { name: project.name });
}

export interface Point {
  readonly x: number;
  readonly y: number;
}

/**
 * Where the task menu opens: at the pointer, else 24 px into the element at its bottom; kept
 * 8 px from the top and left, and far enough from the right and bottom for the menu to fit.
 */
export function place_task_menu(
  pointer: Point | null,
  element: { readonly left: number; readonly bottom: number },
  window_size: { readonly width: number; readonly height: number },
): Point {
  const at = pointer ?? { x: element.left + 24, y: element.bottom };
  const clamp = (v: number, most: number) => Math.max(8, Math.min(most, v));
  return { x: clamp(at.x, window_size.width - 238), y: clamp(at.y, window_size.height - 180) };
}

/** The New menu: 300 px wide, 6 px under its button, at least 8 px from either window edge. */
export function place_new_menu(
  button: { readonly left: number; readonly bottom: number },
  window_width: number,
): Point {
  const x = Math.max(8, Math.min(button.left, window_width - 300 - 8));
  return { x, y: button.bottom + 6 };
}

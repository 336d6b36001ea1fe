// The sidebar's pure rules: which warning a delete shows, where the popup menus open, a
// project's counts and the repositories' names.
import { afterEach, describe, expect, it } from "vitest";
import { language } from "./i18n.svelte";
import type { Project, Task, TaskStatus } from "./records";
import {
  delete_case,
  delete_message,
  place_new_menu,
  place_task_menu,
  project_counts,
  remove_message,
  repo_names,
} from "./side_rules";

const project = (over: Partial<Project> = {}) =>
  ({ id: "p", name: "shop", git: true, repos: undefined, ...over }) as Project;
const task = (over: Partial<Task> = {}) =>
  ({
    id: "t",
    title: "Fix login",
    branch: "kivo/fix-login",
    draft: null,
    in_project: false,
    ...over,
  }) as Task;
const repos = [
  { dir: "apps/web", base_branch: "main" },
  { dir: "api", base_branch: "main" },
];
const draft = { branch: null, existing_branch: false, install_deps: false };

afterEach(() => (language.lang = "pt"));

describe("delete_case", () => {
  it.each([
    ["a started task of a git project", task(), project(), "normal"],
    ["a task with repositories", task({ repos }), project({ git: false, repos }), "multi"],
    ["a draft with repositories", task({ repos, draft }), project({ git: false, repos }), "plain"],
    [
      "a task in the project folder with repositories",
      task({ repos, in_project: true }),
      project(),
      "plain",
    ],
    ["a draft of a git project", task({ draft }), project(), "plain"],
    ["a task in the project folder", task({ in_project: true }), project(), "plain"],
    ["a task of a project without git", task(), project({ git: false }), "plain"],
    [
      "a multi-repository project's task without copies",
      task(),
      project({ git: false, repos }),
      "normal",
    ],
    ["a task whose project is gone", task(), undefined, "normal"],
  ] as const)("%s: %s", (_, t, p, expected) => {
    expect(delete_case(t, p)).toBe(expected);
  });

  it("names the title, the branch and the repositories in the language's list format", () => {
    language.lang = "en";
    const multi = delete_message(task({ repos }), "multi");
    expect(multi).toContain('"Fix login"');
    expect(multi).toContain("The copy of web and api will be deleted");
    expect(multi).toContain("kivo/fix-login");
    expect(delete_message(task({ title: "" }), "plain")).toContain('"New task"');
    expect(delete_message(task(), "normal")).toContain("The branch kivo/fix-login stays");
  });

  it("counts the tasks a removed project takes with it", () => {
    language.lang = "en";
    expect(remove_message(project(), 3)).toContain("Its 3 tasks leave the list");
    expect(remove_message(project(), 0)).not.toContain("tasks");
  });
});

describe("menu placement", () => {
  const win = { width: 1000, height: 700 };
  it.each([
    ["at the pointer", { x: 300, y: 200 }, { x: 300, y: 200 }],
    ["near the right edge", { x: 990, y: 200 }, { x: 762, y: 200 }],
    ["near the bottom", { x: 300, y: 690 }, { x: 300, y: 520 }],
    ["past the top left", { x: 2, y: -5 }, { x: 8, y: 8 }],
    ["from a key press, under the element", null, { x: 124, y: 140 }],
  ])("task menu %s", (_, pointer, expected) => {
    expect(place_task_menu(pointer, { left: 100, bottom: 140 }, win)).toEqual(expected);
  });

  it("keeps the task menu 8 px in on a window too small for it", () => {
    expect(
      place_task_menu({ x: 100, y: 100 }, { left: 0, bottom: 0 }, { width: 200, height: 150 }),
    ).toEqual({ x: 8, y: 8 });
  });

  it.each([
    [{ left: 40, bottom: 80 }, 1200, { x: 40, y: 86 }],
    [{ left: 1100, bottom: 80 }, 1200, { x: 892, y: 86 }],
    [{ left: 2, bottom: 80 }, 1200, { x: 8, y: 86 }],
  ])("the New menu under %j in a %s px window", (button, width, expected) => {
    expect(place_new_menu(button, width)).toEqual(expected);
  });
});

describe("project_counts", () => {
  const statuses: Record<string, TaskStatus> = {
    a: "working",
    b: "waiting",
    c: "done",
    d: "working",
  };
  const status_of = (id: string) => statuses[id] ?? "idle";
  it.each([
    [["a", "b", "c", "d"], { w: 2, a: 1 }],
    [["b"], { w: 0, a: 1 }],
    [["c", "x"], null],
    [[], null],
  ])("%j gives %j", (ids, expected) => {
    expect(
      project_counts(
        ids.map((id) => task({ id })),
        status_of,
      ),
    ).toEqual(expected);
  });
});

it("repo_names takes each folder's last name", () => {
  expect(
    repo_names([
      { dir: "apps/web/", base_branch: "" },
      { dir: "C:\\src\\api", base_branch: "" },
      { dir: "x", base_branch: "" },
    ]),
  ).toEqual(["web", "api", "x"]);
  expect(repo_names(undefined)).toEqual([]);
});

// A task record and a board snapshot shared by the page's tests.
import type { AppState, Task } from "./records";
import { DEFAULT_SETTINGS } from "./records";

export const board_task = (id: string, column = "backlog"): Task => ({
  id,
  project_id: "p",
  title: id,
  prompt: "",
  branch: `kivo/${id}`,
  worktree: "/w",
  agent: "claude",
  port: 3001,
  install_deps: false,
  created_at: 1,
  started: true,
  own_session: true,
  draft: null,
  column,
  column_since: 1,
  pinned: false,
  pr: null,
  in_project: false,
});

export const board_snapshot = (tasks: Task[]): AppState => ({
  projects: [],
  tasks,
  statuses: { a: "working" },
  distros: [],
  settings: DEFAULT_SETTINGS,
  links: [],
  handles: {},
  links_paused: false,
  packaged: false,
  platform: "linux",
});

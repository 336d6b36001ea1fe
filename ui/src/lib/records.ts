// The records the back end sends and takes: the state snapshot, projects, tasks, settings, links
// and the arguments of the task commands, in their JSON form (snake_case keys as stored).

/** The agent kinds, in the back end's declaration order. */
export const AGENT_KINDS = [
  "claude",
  "codex",
  "gemini",
  "opencode",
  "copilot",
  "antigravity",
  "shell",
] as const;
export type AgentKind = (typeof AGENT_KINDS)[number];

export type TaskStatus = "working" | "waiting" | "done" | "idle";
export type ColumnRule = "note" | "working" | "waiting" | "done";
export type PrState = "draft" | "open" | "merged" | "closed";

/** Where a folder lives: a Windows path, a path inside a WSL distribution, or a POSIX path. */
export type Location =
  | { readonly kind: "windows"; readonly path: string }
  | { readonly kind: "wsl"; readonly distro: string; readonly path: string }
  | { readonly kind: "local"; readonly path: string };

export interface SubRepo {
  dir: string;
  base_branch: string;
}

export interface Column {
  id: string;
  /** Empty for the page's own translated name of a default column. */
  name: string;
  color: string;
  rule: ColumnRule | null;
}

export interface Board {
  columns: Column[];
}

export interface Project {
  id: string;
  name: string;
  location: Location;
  base_branch: string;
  git: boolean;
  board: Board;
  /** Left out by the back end when empty. */
  repos?: SubRepo[];
}

export interface Draft {
  branch: string | null;
  existing_branch: boolean;
  install_deps: boolean;
}

export interface After {
  task: string;
  base: string;
}

export interface PrInfo {
  number: number;
  state: PrState;
  url: string;
  checked_at: number;
}

export interface Task {
  id: string;
  project_id: string;
  title: string;
  prompt: string;
  branch: string;
  worktree: string;
  agent: AgentKind;
  port: number;
  install_deps: boolean;
  created_at: number;
  started: boolean;
  own_session: boolean;
  draft: Draft | null;
  column: string;
  column_since: number;
  pinned: boolean;
  pr: PrInfo | null;
  in_project: boolean;
  /** Left out when the task waits for nothing. */
  after?: After;
  /** Left out when empty. */
  repos?: SubRepo[];
}

export interface Settings {
  language: string;
  ui_font: string;
  term_font: string;
  term_font_size: number;
  default_agent: AgentKind;
  install_deps: boolean;
  notifications: boolean;
  auto_update: boolean;
  agent_hooks: boolean;
  claude_usage: boolean;
}

/** The settings the page uses until the snapshot arrives (the back end's defaults). */
export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  language: "auto",
  ui_font: "Inter",
  term_font: "JetBrains Mono",
  term_font_size: 13,
  default_agent: "claude",
  install_deps: true,
  notifications: true,
  auto_update: true,
  agent_hooks: true,
  claude_usage: true,
});

/** A stored link between two task agents. */
export interface Link {
  id: string;
  from: string;
  to: string;
}

/** A link as the snapshot and the link commands send it, with its traffic counters. */
export interface LinkEntry extends Link {
  msgs: number;
  tokens: number;
}

export interface LinksView {
  links: LinkEntry[];
  handles: Record<string, string>;
}

/** The answer of `get_state`. */
export interface AppState {
  projects: Project[];
  tasks: Task[];
  statuses: Record<string, TaskStatus>;
  distros: string[];
  settings: Settings;
  links: LinkEntry[];
  handles: Record<string, string>;
  links_paused: boolean;
  packaged: boolean;
  platform: string;
}

/** The input of `create_task`. */
export interface NewTask {
  project_id: string;
  prompt: string;
  agent: AgentKind;
  branch?: string | null;
  existing_branch?: boolean;
  install_deps?: boolean;
  draft?: boolean;
  in_project?: boolean;
  after?: string | null;
}

/** The options of `task_start` as the callers pass them (snake_case, like the draft record). */
export interface StartOptions {
  branch?: string | null;
  existing_branch?: boolean;
  install_deps?: boolean;
  in_project?: boolean;
}

/** A channel as a command argument; the bridge sends it as `{"__channel": id}`. */
export interface ChannelArg {
  readonly __channel: number;
}

/** One entry of `task_changes`. */
export interface ChangedFile {
  path: string;
  added: number | null;
  removed: number | null;
  kind: "changed" | "binary" | "new";
  repo?: string;
}

export interface TaskChanges {
  files: ChangedFile[];
  failed: string | null;
}

export interface BaseStatus {
  behind: Record<string, number>;
  ready: string[];
  told: string[];
  stopped: string[];
}

export interface ProjectRefresh {
  project: Project;
  tasks: Task[];
}

export interface UsageWindow {
  used: number;
  resets_at: number;
}

export interface ClaudeUsage {
  session: UsageWindow | null;
  week: UsageWindow | null;
  updated: number;
}

export interface LinkLogEntry {
  dir: "to" | "from";
  text: string;
  tokens: number;
  at: number;
}

export type SyncResult = "merged" | "conflict" | "dirty";

export interface UpdateInfo {
  version: string;
  notes: string;
}

/** Progress of `update_install` over its `onEvent` channel. */
export type UpdateProgress = { got: number; total: number | null } | { finished: true };

/** Progress of `voice_download` over its `onEvent` channel: bytes so far and the model's size. */
export interface VoiceProgress {
  got: number;
  total: number;
}

/** A note file of a project or task folder. */
export interface NoteEntry {
  name: string;
  path: string;
}

/** The answer of `voice_state`: the installed model (none: null) and whether this processor can
 * run the recognizer. `size_mb` is the model's size in whole megabytes (0 without one). */
export interface VoiceState {
  model: "balanced" | "light" | null;
  size_mb: number;
  cpu_ok: boolean;
}

/** Events the back end sends to every page, by name. */
export interface EventPayloads {
  "task-status": { task_id: string; status: TaskStatus };
  "task-column": { task_id: string; column: string; column_since: number; pinned: boolean };
  "task-pr": { task_id: string; pr: PrInfo };
  "links-changed": LinksView;
  "link-flow": { link_id: string; dir: "to" | "from" };
  "pty-exit": { id: string; code: number | null };
}
export type EventName = keyof EventPayloads;

/** One back-end event as a discriminated union on its name. */
export type BackendEvent = {
  [K in EventName]: { readonly event: K; readonly payload: EventPayloads[K] };
}[EventName];

// The typed wrapper over the back end's commands: one method per use, arguments in order, typed
// answers. Views call these instead of naming commands.
import { type CommandArgs, type CommandName } from "../generated/commands";
import type { Host } from "./bridge/host";
import type {
  AgentKind,
  AppState,
  BaseStatus,
  ChangedFile,
  ChannelArg,
  ClaudeUsage,
  Column,
  LinkLogEntry,
  LinksView,
  NewTask,
  NoteEntry,
  Project,
  ProjectRefresh,
  Settings,
  StartOptions,
  SyncResult,
  Task,
  TaskChanges,
  VoiceState,
} from "./records";

/** What each command answers. */
export interface CommandResults {
  add_project: Project;
  agent_hooks_remove: null;
  agent_install: null;
  agent_install_command: string;
  available_agents: AgentKind[];
  base_status: BaseStatus;
  board_set_columns: Project;
  claude_usage: ClaudeUsage | null;
  crash_report: string | null;
  create_task: Task;
  current_branch: string;
  delete_task: null;
  get_state: AppState;
  link_create: LinksView;
  link_log: LinkLogEntry[];
  link_remove: null;
  links_pause: null;
  list_branches: string[];
  listening_ports: number[];
  md_create: NoteEntry;
  md_discard_if_empty: null;
  md_list: NoteEntry[];
  md_read: { text: string; stamp: string | null };
  md_rename: NoteEntry;
  md_write: string | null;
  memory_mb: number;
  open_folder: null;
  open_shell: null;
  open_task_terminal: null;
  open_url: null;
  open_vscode: null;
  paste_image: string;
  port_open: boolean;
  project_refresh_git: ProjectRefresh | null;
  pty_kill: null;
  pty_resize: null;
  pty_shown: null;
  pty_write: null;
  remove_project: null;
  save_settings: null;
  set_language: null;
  task_ask_sync: unknown;
  task_changes: TaskChanges;
  task_diff: string;
  task_merge: string;
  task_move: Task;
  task_new_file: string;
  task_pr: string;
  task_pr_status: null;
  task_rename: Task;
  task_start: Task;
  task_stop_waiting: Task;
  task_sync_base: SyncResult;
  task_update_draft: Task;
  update_check: { version: string; notes: string } | null;
  update_install: null;
  voice_download: null;
  voice_remove: null;
  voice_state: VoiceState;
  voice_transcribe: string;
}

/** The part of the bridge the client needs (a Host, or a recording fake in tests). */
export type Invoker = Pick<Host, "invoke"> & Partial<Pick<Host, "post">>;

/** The fields of a draft the caller gives; the rest take the draft defaults. */
export type DraftInput = Pick<NewTask, "project_id" | "prompt" | "agent"> & Partial<NewTask>;

export class CommandClient {
  readonly #bridge: Invoker;

  constructor(bridge: Invoker) {
    this.#bridge = bridge;
  }

  #call<N extends CommandName>(name: N, args: CommandArgs[N]): Promise<CommandResults[N]> {
    return this.#bridge.invoke<CommandResults[N]>(name, args);
  }

  /**
   * Sends a call whose answer nobody reads as a post (a socket frame rather than a request on the
   * page's thread) when the bridge can; false when it cannot.
   */
  #posted<N extends CommandName>(name: N, args: CommandArgs[N]): boolean {
    if (!this.#bridge.post) return false;
    this.#bridge.post(name, args);
    return true;
  }

  #raw<N extends "voice_transcribe" | "paste_image">(
    name: N,
    body: Uint8Array,
    headers: Record<string, string>,
  ): Promise<CommandResults[N]> {
    return this.#bridge.invoke<CommandResults[N]>(name, body, { headers });
  }

  getState() {
    return this.#call("get_state", {});
  }
  addProject(path: string, distro: string | null = null, mode: string | null = null) {
    return this.#call("add_project", { path, distro, mode });
  }
  saveSettings(settings: Settings) {
    return this.#call("save_settings", { settings });
  }
  removeProject(projectId: string) {
    return this.#call("remove_project", { projectId });
  }
  createTask(input: NewTask) {
    return this.#call("create_task", { input });
  }
  /** Saves a draft: no branch, no existing branch, no dependency install unless given; always a draft. */
  createDraft(input: DraftInput) {
    return this.#call("create_task", {
      input: { branch: null, existing_branch: false, install_deps: false, ...input, draft: true },
    });
  }
  updateDraft(taskId: string, title: string, prompt: string, agent: AgentKind) {
    return this.#call("task_update_draft", { taskId, title, prompt, agent });
  }
  renameTask(taskId: string, title: string) {
    return this.#call("task_rename", { taskId, title });
  }
  /** Tells the back end the page's language; nobody reads its answer, so it is posted if it can. */
  setLanguage(lang: string): Promise<null> {
    if (this.#posted("set_language", { lang })) return Promise.resolve(null);
    return this.#call("set_language", { lang });
  }
  startTask(taskId: string, options: StartOptions = {}) {
    return this.#call("task_start", {
      taskId,
      branch: options.branch ?? null,
      existingBranch: options.existing_branch ?? false,
      installDeps: options.install_deps ?? false,
      inProject: options.in_project ?? false,
    });
  }
  moveTask(taskId: string, columnId: string) {
    return this.#call("task_move", { taskId, columnId });
  }
  setColumns(projectId: string, columns: Column[]) {
    return this.#call("board_set_columns", { projectId, columns });
  }
  prStatus(projectId: string) {
    return this.#call("task_pr_status", { projectId });
  }
  agentHooksRemove() {
    return this.#call("agent_hooks_remove", {});
  }
  deleteTask(taskId: string) {
    return this.#call("delete_task", { taskId });
  }
  openTaskTerminal(taskId: string, termId: string, cols: number, rows: number, onData: ChannelArg) {
    return this.#call("open_task_terminal", { taskId, termId, cols, rows, onData });
  }
  openShell(
    projectId: string,
    taskId: string | null,
    termId: string,
    cols: number,
    rows: number,
    onData: ChannelArg,
  ) {
    return this.#call("open_shell", { projectId, taskId, termId, cols, rows, onData });
  }
  ptyWrite(id: string, data: string) {
    return this.#call("pty_write", { id, data });
  }
  ptyResize(id: string, cols: number, rows: number) {
    return this.#call("pty_resize", { id, cols, rows });
  }
  /**
   * Acknowledges drawn output; posted when the bridge can, its answer not awaited and its failure
   * dropped. No promise is made when posted: the pane acknowledges on every turn of output.
   */
  ptyShown(id: string, bytes: number): void {
    if (this.#posted("pty_shown", { id, bytes })) return;
    this.#call("pty_shown", { id, bytes }).catch(() => undefined);
  }
  ptyKill(id: string) {
    return this.#call("pty_kill", { id });
  }
  projectRefreshGit(projectId: string) {
    return this.#call("project_refresh_git", { projectId });
  }
  claudeUsage() {
    return this.#call("claude_usage", {});
  }
  openUrl(url: string) {
    return this.#call("open_url", { url });
  }
  taskChanges(taskId: string) {
    return this.#call("task_changes", { taskId });
  }
  newFileDiff(taskId: string, file: Pick<ChangedFile, "path" | "repo">) {
    return this.#call("task_new_file", { taskId, path: file.path, repo: file.repo ?? null });
  }
  taskDiff(taskId: string) {
    return this.#call("task_diff", { taskId });
  }
  taskMerge(taskId: string) {
    return this.#call("task_merge", { taskId });
  }
  baseStatus(projectId: string) {
    return this.#call("base_status", { projectId });
  }
  voiceState() {
    return this.#call("voice_state", {});
  }
  voiceDownload(model: string, onEvent: ChannelArg) {
    return this.#call("voice_download", { model, onEvent });
  }
  voiceRemove() {
    return this.#call("voice_remove", {});
  }
  /** Sends the samples as they lie in memory (32-bit floats, little-endian). */
  voiceTranscribe(samples: Float32Array, lang: string) {
    const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
    return this.#raw("voice_transcribe", bytes, { "x-lang": lang });
  }
  mdCreate(projectId: string, taskId: string | null, base: string) {
    return this.#call("md_create", { projectId, taskId, base });
  }
  mdList(projectId: string, taskId: string | null) {
    return this.#call("md_list", { projectId, taskId });
  }
  mdRead(projectId: string, taskId: string | null, name: string) {
    return this.#call("md_read", { projectId, taskId, name });
  }
  mdWrite(
    projectId: string,
    taskId: string | null,
    name: string,
    text: string,
    expected: string | null,
  ) {
    return this.#call("md_write", { projectId, taskId, name, text, expected });
  }
  mdRename(projectId: string, taskId: string | null, from: string, to: string) {
    return this.#call("md_rename", { projectId, taskId, from, to });
  }
  mdDiscardIfEmpty(projectId: string, taskId: string | null, name: string) {
    return this.#call("md_discard_if_empty", { projectId, taskId, name });
  }
  crashReport() {
    return this.#call("crash_report", {});
  }
  pasteImage(projectId: string, bytes: Uint8Array, ext: string) {
    return this.#raw("paste_image", bytes, { "x-project": projectId, "x-ext": ext });
  }
  stopWaiting(taskId: string) {
    return this.#call("task_stop_waiting", { taskId });
  }
  syncBase(taskId: string) {
    return this.#call("task_sync_base", { taskId });
  }
  askSync(taskId: string) {
    return this.#call("task_ask_sync", { taskId });
  }
  taskPr(taskId: string) {
    return this.#call("task_pr", { taskId });
  }
  openFolder(taskId: string) {
    return this.#call("open_folder", { taskId });
  }
  openVscode(taskId: string) {
    return this.#call("open_vscode", { taskId });
  }
  memoryMb() {
    return this.#call("memory_mb", {});
  }
  linkCreate(from: string, to: string) {
    return this.#call("link_create", { from, to });
  }
  linkRemove(id: string) {
    return this.#call("link_remove", { id });
  }
  linksPause(paused: boolean) {
    return this.#call("links_pause", { paused });
  }
  linkLog(id: string) {
    return this.#call("link_log", { id });
  }
  listBranches(projectId: string) {
    return this.#call("list_branches", { projectId });
  }
  portOpen(port: number) {
    return this.#call("port_open", { port });
  }
  listeningPorts() {
    return this.#call("listening_ports", {});
  }
  availableAgents(projectId: string) {
    return this.#call("available_agents", { projectId });
  }
  currentBranch(projectId: string) {
    return this.#call("current_branch", { projectId });
  }
  agentInstallCommand(projectId: string, agent: AgentKind) {
    return this.#call("agent_install_command", { projectId, agent });
  }
  agentInstall(
    projectId: string,
    agent: AgentKind,
    termId: string,
    cols: number,
    rows: number,
    onData: ChannelArg,
  ) {
    return this.#call("agent_install", { projectId, agent, termId, cols, rows, onData });
  }
}

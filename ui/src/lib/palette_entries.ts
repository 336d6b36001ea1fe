// The palette's list, built from the shell's state: every task, the actions of the current view,
// and a new-task entry per project. An action is one row of ACTIONS: its condition, its label and
// keys, and what it runs.
import { task_title, translate, type TextKey } from "./i18n.svelte";
import type { PaletteEntry } from "./palette";
import type { Project, Task, TaskStatus } from "./records";
import { agent_display_name, location_label } from "./tip";
import type { ViewMode } from "../views/view_mode";

/** The shell's state and operations the list is built from. */
export interface PaletteShell {
  readonly mode: ViewMode;
  readonly tasks: readonly Task[];
  readonly projects: readonly Project[];
  status_of(task_id: string): TaskStatus;
  /** The lanes drawer shows a task. */
  readonly drawer_task: boolean;
  /** The project the lanes board shows. */
  readonly lanes_project: Project | undefined;
  readonly side_open: boolean;
  readonly panel_open: boolean;
  readonly split: boolean;
  readonly tab_active: boolean;
  /** Opens a task: in the lanes drawer in lanes mode, else as a tab (a draft: its dialog). */
  open_task(task: Task): void;
  new_task(): void;
  new_task_in(project: Project): void;
  new_shell(): void;
  /** A new Markdown note in the current project. */
  new_note(): void;
  add_project(): void;
  set_mode(mode: ViewMode): void;
  add_draft(): void;
  edit_columns(): void;
  toggle_sidebar(): void;
  toggle_panel(): void;
  toggle_split(): void;
  open_settings(): void;
  check_updates(): void;
  /** The canvas's own: a sticky note, a web preview, show everything, 100 %, the grid. */
  new_sticky_note(): void;
  new_preview(): void;
  show_all(): void;
  zoom_100(): void;
  arrange(): void;
}

interface PaletteAction {
  readonly name: string;
  readonly label: (shell: PaletteShell) => TextKey;
  readonly kbd?: string;
  readonly when: (shell: PaletteShell) => boolean;
  readonly run: (shell: PaletteShell) => void;
}

const always = () => true;
const on_canvas = (s: PaletteShell) => s.mode === "canvas";
const tabs_here = (s: PaletteShell) => s.mode !== "lanes" || s.drawer_task;
const mode_entry = (mode: ViewMode, label: TextKey): PaletteAction => ({
  name: `mode-${mode}`,
  label: () => label,
  when: (s) => s.mode !== mode,
  run: (s) => s.set_mode(mode),
});

/** The actions in the order the palette lists them; each shows only while its `when` holds. */
export const ACTIONS: readonly PaletteAction[] = [
  {
    name: "new-task",
    label: () => "side.newTask",
    kbd: "Ctrl+Shift+N",
    when: always,
    run: (s) => s.new_task(),
  },
  {
    name: "terminal",
    label: () => "pal.newTerminal",
    kbd: "Ctrl+Shift+T",
    when: tabs_here,
    run: (s) => s.new_shell(),
  },
  {
    name: "note",
    label: () => "pal.newNote",
    kbd: "Ctrl+Shift+M",
    when: tabs_here,
    run: (s) => s.new_note(),
  },
  {
    name: "add-project",
    label: () => "side.addProject",
    when: always,
    run: (s) => s.add_project(),
  },
  mode_entry("tabs", "pal.toTabs"),
  mode_entry("lanes", "pal.toLanes"),
  mode_entry("canvas", "pal.toCanvas"),
  {
    name: "draft",
    label: () => "raias.addDraft",
    when: (s) => s.mode === "lanes",
    run: (s) => s.add_draft(),
  },
  {
    name: "columns",
    label: () => "raias.editColumns",
    when: (s) => s.mode === "lanes" && s.lanes_project !== undefined,
    run: (s) => s.edit_columns(),
  },
  {
    name: "sidebar",
    label: (s) => (s.side_open ? "side.hide" : "side.show"),
    kbd: "Ctrl+Shift+B",
    when: (s) => s.mode !== "lanes",
    run: (s) => s.toggle_sidebar(),
  },
  {
    name: "panel",
    label: (s) => (s.panel_open ? "panel.hide" : "panel.show"),
    kbd: "Ctrl+Shift+J",
    when: (s) => s.mode !== "lanes",
    run: (s) => s.toggle_panel(),
  },
  {
    name: "split",
    label: (s) => (s.split ? "tabs.unsplit" : "tabs.split"),
    kbd: "Ctrl+Shift+D",
    when: (s) => s.mode === "tabs" && s.tab_active,
    run: (s) => s.toggle_split(),
  },
  {
    name: "sticky-note",
    label: () => "cv.newNote",
    when: on_canvas,
    run: (s) => s.new_sticky_note(),
  },
  { name: "preview", label: () => "cv.newPreview", when: on_canvas, run: (s) => s.new_preview() },
  {
    name: "show-all",
    label: () => "cv.showAll",
    kbd: "Ctrl+0",
    when: on_canvas,
    run: (s) => s.show_all(),
  },
  { name: "zoom-100", label: () => "cv.zoom100", when: on_canvas, run: (s) => s.zoom_100() },
  { name: "arrange", label: () => "cv.arrange", when: on_canvas, run: (s) => s.arrange() },
  {
    name: "settings",
    label: () => "side.settings",
    kbd: "Ctrl+,",
    when: always,
    run: (s) => s.open_settings(),
  },
  {
    name: "updates",
    label: () => "pal.checkUpdates",
    when: always,
    run: (s) => s.check_updates(),
  },
];

function task_hint(shell: PaletteShell, task: Task): string {
  const project = shell.projects.find((p) => p.id === task.project_id);
  const state =
    task.draft !== null
      ? translate("raias.notStarted")
      : translate(`status.${shell.status_of(task.id)}`);
  return `${project?.name ?? ""} · ${agent_display_name(task.agent)} · ${state}`;
}

export function palette_entries(shell: PaletteShell): PaletteEntry[] {
  const entries: PaletteEntry[] = [];
  const tasks = translate("pal.tasks");
  for (const task of shell.tasks) {
    entries.push({
      id: `task-${task.id}`,
      group: tasks,
      label: task_title(task),
      hint: task_hint(shell, task),
      dot: shell.status_of(task.id),
      run: () => shell.open_task(task),
    });
  }
  const actions = translate("pal.actions");
  for (const action of ACTIONS) {
    if (!action.when(shell)) continue;
    entries.push({
      id: `act-${action.name}`,
      group: actions,
      label: translate(action.label(shell)),
      kbd: action.kbd,
      run: () => action.run(shell),
    });
  }
  const projects = translate("pal.projects");
  for (const project of shell.projects) {
    entries.push({
      id: `proj-${project.id}`,
      group: projects,
      label: translate("pal.newTaskIn", { name: project.name }),
      hint: location_label(project.location),
      run: () => shell.new_task_in(project),
    });
  }
  return entries;
}

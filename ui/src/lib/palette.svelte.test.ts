// The palette's list as the shell builds it, its search (folding, every word, ranking) and the
// state of its field: selection, wrapping, rows that leave while it is open.
import { flushSync } from "svelte";
import { afterEach, describe, expect, it } from "vitest";
import { language } from "./i18n.svelte";
import { filter_rows, fold, key_caps, search_rows, type PaletteEntry } from "./palette";
import { PaletteState } from "./palette.svelte";
import { palette_entries, type PaletteShell } from "./palette_entries";
import { HEAD_HEIGHT, list_layout, ROW_HEIGHT, visible_range } from "./palette_layout";
import type { Project, Task, TaskStatus } from "./records";

afterEach(() => {
  language.lang = "pt";
});

const project = (id: string, name: string): Project =>
  ({ id, name, location: { kind: "local", path: `/home/dev/${name}` } }) as unknown as Project;
const task = (id: string, project_id: string, title: string, draft = false): Task =>
  ({ id, project_id, title, agent: "claude", draft: draft ? {} : null }) as unknown as Task;

function shell(over: Partial<PaletteShell> = {}, statuses: Record<string, TaskStatus> = {}) {
  const ran: string[] = [];
  const op = (name: string) => () => void ran.push(name);
  const base: PaletteShell = {
    mode: "tabs",
    tasks: [
      task("t1", "p1", "Nova tela de login"),
      task("t2", "p2", "Corrigir rodapé"),
      task("t3", "p1", "Revisar a nova API"),
      task("t4", "p1", "Ações em lote", true),
    ],
    projects: [project("p1", "loja"), project("p2", "novaloja")],
    status_of: (id) => statuses[id] ?? "idle",
    drawer_task: false,
    lanes_project: undefined,
    side_open: true,
    panel_open: true,
    split: false,
    tab_active: true,
    open_task: (t) => void ran.push(`open ${t.id}`),
    new_task: op("new_task"),
    new_task_in: (p) => void ran.push(`new_task_in ${p.id}`),
    new_shell: op("new_shell"),
    new_note: op("new_note"),
    add_project: op("add_project"),
    set_mode: (m) => void ran.push(`mode ${m}`),
    add_draft: op("add_draft"),
    edit_columns: op("edit_columns"),
    toggle_sidebar: op("toggle_sidebar"),
    toggle_panel: op("toggle_panel"),
    toggle_split: op("toggle_split"),
    open_settings: op("open_settings"),
    check_updates: op("check_updates"),
    new_sticky_note: op("new_sticky_note"),
    new_preview: op("new_preview"),
    show_all: op("show_all"),
    zoom_100: op("zoom_100"),
    arrange: op("arrange"),
    ...over,
  };
  return { shell: base, ran };
}

const ids = (entries: readonly PaletteEntry[]) => entries.map((e) => e.id);
const search = (entries: readonly PaletteEntry[], query: string) =>
  ids(filter_rows(search_rows(entries), query));

describe("folding", () => {
  it("drops accents and case, keeps other letters", () => {
    expect(fold("AÇÕES Úteis ß")).toBe("acoes uteis ß");
  });
});

describe("the list the shell builds", () => {
  it("lists tasks, the actions of the view in order, and a new task per project", () => {
    const { shell: s } = shell({}, { t1: "working" });
    const entries = palette_entries(s);
    expect(ids(entries)).toEqual([
      "task-t1",
      "task-t2",
      "task-t3",
      "task-t4",
      "act-new-task",
      "act-terminal",
      "act-note",
      "act-add-project",
      "act-mode-lanes",
      "act-mode-canvas",
      "act-sidebar",
      "act-panel",
      "act-split",
      "act-settings",
      "act-updates",
      "proj-p1",
      "proj-p2",
    ]);
    const t1 = entries[0];
    expect([t1.group, t1.label, t1.hint, t1.dot]).toEqual([
      "Tarefas",
      "Nova tela de login",
      "loja · Claude Code · trabalhando",
      "working",
    ]);
    expect(entries[3].hint).toBe("loja · Claude Code · não iniciada");
    const project_entry = entries.at(-1)!;
    expect([project_entry.label, project_entry.hint]).toEqual(["Nova tarefa em novaloja", "Linux"]);
    expect(entries.find((e) => e.id === "act-split")?.kbd).toBe("Ctrl+Shift+D");
  });

  it("follows the view: lanes without a drawer task, with one, and labels that toggle", () => {
    const lanes = palette_entries(
      shell({ mode: "lanes", lanes_project: project("p1", "loja") }).shell,
    );
    expect(ids(lanes).filter((id) => id.startsWith("act-"))).toEqual([
      "act-new-task",
      "act-add-project",
      "act-mode-tabs",
      "act-mode-canvas",
      "act-draft",
      "act-columns",
      "act-settings",
      "act-updates",
    ]);
    const drawer = palette_entries(shell({ mode: "lanes", drawer_task: true }).shell);
    expect(ids(drawer)).toContain("act-terminal");
    expect(ids(drawer)).toContain("act-note");
    expect(ids(drawer)).not.toContain("act-columns");
    const closed = palette_entries(
      shell({ side_open: false, panel_open: false, split: true }).shell,
    );
    const label = (id: string) => closed.find((e) => e.id === id)?.label;
    expect([label("act-sidebar"), label("act-panel"), label("act-split")]).toEqual([
      "Mostrar barra lateral",
      "Mostrar painel da tarefa",
      "Desfazer divisão",
    ]);
    const canvas = palette_entries(shell({ mode: "canvas", tab_active: true }).shell);
    expect(ids(canvas)).not.toContain("act-split");
    expect(ids(canvas).filter((id) => id.startsWith("act-"))).toEqual([
      "act-new-task",
      "act-terminal",
      "act-note",
      "act-add-project",
      "act-mode-tabs",
      "act-mode-lanes",
      "act-sidebar",
      "act-panel",
      "act-sticky-note",
      "act-preview",
      "act-show-all",
      "act-zoom-100",
      "act-arrange",
      "act-settings",
      "act-updates",
    ]);
    const on_canvas = (id: string) => canvas.find((e) => e.id === id);
    expect([on_canvas("act-note")?.label, on_canvas("act-sticky-note")?.label]).toEqual([
      "Novo Markdown",
      "Nova nota",
    ]);
    expect(on_canvas("act-show-all")?.kbd).toBe("Ctrl+0");
  });

  it("runs the canvas's own entries", () => {
    const { shell: s, ran } = shell({ mode: "canvas" });
    const entries = palette_entries(s);
    for (const name of ["sticky-note", "preview", "show-all", "zoom-100", "arrange"])
      entries.find((e) => e.id === `act-${name}`)?.run();
    expect(ran).toEqual(["new_sticky_note", "new_preview", "show_all", "zoom_100", "arrange"]);
  });

  it("runs what each entry names", () => {
    const { shell: s, ran } = shell();
    const entries = palette_entries(s);
    for (const id of ["task-t2", "act-mode-lanes", "proj-p2", "act-updates"]) {
      entries.find((e) => e.id === id)!.run();
    }
    expect(ran).toEqual(["open t2", "mode lanes", "new_task_in p2", "check_updates"]);
  });
});

describe("search", () => {
  it("ACOES lists every action, found through the group name", () => {
    const entries = palette_entries(shell().shell);
    const actions = ids(entries).filter((id) => id.startsWith("act-"));
    const found = search(entries, "ACOES");
    expect([...found].sort()).toEqual(["task-t4", ...actions].sort());
    // The task "Ações em lote" starts with the word; "Configurações" and "Procurar atualizações"
    // hold it; the other actions match through their group only.
    expect(found.slice(0, 3)).toEqual(["task-t4", "act-settings", "act-updates"]);
    expect(found.slice(3)).toEqual(
      actions.filter((id) => !["act-settings", "act-updates"].includes(id)),
    );
  });

  it("nova ranks label starts, then label contains, then hint or group, each in list order", () => {
    const entries = palette_entries(shell().shell);
    expect(search(entries, "nova")).toEqual([
      "task-t1",
      "act-new-task",
      "proj-p1",
      "proj-p2",
      "task-t3",
      "task-t2",
    ]);
  });

  it("trabalhando lists the working tasks through their hint", () => {
    const entries = palette_entries(shell({}, { t2: "working", t3: "working" }).shell);
    expect(search(entries, "trabalhando")).toEqual(["task-t2", "task-t3"]);
    language.lang = "en";
    expect(search(palette_entries(shell({}, { t3: "working" }).shell), "working")).toEqual([
      "task-t3",
    ]);
  });

  it("needs every word, and the first word ranks", () => {
    const entries = palette_entries(shell().shell);
    expect(search(entries, "nova xyz")).toEqual([]);
    expect(search(entries, "  login   NOVA ")).toEqual(["task-t1"]);
    expect(search(entries, "")).toEqual(ids(entries));
  });

  it("splits key combinations into caps", () => {
    expect(key_caps("Ctrl+Shift+N")).toEqual(["Ctrl", "Shift", "N"]);
    expect(key_caps("Ctrl+,")).toEqual(["Ctrl", ","]);
    expect(key_caps(undefined)).toEqual([]);
  });
});

describe("PaletteState", () => {
  function rig(initial: PaletteEntry[]) {
    let entries = $state(initial);
    const runs: string[] = [];
    let closes = 0;
    const palette = new PaletteState(
      () => entries,
      () => closes++,
    );
    return {
      palette,
      runs,
      closes: () => closes,
      set: (next: PaletteEntry[]) => (entries = next),
    };
  }
  const entry = (id: string, runs: string[]): PaletteEntry => ({
    id,
    group: "g",
    label: id,
    run: () => void runs.push(id),
  });

  it("wraps at both ends, and a new query selects the first row", () => {
    const runs: string[] = [];
    const r = rig(["a", "b", "c"].map((id) => entry(id, runs)));
    r.palette.open();
    r.palette.key("ArrowUp");
    expect(r.palette.selected).toBe(2);
    r.palette.key("ArrowDown");
    expect(r.palette.selected).toBe(0);
    r.palette.key("ArrowDown");
    r.palette.query = "c";
    expect(r.palette.selected).toBe(0);
    expect(r.palette.key("Enter")).toBe(true);
    expect(r.runs).toEqual([]);
    expect(runs).toEqual(["c"]);
    expect(r.palette.is_open).toBe(false);
    expect(r.closes()).toBe(1);
    expect(r.palette.key("x")).toBe(false);
  });

  it("keeps the selection on a listed row when rows leave while it is open", () => {
    const runs: string[] = [];
    const r = rig(["a", "b", "c"].map((id) => entry(id, runs)));
    r.palette.open();
    r.palette.move(-1);
    expect(r.palette.selected).toBe(2);
    r.set([entry("a", runs)]);
    flushSync();
    expect(r.palette.selected).toBe(0);
    r.palette.key("Enter");
    expect(runs).toEqual(["a"]);
  });

  it("does nothing with no rows, and Escape closes", () => {
    const r = rig([]);
    r.palette.open();
    r.palette.key("ArrowDown");
    r.palette.key("Enter");
    expect(r.palette.is_open).toBe(true);
    r.palette.key("Escape");
    expect(r.palette.is_open).toBe(false);
    expect(r.closes()).toBe(1);
  });
});

describe("the list's layout", () => {
  const rows = (groups: string[]) =>
    groups.map((group, i) => ({ id: `r${i}`, group, label: `r${i}`, run: () => undefined }));

  it("puts a header before each change of group, so a group can be named twice", () => {
    const layout = list_layout(rows(["a", "a", "b", "a"]));
    expect(layout.heads.map((h) => [h.group, h.top])).toEqual([
      ["a", 0],
      ["b", HEAD_HEIGHT + 2 * ROW_HEIGHT],
      ["a", 2 * HEAD_HEIGHT + 3 * ROW_HEIGHT],
    ]);
    expect([...layout.tops]).toEqual([
      HEAD_HEIGHT,
      HEAD_HEIGHT + ROW_HEIGHT,
      2 * HEAD_HEIGHT + 2 * ROW_HEIGHT,
      3 * HEAD_HEIGHT + 3 * ROW_HEIGHT,
    ]);
    expect(layout.height).toBe(3 * HEAD_HEIGHT + 4 * ROW_HEIGHT);
  });

  it("draws only the rows in view and a few around them", () => {
    const layout = list_layout(rows(Array.from({ length: 5000 }, () => "t")));
    const at_top = visible_range(layout, 0, 420);
    expect(at_top.first).toBe(0);
    expect(at_top.last).toBeLessThan(30);
    const at_end = visible_range(layout, layout.height - 420, 420);
    expect(at_end.last).toBe(5000);
    expect(at_end.first).toBeGreaterThan(4970);
    const empty = visible_range(list_layout([]), 0, 420);
    expect([empty.first, empty.last]).toEqual([0, 0]);
  });
});

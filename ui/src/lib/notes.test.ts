// The page's note tabs on a recording client: creating and opening notes, renaming a note tab
// under a held save, the tabs restored from local storage, and a closing note tab's last save
// and discard, which a task's deletion waits for.
import { flushSync } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Host } from "./bridge/host";
import type { CommandClient } from "./command_client";
import { language } from "./i18n.svelte";
import { NoteEditorState } from "./note_editor.svelte";
import { note_editors } from "./note_editors";
import {
  md_error_text,
  NOTES_KEY,
  read_stored_notes,
  renamed_name,
  rename_value,
} from "./notes.svelte";
import { PageModel } from "./page.svelte";
import type { AppState, NoteEntry, Project, Task } from "./records";

const entry = (name: string, folder = "/p1"): NoteEntry => ({ name, path: `${folder}/${name}` });

function rig(listings: Record<string, NoteEntry[] | "fails"> = {}) {
  const log: string[] = [];
  const folder = (project: string, task: string | null) => (task ? `/${task}` : `/${project}`);
  let created = 0;
  let rename_error: string | null = null;
  const client = {
    mdCreate: async (project: string, task: string | null, base: string) => {
      log.push(`md_create ${project} ${task} ${base}`);
      created += 1;
      return entry(created === 1 ? `${base}.md` : `${base}-${created}.md`, folder(project, task));
    },
    mdList: async (project: string, task: string | null) => {
      log.push(`md_list ${project} ${task}`);
      const listed = listings[`${project}/${task}`] ?? [];
      if (listed === "fails") throw "MD_GONE";
      return listed;
    },
    mdRename: async (project: string, task: string | null, from: string, to: string) => {
      log.push(`md_rename ${from} ${to}`);
      if (rename_error) throw rename_error;
      return entry(to.trim(), folder(project, task));
    },
    mdDiscardIfEmpty: async (_p: string, _t: string | null, name: string) =>
      void log.push(`md_discard_if_empty ${name}`),
    deleteTask: async (id: string) => void log.push(`delete_task ${id}`),
  } as unknown as CommandClient;
  const page = new PageModel(client, {} as Host, document.documentElement);
  const project = (id: string) => ({ id, name: id }) as unknown as Project;
  const task = (id: string, project_id: string, draft = false) =>
    ({ id, project_id, title: id, draft: draft ? {} : null }) as unknown as Task;
  page.board.apply_snapshot({
    projects: [project("p1"), project("p2")],
    tasks: [task("t1", "p1")],
  } as unknown as AppState);
  return { page, log, fail_rename: (code: string | null) => (rename_error = code) };
}

let stop: (() => void) | null = null;
beforeEach(() => {
  localStorage.clear();
  language.lang = "pt";
});
afterEach(() => {
  stop?.();
  stop = null;
  note_editors.clear();
});

describe("NotesStore", () => {
  it("New Markdown twice creates notas.md, then notas-2.md, and opens both", async () => {
    const { page, log } = rig();
    await page.notes.open_note();
    await page.notes.open_note();
    expect(log).toEqual(["md_create p1 null notas", "md_create p1 null notas"]);
    expect(page.tabs.tabs.map((t) => [t.kind, t.title, t.md?.fresh])).toEqual([
      ["md", "notas.md", true],
      ["md", "notas-2.md", true],
    ]);
    expect(page.tabs.active).toBe(page.tabs.tabs[1].id);
    // A note of the selected task goes to its folder.
    page.select_task("t1");
    await page.notes.open_note();
    expect(log[2]).toBe("md_create p1 t1 notas");
    expect(page.tabs.tabs[2].md?.path).toBe("/t1/notas-3.md");
  });

  it("a listed note opens once and is never fresh; without a project the add dialog opens", async () => {
    const { page } = rig();
    await page.notes.open_note(entry("plan.md"));
    await page.notes.open_note(entry("other.md"));
    await page.notes.open_note(entry("plan.md"));
    expect(page.tabs.tabs.map((t) => [t.title, t.md?.fresh])).toEqual([
      ["plan.md", false],
      ["other.md", false],
    ]);
    expect(page.tabs.active).toBe(page.tabs.tabs[0].id);

    const empty = new PageModel({} as CommandClient, {} as Host, document.documentElement);
    let asked = 0;
    empty.on_add_project = () => void asked++;
    await empty.notes.open_note();
    expect([asked, empty.tabs.tabs.length]).toEqual([1, 0]);
  });

  it("renaming a tab adds .md, keeps capitals, skips its own name, and holds the note's saves", async () => {
    const { page, log, fail_rename } = rig();
    await page.notes.open_note();
    const tab = page.tabs.tabs[0];
    note_editors.set(tab.id, {
      save: async () => void log.push("save"),
      save_last: async () => undefined,
      hold: (on) => void log.push(`hold ${on}`),
    });
    log.length = 0;
    await page.notes.rename_note_tab(tab.id, "  plano ");
    expect(log).toEqual(["save", "hold true", "md_rename notas.md plano.md", "hold false"]);
    expect([tab.title, tab.md?.name, tab.md?.path, tab.md?.fresh]).toEqual([
      "plano.md",
      "plano.md",
      "/p1/plano.md",
      false,
    ]);
    log.length = 0;
    await page.notes.rename_note_tab(tab.id, "plano.md");
    await page.notes.rename_note_tab(tab.id, "   ");
    expect(log).toEqual([]);
    await page.notes.rename_note_tab(tab.id, "Plano.MD");
    expect(tab.md?.name).toBe("Plano.MD");
    fail_rename("MD_EXISTS");
    await page.notes.rename_note_tab(tab.id, "taken");
    expect(page.toast.current).toMatchObject({ text: md_error_text("MD_EXISTS"), bad: true });
    expect(tab.md?.name).toBe("Plano.MD");
    expect(rename_value("notes.Md")).toBe("notes");
    expect(renamed_name(" a.MD ")).toBe("a.MD");
  });

  it("translates the notes' codes and leaves other texts as they are", () => {
    expect(md_error_text(" MD_NOT_STARTED ")).toBe(
      "A tarefa ainda não começou: ela ainda não tem pasta.",
    );
    expect(md_error_text("MD_ENCODING")).toContain("UTF-8");
    expect(md_error_text("something else")).toBe("something else");
  });

  it("restores the remembered tabs that are still there, and keeps those it could not list", async () => {
    const stored = [
      {
        projectId: "p1",
        taskId: null,
        name: "a.md",
        path: "/p1/a.md",
        fresh: false,
        active: false,
      },
      {
        projectId: "p1",
        taskId: null,
        name: "gone.md",
        path: "/p1/gone.md",
        fresh: false,
        active: false,
      },
      {
        projectId: "p2",
        taskId: null,
        name: "far.md",
        path: "/p2/far.md",
        fresh: true,
        active: false,
      },
      { projectId: "p1", taskId: "t1", name: "b.md", path: "/t1/b.md", fresh: true, active: true },
      { projectId: "nope", taskId: null, name: "x.md", path: "/x.md", fresh: false, active: false },
      {
        projectId: "p1",
        taskId: "t9",
        name: "y.md",
        path: "/t9/y.md",
        fresh: false,
        active: false,
      },
      "not a note",
    ];
    localStorage.setItem(NOTES_KEY, JSON.stringify(stored));
    const { page, log } = rig({
      "p1/null": [entry("a.md"), entry("c.md")],
      "p1/t1": [entry("b.md", "/t1")],
      "p2/null": "fails",
    });
    stop = page.notes.start();
    flushSync();
    await vi.waitFor(() => expect(page.tabs.tabs).toHaveLength(2));
    expect(log.filter((l) => l.startsWith("md_list")).sort()).toEqual([
      "md_list p1 null",
      "md_list p1 t1",
      "md_list p2 null",
    ]);
    expect(page.tabs.tabs.map((t) => [t.title, t.md?.fresh])).toEqual([
      ["a.md", false],
      ["b.md", true],
    ]);
    expect(page.tabs.active).toBe(page.tabs.tabs[1].id);
    await vi.waitFor(() =>
      expect(read_stored_notes(localStorage.getItem(NOTES_KEY))).toEqual([
        {
          projectId: "p1",
          taskId: null,
          name: "a.md",
          path: "/p1/a.md",
          fresh: false,
          active: false,
        },
        {
          projectId: "p1",
          taskId: "t1",
          name: "b.md",
          path: "/t1/b.md",
          fresh: true,
          active: true,
        },
        {
          projectId: "p2",
          taskId: null,
          name: "far.md",
          path: "/p2/far.md",
          fresh: true,
          active: false,
        },
      ]),
    );
    expect(read_stored_notes("{}")).toEqual([]);
    expect(read_stored_notes("not json")).toEqual([]);
  });

  it("deleting a task with a pending note save writes it first, then discards the fresh note", async () => {
    const { page, log } = rig();
    stop = page.notes.start();
    page.select_task("t1");
    await page.notes.open_note();
    const tab = page.tabs.tabs[0];
    const note = new NoteEditorState({
      io: {
        read: async () => ({ text: "", stamp: "s1" }),
        write: async (name, text) => {
          await new Promise((r) => setTimeout(r, 30));
          log.push(`md_write ${name} ${JSON.stringify(text)}`);
          return "s2";
        },
        create: async () => entry("unused.md"),
      },
      name: () => tab.md?.name ?? "",
      on_error: () => undefined,
      toast: () => undefined,
      text: (key) => key,
    });
    note_editors.set(tab.id, {
      save: () => note.save(),
      save_last: () => note.save_last(),
      hold: (on) => note.set_held(on),
    });
    await note.load();
    note.edit("typed just now");
    log.length = 0;
    await page.delete_task("t1");
    expect(log).toEqual([
      'md_write notas.md "typed just now"',
      "md_discard_if_empty notas.md",
      "delete_task t1",
    ]);
    expect(page.tabs.tabs).toEqual([]);
    note.dispose();
  });
});

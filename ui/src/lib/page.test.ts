// The shell's task and tab operations on a recording client: tabs close (and their last saves
// finish) before a task is deleted or a project removed; shells follow the current project.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CommandClient } from "./command_client";
import type { Host } from "./bridge/host";
import { ask_first_snapshot, first_snapshot_in, take_first_snapshot } from "./first_snapshot";
import { PageModel } from "./page.svelte";
import type { Project, Task } from "./records";

function rig() {
  const log: string[] = [];
  const client = {
    deleteTask: async (id: string) => void log.push(`delete_task ${id}`),
    removeProject: async (id: string) => void log.push(`remove_project ${id}`),
    openShell: async () => null,
    openTaskTerminal: async () => null,
  } as unknown as CommandClient;
  const page = new PageModel(client, {} as Host, document.documentElement);
  const project = (id: string) => ({ id, name: id }) as unknown as Project;
  const task = (id: string, project_id: string) =>
    ({ id, project_id, title: id, draft: null }) as unknown as Task;
  page.board.add_project(project("p1"));
  page.board.add_project(project("p2"));
  page.board.upsert_task(task("t1", "p1"));
  page.board.upsert_task(task("t2", "p2"));
  return { page, log };
}

/**
 * A bridge that keeps each event's handler, so a test can send events by name, and its rejoin
 * handlers, so a test can say that the socket is back after a drop.
 */
function listening_bridge(): {
  handlers: Map<string, (e: unknown) => void>;
  rejoin: () => void;
  bridge: Host;
} {
  const handlers = new Map<string, (e: unknown) => void>();
  const rejoins = new Set<() => void>();
  const bridge = {
    listen: async (name: string, handler: (e: unknown) => void) => {
      handlers.set(name, handler);
      return () => undefined;
    },
    on_rejoin: (handler: () => void) => {
      rejoins.add(handler);
      return () => rejoins.delete(handler);
    },
    install_drag_regions: () => () => undefined,
    app_version: async () => "0.8.6",
  } as unknown as Host;
  return { handlers, rejoin: () => rejoins.forEach((h) => h()), bridge };
}

describe("PageModel", () => {
  it("deletes a task only after its tabs closed and their hooks finished", async () => {
    const { page, log } = rig();
    page.open_task(page.board.tasks[0]);
    page.open_shell_tab();
    page.open_task(page.board.tasks[1]);
    page.tabs.on_close(async (tab) => {
      await new Promise((r) => setTimeout(r, 20));
      log.push(`saved ${tab.kind} ${tab.taskId}`);
    });
    await page.delete_task("t1");
    expect(log).toEqual(["saved agent t1", "saved shell t1", "delete_task t1"]);
    expect(page.tabs.tabs.map((t) => t.taskId)).toEqual(["t2"]);
    expect(page.board.tasks.map((t) => t.id)).toEqual(["t2"]);
  });

  it("removes a project after closing its tabs, and drops its tasks", async () => {
    const { page, log } = rig();
    page.open_task(page.board.tasks[1]);
    page.tabs.on_close((tab) => void log.push(`closed ${tab.projectId}`));
    await page.remove_project("p2");
    expect(log).toEqual(["closed p2", "remove_project p2"]);
    expect(page.board.projects.map((p) => p.id)).toEqual(["p1"]);
    expect(page.tabs.tabs).toEqual([]);
  });

  it("a shell belongs to the current project and its selected task; a live agent tab is reused", () => {
    const { page } = rig();
    page.open_task(page.board.tasks[1]);
    page.open_shell_tab();
    const shell = page.tabs.tabs[1];
    expect([shell.kind, shell.projectId, shell.taskId]).toEqual(["shell", "p2", "t2"]);
    expect(page.tabs.active).toBe(shell.id);
    page.open_task(page.board.tasks[1]);
    expect(page.tabs.tabs).toHaveLength(2);
    expect(page.tabs.active).toBe(page.tabs.tabs[0].id);
    page.tabs.mark_ended(page.tabs.tabs[0].id);
    page.open_task(page.board.tasks[1]);
    expect(page.tabs.tabs.filter((t) => t.kind === "agent")).toHaveLength(2);
  });

  it("without a project a new shell asks for one", () => {
    const page = new PageModel({} as CommandClient, {} as Host, document.documentElement);
    let asked = 0;
    page.on_add_project = () => void asked++;
    page.open_shell_tab();
    expect(asked).toBe(1);
    expect(page.tabs.tabs).toEqual([]);
  });

  describe("renaming a task", () => {
    function rename_rig(answer: (title: string) => Promise<Task>) {
      const sent: string[] = [];
      const client = {
        renameTask: (id: string, title: string) => {
          sent.push(`${id}=${title}`);
          return answer(title);
        },
      } as unknown as CommandClient;
      const page = new PageModel(client, {} as Host, document.documentElement);
      page.board.upsert_task({
        id: "t1",
        project_id: "p",
        title: "Fix login",
        draft: null,
      } as unknown as Task);
      return { page, sent };
    }

    it.each([
      ["the same title", "Fix login"],
      ["the same title with blanks", "  Fix login "],
      ["blanks", "   "],
    ])("%s sends nothing and ends renaming", async (_, text) => {
      const { page, sent } = rename_rig(async () => ({}) as Task);
      page.start_rename("t1", "t1");
      await page.commit_task_rename("t1", text);
      expect([sent, page.renaming]).toEqual([[], null]);
    });

    it("sends the trimmed text and keeps the title the back end answers", async () => {
      const { page, sent } = rename_rig(async (t) => ({ title: `${t}!` }) as Task);
      page.start_rename("term-x", "t1");
      expect(page.renaming).toEqual({ id: "term-x", task_id: "t1" });
      await page.commit_task_rename("t1", "  Pix checkout ");
      expect(sent).toEqual(["t1=Pix checkout"]);
      expect(page.board.tasks[0].title).toBe("Pix checkout!");
    });

    it("a refusal keeps the title and shows the back end's text", async () => {
      const { page } = rename_rig(() => Promise.reject(new Error("title too long")));
      await page.commit_task_rename("t1", "Other");
      expect(page.board.tasks[0].title).toBe("Fix login");
      expect(page.toast.current).toMatchObject({ text: "title too long", bad: true });
      page.toast.dispose();
    });

    it("a draft cannot be renamed in place", () => {
      const { page } = rename_rig(async () => ({}) as Task);
      page.board.upsert_task({
        id: "d1",
        project_id: "p",
        title: "Idea",
        draft: {},
      } as unknown as Task);
      page.start_rename("d1", "d1");
      expect(page.renaming).toBeNull();
    });
  });

  it("a git refresh runs once per project at a time and takes the answered project and tasks", async () => {
    let release: (v: unknown) => void = () => undefined;
    let calls = 0;
    const client = {
      projectRefreshGit: () => {
        calls += 1;
        return new Promise((r) => (release = r));
      },
    } as unknown as CommandClient;
    const page = new PageModel(client, {} as Host, document.documentElement);
    page.board.add_project({ id: "p", name: "plain", git: false } as unknown as Project);
    const first = page.refresh_project_git("p");
    void page.refresh_project_git("p");
    expect(calls).toBe(1);
    release({
      project: { id: "p", name: "plain", git: true },
      tasks: [{ id: "t9", project_id: "p", title: "new", draft: null }],
    });
    await first;
    expect(page.board.projects[0].git).toBe(true);
    expect(page.board.tasks.map((t) => t.id)).toEqual(["t9"]);
    void page.refresh_project_git("p");
    expect(calls).toBe(2);
    release(null);
  });

  it("a status other than working of a task in a folder without git asks for a git refresh", async () => {
    const { handlers, bridge } = listening_bridge();
    const asked: string[] = [];
    const client = {
      crashReport: async () => null,
      getState: async () => ({
        projects: [
          { id: "plain", git: false },
          { id: "repo", git: true },
        ],
        tasks: [
          { id: "a", project_id: "plain" },
          { id: "b", project_id: "repo" },
        ],
        settings: null,
      }),
      setLanguage: async () => null,
      projectRefreshGit: async (id: string) => void asked.push(id),
    } as unknown as CommandClient;
    const page = new PageModel(client, bridge, document.documentElement);
    const stop = page.start();
    await vi.waitFor(() => expect(page.board.loaded).toBe(true));
    await Promise.resolve();
    const status = (task_id: string, s: string) =>
      handlers.get("task-status")?.({ event: "task-status", payload: { task_id, status: s } });
    status("a", "working");
    status("b", "waiting");
    status("ghost", "done");
    expect(asked).toEqual([]);
    expect(page.board.status_of("ghost")).toBe("done");
    status("a", "waiting");
    expect(asked).toEqual(["plain"]);
    stop();
  });

  it("events that arrive before the first snapshot apply after it, in order, over its older values", async () => {
    const { handlers, bridge } = listening_bridge();
    let answer!: (state: unknown) => void;
    const client = {
      crashReport: async () => null,
      getState: () => new Promise((resolve) => (answer = resolve)),
      setLanguage: async () => null,
    } as unknown as CommandClient;
    const page = new PageModel(client, bridge, document.documentElement);
    const stop = page.start();
    await Promise.resolve();
    const send = (event: string, payload: unknown) => handlers.get(event)?.({ event, payload });
    send("task-status", { task_id: "a", status: "working" });
    send("task-column", { task_id: "a", column: "review", column_since: 7, pinned: true });
    send("task-status", { task_id: "a", status: "waiting" });
    expect(page.board.loaded).toBe(false);
    // The snapshot was taken before the events: it still holds the task's older values.
    answer({
      projects: [{ id: "p", git: true }],
      tasks: [{ id: "a", project_id: "p", column: "progress", column_since: 1, pinned: false }],
      statuses: { a: "idle" },
      settings: null,
    });
    await vi.waitFor(() => expect(page.board.status_of("a")).toBe("waiting"));
    expect(page.board.tasks[0]).toMatchObject({ column: "review", column_since: 7, pinned: true });
    // Later events apply at once.
    send("task-status", { task_id: "a", status: "done" });
    expect(page.board.status_of("a")).toBe("done");
    stop();
  });

  describe("the first snapshot, asked before the page is made", () => {
    const board = {
      projects: [{ id: "p", git: true }],
      tasks: [{ id: "a", project_id: "p", column: "progress", column_since: 1, pinned: false }],
      statuses: { a: "idle" },
      settings: { language: "en" },
    };
    function page_on(asked: unknown[]) {
      const { handlers, bridge } = listening_bridge();
      const languages: string[] = [];
      const client = {
        crashReport: async () => null,
        getState: () => {
          asked.push("get_state");
          return new Promise(() => undefined);
        },
        setLanguage: async (lang: string) => void languages.push(lang),
      } as unknown as CommandClient;
      const page = new PageModel(client, bridge, document.documentElement);
      const send = (event: string, payload: unknown) => handlers.get(event)?.({ event, payload });
      return { page, send, languages };
    }
    afterEach(() => void take_first_snapshot());

    it("answered already, it is on the board and its settings apply as the page is made", async () => {
      ask_first_snapshot(async () => board as never);
      await first_snapshot_in();
      const asked: unknown[] = [];
      const { page, send, languages } = page_on(asked);
      expect(page.board.loaded).toBe(true);
      expect(page.board.tasks.map((t) => t.id)).toEqual(["a"]);
      expect(page.settings.value.language).toBe("en");
      expect(languages).toEqual(["en"]);
      // Started, the page asks for no other snapshot and applies events at once.
      const stop = page.start();
      await Promise.resolve();
      send("task-status", { task_id: "a", status: "working" });
      expect(page.board.status_of("a")).toBe("working");
      expect(asked).toEqual([]);
      stop();
    });

    it("still out, it is shown once it comes, after the page started, with the events held till then", async () => {
      let answer!: (state: unknown) => void;
      ask_first_snapshot(() => new Promise((resolve) => (answer = resolve)) as never);
      const asked: unknown[] = [];
      const { page, send } = page_on(asked);
      expect(page.board.loaded).toBe(false);
      const stop = page.start();
      await Promise.resolve();
      send("task-status", { task_id: "a", status: "waiting" });
      answer(board);
      await vi.waitFor(() => expect(page.board.status_of("a")).toBe("waiting"));
      expect(asked).toEqual([]);
      stop();
    });
  });

  it("asks for the board again when the socket is back, and applies the events meanwhile after it", async () => {
    const { handlers, rejoin, bridge } = listening_bridge();
    const answers: ((state: unknown) => void)[] = [];
    const client = {
      crashReport: async () => null,
      getState: () => new Promise((resolve) => answers.push(resolve)),
      setLanguage: async () => null,
    } as unknown as CommandClient;
    const board = (column: string, status: string) => ({
      projects: [{ id: "p", git: true }],
      tasks: [{ id: "a", project_id: "p", column, column_since: 1, pinned: false }],
      statuses: { a: status },
      settings: null,
    });
    const page = new PageModel(client, bridge, document.documentElement);
    const stop = page.start();
    await Promise.resolve();
    const send = (event: string, payload: unknown) => handlers.get(event)?.({ event, payload });
    // The socket drops and comes back while the first question is still out: only the later
    // answer shows, and the events wait for it.
    rejoin();
    expect(answers).toHaveLength(2);
    send("task-status", { task_id: "a", status: "waiting" });
    answers[0](board("todo", "idle"));
    await new Promise((r) => setTimeout(r, 0));
    expect(page.board.loaded).toBe(false);
    answers[1](board("review", "working"));
    await vi.waitFor(() => expect(page.board.status_of("a")).toBe("waiting"));
    expect(page.board.tasks[0].column).toBe("review");

    // A later drop: what moved while it was down shows, and the events after the hello apply
    // over the snapshot in the order they came.
    send("task-status", { task_id: "a", status: "done" });
    rejoin();
    expect(answers).toHaveLength(3);
    send("task-column", { task_id: "a", column: "merged", column_since: 9, pinned: true });
    send("task-status", { task_id: "a", status: "working" });
    send("task-status", { task_id: "a", status: "idle" });
    expect(page.board.status_of("a")).toBe("done");
    answers[2](board("progress", "waiting"));
    await vi.waitFor(() => expect(page.board.status_of("a")).toBe("idle"));
    expect(page.board.tasks[0]).toMatchObject({ column: "merged", column_since: 9, pinned: true });
    send("task-status", { task_id: "a", status: "waiting" });
    expect(page.board.status_of("a")).toBe("waiting");

    // Once stopped, the page asks for nothing more.
    stop();
    rejoin();
    expect(answers).toHaveLength(3);
  });

  describe("view modes", () => {
    afterEach(() => {
      vi.useRealTimers();
      vi.unstubAllGlobals();
      localStorage.clear();
    });

    /** Project p1 with tabs A and B split (A active or B active) and a third tab C. */
    function split_rig(active: "A" | "B") {
      const { page } = rig();
      page.open_shell_tab();
      page.open_shell_tab();
      page.open_shell_tab();
      const [a, b, c] = page.tabs.tabs.map((t) => t.id);
      page.select_tab(page.tabs.tabs[0]);
      page.toggle_split();
      if (active === "B") page.select_tab(page.tabs.tabs[1]);
      const visible = () =>
        page.tabs.tabs.filter((t) => page.tabs.pane_visible(t.id, "p1")).map((t) => t.id);
      return { page, a, b, c, visible };
    }

    it.each([
      ["A", "lanes"],
      ["B", "lanes"],
      ["A", "canvas"],
      ["B", "canvas"],
    ] as const)(
      "a tab opened in %s-active split while in %s takes the side that was active, two panes show",
      (active, away) => {
        const { page, a, b, c, visible } = split_rig(active);
        expect(page.tabs.split).toEqual([a, b]);
        page.set_view_mode(away);
        page.select_tab(page.tabs.tabs[2]);
        page.set_view_mode("tabs");
        expect(page.tabs.split).toEqual(active === "A" ? [c, b] : [a, c]);
        expect(page.tabs.active).toBe(c);
        expect(visible().sort()).toEqual((active === "A" ? [c, b] : [a, c]).sort());
      },
    );

    it.each(["A", "B"] as const)(
      "with %s active before and no tab active on return, that side becomes active again",
      async (active) => {
        const { page, a, b, c, visible } = split_rig(active);
        page.set_view_mode("lanes");
        // The drawer shows a third tab, which is then closed: nothing is active.
        page.select_tab(page.tabs.tabs[2]);
        await page.tabs.close_tab(c);
        expect([page.tabs.active, page.tabs.split]).toEqual([null, [a, b]]);
        page.set_view_mode("tabs");
        expect(page.tabs.active).toBe(active === "A" ? a : b);
        expect(visible().sort()).toEqual([a, b].sort());
      },
    );

    it("a return to tabs mode keeps the remembered side when nothing was opened meanwhile", () => {
      const { page, a, b, visible } = split_rig("B");
      page.set_view_mode("lanes");
      page.set_view_mode("canvas");
      page.set_view_mode("tabs");
      expect([page.tabs.split, page.tabs.active]).toEqual([[a, b], b]);
      expect(visible().sort()).toEqual([a, b].sort());
      expect(localStorage.getItem("kivo.mode")).toBe("tabs");
    });

    it("entering tabs or canvas plays the 420 ms layout animation, lanes and reduced motion none", () => {
      vi.useFakeTimers();
      const { page } = rig();
      page.set_view_mode("lanes");
      expect(page.layout_animation).toBe(false);
      page.set_view_mode("canvas");
      expect(page.layout_animation).toBe(true);
      vi.advanceTimersByTime(419);
      expect(page.layout_animation).toBe(true);
      vi.advanceTimersByTime(1);
      expect(page.layout_animation).toBe(false);
      page.set_view_mode("tabs");
      expect(page.layout_animation).toBe(true);
      vi.advanceTimersByTime(420);
      // The same mode again changes nothing.
      page.set_view_mode("tabs");
      expect(page.layout_animation).toBe(false);

      vi.stubGlobal("matchMedia", (q: string) => ({ matches: q.includes("reduce") }));
      page.set_view_mode("canvas");
      expect(page.layout_animation).toBe(false);
    });
  });

  it("a pasted image's path comes quoted for its project's shell; a failure toasts and pastes nothing", async () => {
    const sent: unknown[][] = [];
    let answer: () => Promise<string> = async () => "/home/a b/.kivo/paste/image-1.png";
    const client = {
      pasteImage: async (...args: unknown[]) => {
        sent.push(args);
        return answer();
      },
    } as unknown as CommandClient;
    const page = new PageModel(client, {} as Host, document.documentElement);
    page.board.add_project({
      id: "p1",
      location: { kind: "local", path: "/src" },
    } as unknown as Project);
    const bytes = new Uint8Array([137, 80, 78, 71]);
    expect(await page.save_image("p1", bytes, "png")).toBe("'/home/a b/.kivo/paste/image-1.png'");
    expect(sent).toEqual([["p1", bytes, "png"]]);
    answer = async () => "/home/me/.kivo/paste/image-2.jpg";
    expect(await page.save_image("p1", bytes, "jpg")).toBe("/home/me/.kivo/paste/image-2.jpg");
    expect(page.toast.current).toBeNull();
    answer = async () => {
      // The back end's error value is its text.
      throw "não deu para salvar a imagem: No space left on device (os error 28)";
    };
    expect(await page.save_image("p1", bytes, "png")).toBe("");
    expect(page.toast.current).toMatchObject({
      text: "não deu para salvar a imagem: No space left on device (os error 28)",
      bad: true,
    });
    page.toast.dispose();
  });
});

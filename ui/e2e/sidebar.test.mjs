// The sidebar and the title bar in Chromium against the real kivo: the width grip and the
// toggle kept across reloads, the task menu's delete and rename reaching the back end, removing
// a project with its terminals, and a list of 5,000 tasks that draws only the rows in view while
// keeping its filter, counts, chips, collapse, rename, menu, tooltips and keyboard.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import {
  call,
  descendants,
  first_frame,
  missing_parts,
  page_suite,
  seeded_state,
  start_app,
  until,
} from "./harness.mjs";

const missing = missing_parts();

describe("the sidebar and the title bar", { skip: missing ?? false }, () => {
  const suite = page_suite("side", { no_page_errors: true });
  const { with_page } = suite;

  /** A project made from a fresh git repository, with one task created through the back end. */
  async function project_with_task(page, app, name) {
    const dir = join(suite.folders, name);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "README.md"), "hello\n");
    const git = (...args) => execFileSync("git", args, { cwd: dir, stdio: "ignore" });
    git("init", "-q", "-b", "main");
    git("add", ".");
    git("commit", "-qm", "first");
    const added = await call(app.kivo, "add_project", { path: dir });
    assert.equal(added.status, 200, JSON.stringify(added.body));
    const created = await call(app.kivo, "create_task", {
      input: { project_id: added.body.id, prompt: "Fix the login", agent: "claude" },
    });
    assert.equal(created.status, 200, JSON.stringify(created.body));
    // The page learns of what was made elsewhere from its next snapshot.
    await page.reload();
    await page.waitForSelector(".app[data-ready]");
    return { project: added.body, task: created.body };
  }

  const side_width = (page) =>
    page.locator("aside.side").evaluate((e) => Math.round(e.getBoundingClientRect().width));

  async function until_gone(app, ms = 3000) {
    const deadline = Date.now() + ms;
    let left = descendants(app.kivo.pid);
    while (left.length > 0 && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 50));
      left = descendants(app.kivo.pid);
    }
    return left;
  }

  it("grip: a drag within the limits is kept after a reload; double click and arrows", async () =>
    with_page(seeded_state(), async ({ page }) => {
      const grip = page.getByRole("separator", { name: "Width of the projects list" });
      const drag_to = async (x) => {
        const box = await grip.boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + 200);
        await page.mouse.down();
        await page.mouse.move(x, box.y + 180, { steps: 4 });
        assert.equal(await page.locator("main.work.resizing").count(), 1, "resizing state");
        await page.mouse.up();
      };
      assert.equal(await side_width(page), 272);
      await drag_to(400);
      assert.equal(await side_width(page), 400);
      assert.equal(await page.evaluate(() => localStorage.getItem("kivo.sideW")), "400");
      await drag_to(100);
      assert.equal(await side_width(page), 220, "not narrower than 220");
      await drag_to(1200);
      assert.equal(await side_width(page), 520, "not wider than 520");
      assert.equal(await page.locator("main.work.resizing").count(), 0);

      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      assert.equal(await side_width(page), 520);
      assert.equal(await grip.getAttribute("aria-valuenow"), "520");

      await grip.dblclick();
      assert.equal(await side_width(page), 272);
      await grip.focus();
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowLeft");
      assert.equal(await side_width(page), 288);
      assert.equal(await page.evaluate(() => localStorage.getItem("kivo.sideW")), "288");

      // In a narrow window the width is clamped to half of it at the next change.
      await page.setViewportSize({ width: 600, height: 800 });
      await page.keyboard.press("ArrowRight");
      assert.equal(await side_width(page), 300);
    }));

  it("toggle: the title bar button and Ctrl+Shift+B hide and show the sidebar, kept after a reload", async () =>
    with_page(seeded_state(), async ({ page }) => {
      await page.getByRole("button", { name: "Hide sidebar" }).click();
      await page.locator("aside.side").waitFor({ state: "detached" });
      const show = page.getByRole("button", { name: "Show sidebar" });
      assert.equal(await show.getAttribute("aria-pressed"), "true");
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      assert.equal(await page.locator("aside.side").count(), 0, "stays closed");
      await page.locator("body").click();
      await page.keyboard.press("Control+Shift+B");
      await page.locator("aside.side").waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem("kivo.sidebar")), "open");
      // In lanes mode the sidebar is hidden and its toggle disabled.
      await page.getByRole("button", { name: /^Lanes/ }).click();
      await page.locator("aside.side").waitFor({ state: "detached" });
      assert.equal(await page.getByRole("button", { name: "Hide sidebar" }).isDisabled(), true);
    }));

  it("task menu: deleting asks first, cancelling keeps the task, confirming ends its terminal and the task", async () =>
    with_page(undefined, async ({ app, page }) => {
      const { task } = await project_with_task(page, app, "deleting");
      const row = page.locator(`.side .task[data-task="${task.id}"] .open`);
      const menu = page.getByRole("menu", { name: "Task options" });

      await row.click({ button: "right" });
      await menu.waitFor();
      assert.equal(
        await page.evaluate(() => document.activeElement?.textContent?.trim()),
        "Open folder",
        "the first entry takes the focus",
      );
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });

      await row.click({ button: "right" });
      await menu.getByRole("menuitem", { name: "Delete task" }).click();
      const ask = page.getByRole("dialog", { name: "Delete task" });
      await ask.waitFor();
      const question = await ask.innerText();
      assert.match(question, /Delete the task "Fix the login"\?/);
      assert.ok(question.includes(task.branch), `names the branch ${task.branch}`);
      await page.keyboard.press("Control+Shift+T"); // the question is modal: no shell opens
      await ask.getByRole("button", { name: "Cancel" }).click();
      await ask.waitFor({ state: "detached" });
      assert.equal((await call(app.kivo, "get_state")).body.tasks.length, 1, "still there");
      assert.equal(await page.locator(".stage > .layer > .pane").count(), 0);

      // With its agent running, the task is deleted after its tab closed.
      await row.click();
      await page.locator(".stage > .layer > .pane[data-task] .xterm").waitFor();
      await row.click({ button: "right" });
      await menu.getByRole("menuitem", { name: "Delete task" }).click();
      await ask.getByRole("button", { name: "Delete", exact: true }).click();
      await page
        .locator(".toast", { hasText: "Task deleted. The branch stays in the repository." })
        .waitFor();
      assert.equal(await page.locator(".side .task").count(), 0);
      assert.equal(await page.locator(".stage > .layer > .pane").count(), 0, "its tab closed");
      assert.deepEqual((await call(app.kivo, "get_state")).body.tasks, []);
      assert.deepEqual(await until_gone(app), [], "its agent ended");
    }));

  /** The keys go to the terminal on screen again. */
  const terminal_focused = (page) =>
    page.waitForFunction(
      () => document.activeElement?.matches(".stage .pane:not(.hidden) .xterm-helper-textarea"),
      null,
      { timeout: 5000 },
    );

  it("rename from an agent tab's menu reaches the back end; Escape in the row's field sends nothing; after either the terminal has the keys", async () =>
    with_page(undefined, async ({ app, page }) => {
      const { task } = await project_with_task(page, app, "renaming");
      await page.locator(`.side .task[data-task="${task.id}"] .open`).click();
      const tab = page.locator(".strip .tab").first();
      await tab.waitFor();
      assert.match(
        await page.locator("header.bar .crumb").innerText(),
        /renaming \/ Fix the login/,
      );

      await tab.click({ button: "right" });
      await page.getByRole("menuitem", { name: "Rename" }).click();
      const field = tab.getByRole("textbox", { name: "Task name" });
      await field.waitFor();
      await page.waitForFunction(() => document.activeElement?.matches(".strip input"));
      await page.keyboard.type("Pix checkout");
      await page.keyboard.press("Enter");
      await field.waitFor({ state: "detached" });
      await terminal_focused(page);
      await page.locator(".side .task .task-name", { hasText: "Pix checkout" }).waitFor();
      const titles = async () => (await call(app.kivo, "get_state")).body.tasks.map((t) => t.title);
      assert.deepEqual(await titles(), ["Pix checkout"]);

      await page.locator(`.side .task[data-task="${task.id}"] .open`).dblclick();
      const row_field = page.locator(".side").getByRole("textbox", { name: "Task name" });
      await row_field.waitFor();
      await page.waitForFunction(() => document.activeElement?.matches(".side input"));
      await page.keyboard.type("Thrown away");
      await page.keyboard.press("Escape");
      await row_field.waitFor({ state: "detached" });
      await terminal_focused(page);
      assert.deepEqual(await titles(), ["Pix checkout"]);
      assert.match(await tab.innerText(), /Pix checkout/);
    }));

  it("a terminal whose emulator arrives while a row is renamed leaves the field its keys", async () =>
    with_page(undefined, async ({ app, page }) => {
      // The emulator's script is held until the row's field has the keys, as on a slow first load.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await page.route(/\/assets\/TerminalPane-[^/]*\.js$/, async (route) => {
        await held;
        await route.continue();
      });
      const { task } = await project_with_task(page, app, "slow-emulator");
      const row = page.locator(`.side .task[data-task="${task.id}"] .open`);
      await row.dblclick();
      const field = page.locator(".side").getByRole("textbox", { name: "Task name" });
      await field.waitFor();
      await page.waitForFunction(() => document.activeElement?.matches(".side input"));
      release();
      await page.locator(".stage > .layer > .pane[data-task] .xterm").waitFor();
      // The pane asks for the keys on its next frames: give it a few.
      await page.evaluate(
        () =>
          new Promise((done) =>
            setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(done)), 300),
          ),
      );
      assert.equal(await field.count(), 1, "the rename is still open");
      assert.ok(await page.evaluate(() => document.activeElement?.matches(".side input")));
      await page.keyboard.type("Kept typing");
      await page.keyboard.press("Enter");
      await field.waitFor({ state: "detached" });
      await terminal_focused(page);
      const titles = (await call(app.kivo, "get_state")).body.tasks.map((t) => t.title);
      assert.deepEqual(titles, ["Kept typing"]);
    }));

  it("task menu: a delete question answered no, with Escape or the button, gives the keys back to the terminal", async () =>
    with_page(undefined, async ({ app, page }) => {
      const { task } = await project_with_task(page, app, "declined");
      const row = page.locator(`.side .task[data-task="${task.id}"] .open`);
      await row.click();
      await page.locator(".stage > .layer > .pane[data-task] .xterm").waitFor();
      await terminal_focused(page);
      const ask = page.getByRole("dialog", { name: "Delete task" });
      for (const answer of ["Escape", "Cancel"]) {
        await row.click({ button: "right" });
        await page.getByRole("menuitem", { name: "Delete task" }).click();
        await ask.waitFor();
        if (answer === "Escape") await page.keyboard.press("Escape");
        else await ask.getByRole("button", { name: "Cancel" }).click();
        await ask.waitFor({ state: "detached" });
        await terminal_focused(page);
      }
      assert.equal((await call(app.kivo, "get_state")).body.tasks.length, 1);
    }));

  it("remove project: the question answered no, with Escape or the button, gives the keys back to the terminal", async () =>
    with_page(undefined, async ({ app, page }) => {
      const { project } = await project_with_task(page, app, "kept");
      await page.locator(".side .task .open").first().click();
      await page.locator(".stage > .layer > .pane[data-task] .xterm").waitFor();
      await terminal_focused(page);
      const ask = page.getByRole("dialog", { name: "Remove project" });
      for (const answer of ["Escape", "Cancel"]) {
        await page.getByRole("button", { name: `Remove project: ${project.name}` }).click();
        await ask.waitFor();
        if (answer === "Escape") await page.keyboard.press("Escape");
        else await ask.getByRole("button", { name: "Cancel" }).click();
        await ask.waitFor({ state: "detached" });
        await terminal_focused(page);
      }
      assert.equal((await call(app.kivo, "get_state")).body.projects.length, 1);
    }));

  it("remove project: asks with its task count, then closes its terminals and leaves the welcome screen", async () =>
    with_page(undefined, async ({ app, page }) => {
      const { project } = await project_with_task(page, app, "removing");
      await page.locator(".side .task .open").first().click();
      await page.locator(".stage > .layer > .pane[data-task] .xterm").waitFor();
      await page.getByRole("button", { name: "New", exact: true }).click();
      await page.getByRole("menuitem", { name: /New terminal/ }).click();
      await page.waitForFunction(() => document.querySelectorAll(".strip .tab").length === 2);

      await page.getByRole("button", { name: `Remove project: ${project.name}` }).click();
      const ask = page.getByRole("dialog", { name: "Remove project" });
      await ask.waitFor();
      assert.match(await ask.innerText(), /Its 1 tasks leave the list/);
      await ask.getByRole("button", { name: "Remove", exact: true }).click();
      await page
        .locator(".toast", { hasText: `Project ${project.name} removed from Kivo.` })
        .waitFor();
      await page.locator(".welcome").waitFor();
      assert.equal(await page.locator(".stage > .layer > .pane").count(), 0);
      assert.deepEqual((await call(app.kivo, "get_state")).body.projects, []);
      assert.deepEqual(await until_gone(app), [], "every terminal ended");
    }));

  it("a current project without tabs, while others have some, offers to open its task or a terminal", async () => {
    const state = seeded_state();
    state.tasks.push({
      ...state.tasks[0],
      id: "t-notes",
      project_id: "p-notes",
      title: "Tidy notes",
    });
    await with_page(state, async ({ page }) => {
      await page.locator('.side .task[data-task="t-checkout"] .open').click();
      await page.locator('.side .task[data-task="t-notes"] .open').click();
      await page.waitForFunction(() => document.querySelectorAll(".stage > .layer > .pane").length === 2);
      await page.locator(".strip .tab").getByRole("button", { name: "Close tab" }).click();
      const empty = page.locator(".empty-project");
      await empty.getByText("No terminal open in notes.").waitFor();
      await empty.getByRole("button", { name: "Open Tidy notes" }).click();
      await page.locator('.stage > .layer > .pane[data-task="t-notes"]').waitFor();
      assert.equal(await empty.count(), 0);
      assert.equal(await page.locator(".stage > .layer > .pane").count(), 2);
    });
  });

  it("the browser's own context menu opens only in text places", async () =>
    with_page(undefined, async ({ page }) => {
      await page.evaluate(() => {
        window.__menus = [];
        window.addEventListener("contextmenu", (e) => window.__menus.push(e.defaultPrevented));
      });
      await page.locator(".welcome h1").click({ button: "right" });
      await page.getByRole("button", { name: "Add project" }).first().click();
      await page.getByLabel("Project folder").click({ button: "right" });
      assert.deepEqual(await page.evaluate(() => window.__menus), [true, false]);
    }));
  describe("at 5,000 tasks", () => {
    /**
     * 50 projects of 100 tasks each (project-1 a plain folder, project-2 in WSL), then a git
     * project made through the back end with two started tasks: it comes last in the list.
     */
    function long_state() {
      const state = seeded_state();
      const [template] = state.projects;
      const [task] = state.tasks;
      state.projects = [];
      state.tasks = [];
      for (let p = 0; p < 50; p++) {
        state.projects.push({
          ...template,
          id: `lp${p}`,
          name: `project-${p}`,
          git: p !== 1,
          location:
            p === 2
              ? { kind: "wsl", distro: "Ubuntu", path: `/home/me/p${p}` }
              : { kind: "local", path: `/srv/p${p}` },
        });
        for (let t = 0; t < 100; t++) {
          state.tasks.push({
            ...task,
            id: `lp${p}-t${t}`,
            project_id: `lp${p}`,
            title: `Task ${t} of project ${p}`,
          });
        }
      }
      return state;
    }

    async function with_long_board(body) {
      await with_page(long_state(), async ({ app, page, ...rest }) => {
        const dir = join(suite.folders, `long-${Date.now()}`);
        mkdirSync(dir, { recursive: true });
        writeFileSync(join(dir, "README.md"), "hello\n");
        const git = (...args) => execFileSync("git", args, { cwd: dir, stdio: "ignore" });
        git("init", "-q", "-b", "main");
        git("add", ".");
        git("commit", "-qm", "first");
        const added = await call(app.kivo, "add_project", { path: dir });
        assert.equal(added.status, 200, JSON.stringify(added.body));
        const made = [];
        for (const prompt of ["Fix the login", "Ship the cart"]) {
          const created = await call(app.kivo, "create_task", {
            input: { project_id: added.body.id, prompt, agent: "claude" },
          });
          assert.equal(created.status, 200, JSON.stringify(created.body));
          made.push(created.body);
        }
        await page.reload();
        await page.waitForSelector(".app[data-ready]");
        const side = page.locator("aside.side");
        await side.locator('[data-task="lp0-t0"]').waitFor();
        await body({
          app,
          page,
          side,
          list: side.locator(".list"),
          project: added.body,
          made,
          ...rest,
        });
      });
    }

    const drawn = (side) => side.locator("li[data-key]").count();
    const scroll_to = (list, top) =>
      list.evaluate((e, to) => (e.scrollTop = to === "end" ? e.scrollHeight : to), top);

    /** Whether the element lies whole within the list's view. */
    async function in_view(list, element) {
      const [box, view] = [await element.boundingBox(), await list.boundingBox()];
      const inside =
        box !== null && box.y >= view.y - 1 && box.y + box.height <= view.y + view.height + 1;
      return inside;
    }

    async function open_from_palette(page, title) {
      await page.getByText("Search tasks, projects or commands").click();
      await page.getByRole("dialog", { name: "Search" }).getByRole("combobox").fill(title);
      await page.keyboard.press("Enter");
    }

    it("the first frame fills the list's view with rows", async () => {
      const app = await start_app(long_state());
      const context = await suite.browser.newContext({
        locale: "en",
        viewport: { width: 1440, height: 900 },
      });
      try {
        const {
          boxes: [list],
        } = await first_frame(context, app.address(), {
          mode: "tabs",
          holds: ".side [data-task]",
          container: ".side .list",
          items: "li[data-key]",
        });
        const bottom = Math.max(...list.items.map((row) => row.bottom));
        assert.ok(bottom >= list.bottom, `rows down to ${bottom}, the list to ${list.bottom}`);
        assert.ok(
          list.items.every((row) => row.bottom > list.top - 1),
          "the list opens at its top",
        );
      } finally {
        await context.close();
        await app.close();
      }
    });

    it("draws only the rows in view, keeps chips, filter, counts and collapse, and scrolls to the opened task", async () =>
      with_long_board(async ({ app, page, side, list, project, made }) => {
        const rows = await drawn(side);
        assert.ok(rows > 10 && rows < 80, `${rows} rows drawn`);
        const height = await list.evaluate((e) => e.scrollHeight);
        assert.ok(height > 5000 * 38, `the list is ${height} px long`);
        // Rows lie where their real heights put them: a row drawn after a long scroll sits right
        // under the one before it, with no gap and no overlap.
        await scroll_to(list, 30 * 101 * 38);
        await side.locator('[data-task="lp30-t0"]').waitFor();
        const gaps = await side.locator("li[data-key]").evaluateAll((els) => {
          const boxes = els.map((e) => e.getBoundingClientRect()).sort((a, b) => a.top - b.top);
          return boxes.slice(1).map((box, i) => Math.round(box.top - boxes[i].bottom));
        });
        // (8 px: the space that ends a project.)
        assert.ok(gaps.length > 10 && gaps.every((g) => g === 0 || g === 8), `gaps ${gaps}`);
        assert.equal(await side.locator('[data-task="lp0-t0"]').count(), 0, "rows out of view go");
        // Chips of projects drawn once they are scrolled to.
        await scroll_to(list, 100 * 38 + 200);
        await side.locator('[data-project="lp1"]').getByText("no git", { exact: true }).waitFor();
        await scroll_to(list, 2 * 101 * 38 + 100);
        await side.locator('[data-project="lp2"]').getByText("WSL", { exact: true }).waitFor();
        await scroll_to(list, "end");
        await side.locator(`[data-task="${made[1].id}"]`).waitFor();
        assert.ok((await drawn(side)) < 80);

        // Opened from elsewhere (the palette) far from where the list is, a task's row comes
        // into view, selected.
        await scroll_to(list, 0);
        const [login, cart] = made;
        await open_from_palette(page, "Fix the login");
        const login_row = side.locator(`.task.selected[data-task="${login.id}"]`);
        await login_row.waitFor();
        assert.ok(await in_view(list, login_row), "the opened task's row is in view");
        await page.locator(`.pane[data-task="${login.id}"] .xterm`).waitFor();
        await scroll_to(list, 0);
        await open_from_palette(page, "Task 50 of project 20");
        await page.locator(".strip .tab", { hasText: "Task 50 of project 20" }).waitFor();
        const far = side.locator('.task.selected[data-task="lp20-t50"]');
        await far.waitFor();
        assert.ok(await in_view(list, far), "a row in the middle of the list comes into view");
        await side.locator(`.task[data-task="${login.id}"]`).waitFor({ state: "detached" });
        await open_from_palette(page, "Fix the login");
        await login_row.waitFor();
        assert.ok(await in_view(list, login_row), "selecting it again brings the row back");
        await side.locator(`.task[data-task="${cart.id}"] .open`).click();
        await page.locator(`.pane[data-task="${cart.id}"] .xterm`).waitFor();

        // The hooks report one working, one waiting: the filters show only them, with counts.
        const status_dir = join(app.kivo.data_dir, ".kivo/status");
        mkdirSync(status_dir, { recursive: true });
        await until("statuses shown", async () => {
          writeFileSync(join(status_dir, login.id), "working");
          writeFileSync(join(status_dir, cart.id), "waiting");
          const shown = (status) => side.locator(`.task[data-status="${status}"]`).count();
          return (await shown("waiting")) === 1 && (await shown("working")) === 1;
        });
        const filter = side.getByRole("radiogroup", { name: "Show tasks" });
        const radio = (text) => filter.getByRole("radio").filter({ hasText: text });
        assert.match(await radio("Active").innerText(), /2/);
        assert.match(await radio("Waiting").innerText(), /1/);
        await radio("Active").click();
        await until(
          "the active tasks alone",
          async () => (await side.locator(".task").count()) === 2,
        );
        assert.deepEqual(
          await side.locator("li.project").evaluateAll((ps) => ps.map((p) => p.dataset.project)),
          [project.id],
        );
        await side.getByRole("img", { name: "1 working, 1 waiting for you" }).waitFor();
        await radio("Waiting").click();
        await until(
          "the waiting task alone",
          async () => (await side.locator(".task").count()) === 1,
        );
        await side.locator(`.task[data-task="${cart.id}"]`).waitFor();

        // Back to all, the list as long as before. Folding the first project leaves its head,
        // its rows gone and the next project's drawn in their place; folded, the project with
        // the two statuses shows its counts.
        await radio("All").click();
        await until(
          "all rows back",
          async () => (await list.evaluate((e) => e.scrollHeight)) === height,
        );
        await scroll_to(list, 0);
        const toggle = side.getByRole("button", { name: "project-0", exact: true });
        await toggle.click();
        await until(
          "project-0 folded",
          async () => (await side.locator('[data-task^="lp0-"]').count()) === 0,
        );
        assert.equal(await toggle.getAttribute("aria-expanded"), "false");
        await side.locator('[data-task="lp1-t0"]').waitFor();
        await scroll_to(list, "end");
        await side.getByRole("button", { name: project.name, exact: true }).click();
        await side.getByRole("img", { name: "1 working, 1 waiting for you" }).waitFor();
        assert.equal(await side.locator(`.task[data-task="${login.id}"]`).count(), 0);
      }));

    it("renames a row scrolled into view, opens its menu and tooltip, and walks the rows by keyboard", async () =>
      with_long_board(async ({ app, page, side, list }) => {
        const titles = async () =>
          new Map((await call(app.kivo, "get_state")).body.tasks.map((t) => [t.id, t.title]));
        // A row far down the list, scrolled to: a double click renames it in place.
        await scroll_to(list, 40 * 101 * 38);
        const row = side.locator('.task[data-task="lp40-t7"]');
        await row.waitFor();
        await row.locator(".open").dblclick();
        const field = side.getByRole("textbox", { name: "Task name" });
        await field.waitFor();
        await page.waitForFunction(() => document.activeElement?.matches(".side input"));
        await page.keyboard.type("Renamed far down");
        await page.keyboard.press("Enter");
        await row.locator(".task-name", { hasText: "Renamed far down" }).waitFor();
        assert.equal((await titles()).get("lp40-t7"), "Renamed far down");

        // The list's one tooltip listener serves the rows drawn by scrolling.
        await row.hover();
        await row.getByRole("button", { name: "Delete task: Renamed far down" }).hover();
        await page.locator(".kivo-tip.on", { hasText: "Delete task" }).waitFor();

        // Its menu renames it too, even when the list has scrolled away meanwhile.
        await row.locator(".open").click({ button: "right" });
        const menu = page.getByRole("menu", { name: "Task options" });
        await menu.getByRole("menuitem", { name: "Rename" }).click();
        await field.waitFor();
        await page.waitForFunction(() => document.activeElement?.matches(".side input"));
        await scroll_to(list, 0);
        await side.locator('[data-task="lp0-t0"]').waitFor();
        await page.keyboard.press("End");
        await page.keyboard.type(" again");
        await page.keyboard.press("Enter");
        await until(
          "renamed again",
          async () => (await titles()).get("lp40-t7") === "Renamed far down again",
        );

        // Tab walks the rows in order, past those drawn at first, each focused row in view.
        // (Typing into the field brought it back into view: the list goes to its top again.)
        await scroll_to(list, 0);
        await side.locator('[data-task="lp0-t0"] .open').focus();
        const walked = [];
        for (let i = 0; i < 30; i++) {
          await page.keyboard.press("Tab"); // the row's delete button
          await page.keyboard.press("Tab"); // the next row
          walked.push(
            await page.evaluate(() => document.activeElement?.closest("[data-task]")?.dataset.task),
          );
        }
        assert.deepEqual(
          walked,
          Array.from({ length: 30 }, (_, i) => `lp0-t${i + 1}`),
        );
        assert.ok(await in_view(list, side.locator('[data-task="lp0-t30"]')));
        // The focused row stays while the list scrolls far away: Shift+Tab, Tab and F2 act on
        // it and its neighbours as in a whole list.
        await scroll_to(list, 45 * 101 * 38);
        await side.locator('[data-task="lp45-t0"]').waitFor();
        await page.keyboard.press("Shift+Tab");
        await page.keyboard.press("Shift+Tab");
        assert.equal(
          await page.evaluate(() => document.activeElement?.closest("[data-task]")?.dataset.task),
          "lp0-t29",
        );
        await page.keyboard.press("F2");
        await field.waitFor();
        await page.waitForFunction(() => document.activeElement?.matches(".side input"));
        await page.keyboard.press("Escape");
        await field.waitFor({ state: "detached" });
        assert.equal(
          (await titles()).get("lp0-t29"),
          "Task 29 of project 0",
          "Escape sends nothing",
        );
      }));
  });
});

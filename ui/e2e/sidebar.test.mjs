// The sidebar and the title bar in Chromium against the real kivo: the width grip and the
// toggle kept across reloads, the task menu's delete and rename reaching the back end, and
// removing a project with its terminals.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  call,
  descendants,
  launch_browser,
  missing_parts,
  open_page,
  seeded_state,
  start_app,
  use_test_git_identity,
} from "./harness.mjs";

const missing = missing_parts();

describe("the sidebar and the title bar", { skip: missing ?? false }, () => {
  let browser;
  let folders;
  before(async () => {
    use_test_git_identity();
    browser = await launch_browser();
    folders = mkdtempSync(join(tmpdir(), "kivo-side-"));
  });
  after(async () => {
    await browser?.close();
    rmSync(folders, { recursive: true, force: true });
  });

  async function with_page(state, body) {
    const app = await start_app(state);
    try {
      const opened = await open_page(browser, app.address(), { locale: "en" });
      await opened.page.waitForSelector(".app[data-ready]");
      await body({ app, ...opened });
      // (Refused calls show as failed requests: the browser has no message box, for one.)
      const thrown = opened.problems().filter((p) => p.startsWith("page error"));
      assert.deepEqual(thrown, [], "nothing thrown on the page");
      await opened.context.close();
    } finally {
      await app.close();
    }
  }

  /** A project made from a fresh git repository, with one task created through the back end. */
  async function project_with_task(page, app, name) {
    const dir = join(folders, name);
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
      assert.equal(await page.locator(".stage > .pane").count(), 0);

      // With its agent running, the task is deleted after its tab closed.
      await row.click();
      await page.locator(".stage > .pane[data-task] .xterm").waitFor();
      await row.click({ button: "right" });
      await menu.getByRole("menuitem", { name: "Delete task" }).click();
      await ask.getByRole("button", { name: "Delete", exact: true }).click();
      await page
        .locator(".toast", { hasText: "Task deleted. The branch stays in the repository." })
        .waitFor();
      assert.equal(await page.locator(".side .task").count(), 0);
      assert.equal(await page.locator(".stage > .pane").count(), 0, "its tab closed");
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

  it("task menu: a delete question answered no, with Escape or the button, gives the keys back to the terminal", async () =>
    with_page(undefined, async ({ app, page }) => {
      const { task } = await project_with_task(page, app, "declined");
      const row = page.locator(`.side .task[data-task="${task.id}"] .open`);
      await row.click();
      await page.locator(".stage > .pane[data-task] .xterm").waitFor();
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

  it("remove project: asks with its task count, then closes its terminals and leaves the welcome screen", async () =>
    with_page(undefined, async ({ app, page }) => {
      const { project } = await project_with_task(page, app, "removing");
      await page.locator(".side .task .open").first().click();
      await page.locator(".stage > .pane[data-task] .xterm").waitFor();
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
      assert.equal(await page.locator(".stage > .pane").count(), 0);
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
      await page.waitForFunction(() => document.querySelectorAll(".stage > .pane").length === 2);
      await page.locator(".strip .tab").getByRole("button", { name: "Close tab" }).click();
      const empty = page.locator(".empty-project");
      await empty.getByText("No terminal open in notes.").waitFor();
      await empty.getByRole("button", { name: "Open Tidy notes" }).click();
      await page.locator('.stage > .pane[data-task="t-notes"]').waitFor();
      assert.equal(await empty.count(), 0);
      assert.equal(await page.locator(".stage > .pane").count(), 2);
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
});

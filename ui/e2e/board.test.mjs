// The board and the review road in Chromium against the real kivo: a task created from the
// dialog shows as a card, cards move by dragging, keys and the menu, a card pressed where the
// board first drew it drags, and a real repository's changes and diff show every file name as
// text.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  call,
  first_frame,
  launch_browser,
  missing_parts,
  open_page,
  seeded_state,
  start_app,
  until,
  use_test_git_identity,
} from "./harness.mjs";

const missing = missing_parts();
const HOSTILE = "<img src=x onerror=alert(1)>.txt";

/** The seeded state's first project with `count(columns)` tasks dealt over its columns in turn. */
function one_project_tasks(count) {
  const base = seeded_state();
  const [project] = base.projects;
  const columns = project.board.columns.map((c) => c.id);
  const tasks = Array.from({ length: count(columns) }, (_, t) => ({
    ...base.tasks[0],
    id: `t${t}`,
    title: `Task number ${t}`,
    branch: `kivo/task-${t}`,
    column: columns[t % columns.length],
    column_since: 1760000000 + t,
  }));
  return { base, project, columns, tasks };
}

/**
 * How many pixels of a picture of the whole page are near white within `box`; the page itself
 * decodes the picture.
 */
function bright_pixels(page, png, box) {
  return page.evaluate(
    async ([base64, box]) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const image = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      const [x, y, w, h] = [box.x, box.y, box.width, box.height].map(Math.round);
      const rgba = context.getImageData(x, y, w, h).data;
      let lit = 0;
      for (let i = 0; i < rgba.length; i += 4) if (rgba[i] + rgba[i + 1] + rgba[i + 2] > 540) lit++;
      return lit;
    },
    [png.toString("base64"), box],
  );
}

describe("the board and the review road", { skip: missing ?? false }, () => {
  let browser;
  let folders;
  before(async () => {
    use_test_git_identity();
    browser = await launch_browser();
    folders = mkdtempSync(join(tmpdir(), "kivo-board-"));
  });
  after(async () => {
    await browser?.close();
    rmSync(folders, { recursive: true, force: true });
  });

  function repository(name) {
    const dir = join(folders, name);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "README.md"), "hello\n");
    const run = (...args) => execFileSync("git", args, { cwd: dir, stdio: "ignore" });
    run("init", "-q", "-b", "main");
    run("add", ".");
    run("commit", "-qm", "first");
    return dir;
  }

  /** kivo with one real repository added as a project, and the page open on it. */
  async function with_project(name, body) {
    const app = await start_app(undefined);
    try {
      const dir = repository(name);
      const added = await call(app.kivo, "add_project", { path: dir, distro: null, mode: null });
      assert.equal(added.status, 200, JSON.stringify(added.body));
      const opened = await open_page(browser, app.address(), { locale: "en" });
      opened.page.on("dialog", (d) => {
        opened.alerts = (opened.alerts ?? 0) + 1;
        void d.dismiss();
      });
      await opened.page.waitForSelector(".app[data-ready]");
      await body({ app, dir, project: added.body, ...opened });
      await opened.context.close();
    } finally {
      await app.close();
    }
  }

  async function lanes(page) {
    await page.evaluate(() => localStorage.setItem("kivo.mode", "lanes"));
    await page.reload();
    await page.waitForSelector(".app[data-ready]");
    await page.locator(".board .lanes").waitFor();
  }

  const lane_of = (page, title) =>
    page.locator(".card", { hasText: title }).evaluate((el) => el.closest(".lane").dataset.column);

  it("new task: the dialog proposes a branch, creates the task and its card shows", async () =>
    with_project("shop", async ({ page, app }) => {
      await lanes(page);
      await page.getByRole("button", { name: "+ New task" }).click();
      const dialog = page.getByRole("dialog", { name: "New task" });
      await dialog
        .getByRole("textbox", { name: /What the agent will do/ })
        .fill("\n\nCorrigir o Botão de Pagamento da página");
      const branch = dialog.getByRole("textbox", { name: "New branch" });
      assert.equal(await branch.inputValue(), "kivo/corrigir-botao-pagamento-pagina");
      await dialog.getByRole("radio", { name: /Terminal only/ }).click();
      await dialog.getByRole("button", { name: /Create and start/ }).click();
      await dialog.waitFor({ state: "detached" });
      const card = page.locator(".card", { hasText: "Corrigir o Botão" });
      await card.waitFor();
      assert.match(await card.innerText(), /kivo\/corrigir-botao-pagamento-pagina/);
      const state = await call(app.kivo, "get_state");
      const task = state.body.tasks.find(
        (t) => t.branch === "kivo/corrigir-botao-pagamento-pagina",
      );
      assert.equal(task?.agent, "shell");
    }));

  it("drafts: jotted down in Backlog, then started from its card through the start dialog", async () =>
    with_project("drafts", async ({ page, app }) => {
      await lanes(page);
      await page.getByRole("button", { name: "+ Jot down a task" }).click();
      const draft = page.getByRole("dialog", { name: "Jot down a task" });
      await draft.getByRole("button", { name: /Jot it down/ }).click();
      await draft.getByRole("alert").getByText("Write what the task is about.").waitFor();
      await draft.getByRole("textbox", { name: /What the agent will do/ }).fill("Idea for later");
      await draft.getByRole("button", { name: /Jot it down/ }).click();
      await draft.waitFor({ state: "detached" });
      const card = page.locator('.lane[data-column="backlog"] .card', {
        hasText: "Idea for later",
      });
      await card.waitFor();
      assert.match(await card.innerText(), /no branch yet/);
      await card.click();
      const start = page.getByRole("dialog", { name: "Start task" });
      await start.getByRole("radio", { name: /Terminal only/ }).click();
      await start.getByRole("button", { name: /^Start/ }).click();
      await start.waitFor({ state: "detached" });
      const stored = (await call(app.kivo, "get_state")).body.tasks.find(
        (t) => t.title === "Idea for later",
      );
      assert.equal(stored.draft, null);
      assert.equal(stored.agent, "shell", "the changed agent was saved into the draft first");
      assert.equal(stored.branch, "kivo/idea-later");
    }));

  it("drafts: a start refused after the draft's change was saved saves it once, and the retry starts it", async () =>
    with_project("retry", async ({ page, app, project }) => {
      const made = await call(app.kivo, "create_task", {
        input: {
          project_id: project.id,
          prompt: "Retry the start",
          agent: "claude",
          branch: null,
          existing_branch: false,
          install_deps: false,
          draft: true,
        },
      });
      assert.equal(made.status, 200, JSON.stringify(made.body));
      const saves = [];
      page.on("request", (r) => {
        if (r.url().endsWith("/ipc/task_update_draft")) saves.push(r.postDataJSON());
      });
      await lanes(page);
      await page.locator(".card", { hasText: "Retry the start" }).click();
      const start = page.getByRole("dialog", { name: "Start task" });
      await start.getByRole("radio", { name: /Terminal only/ }).click();
      const branch = start.getByRole("textbox", { name: "New branch" });
      await branch.fill("bad..name");
      await start.getByRole("button", { name: /^Start/ }).click();
      await start.getByRole("alert").waitFor();
      assert.equal(saves.length, 1, "the changed agent is saved before the start is tried");
      assert.equal(saves[0].agent, "shell");
      const kept = (await call(app.kivo, "get_state")).body.tasks.find(
        (t) => t.id === made.body.id,
      );
      assert.ok(kept.draft, "a refused start leaves the draft a draft");
      assert.equal(kept.agent, "shell");

      await branch.fill("kivo/retried-start");
      await start.getByRole("button", { name: /^Start/ }).click();
      await start.waitFor({ state: "detached" });
      assert.equal(saves.length, 1, "the retry knows the draft was saved and starts it as it is");
      const stored = (await call(app.kivo, "get_state")).body.tasks.find(
        (t) => t.id === made.body.id,
      );
      assert.equal(stored.draft, null);
      assert.equal(stored.agent, "shell");
      assert.equal(stored.branch, "kivo/retried-start");
    }));

  it("new task: a blank branch blocks the submit; a back-end refusal stays in the dialog", async () =>
    with_project("blank", async ({ page }) => {
      await page.keyboard.press("Control+Shift+N");
      const dialog = page.getByRole("dialog", { name: "New task" });
      const branch = dialog.getByRole("textbox", { name: "New branch" });
      await branch.fill("");
      await dialog.getByRole("textbox", { name: /What the agent will do/ }).fill("later text");
      assert.equal(await branch.inputValue(), "", "an edited branch no longer follows the prompt");
      await dialog.getByText("Give the new branch a name.").waitFor();
      assert.equal(
        await dialog.getByRole("button", { name: /Create and start/ }).isDisabled(),
        true,
      );
      await branch.fill("bad..name");
      await dialog.getByRole("button", { name: /Create and start/ }).click();
      const error = dialog.getByRole("alert");
      await error.waitFor();
      assert.notEqual((await error.innerText()).trim(), "");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }));

  it("moves: a 4 px press opens, 5 px drags, Escape cancels, drop moves, Alt+Right, Move to; a refusal rolls back", async () =>
    with_project("moves", async ({ page, app, project }) => {
      const made = await call(app.kivo, "create_task", {
        input: { project_id: project.id, prompt: "Move me", agent: "shell", branch: null },
      });
      assert.equal(made.status, 200, JSON.stringify(made.body));
      await lanes(page);
      const card = page.locator(".card", { hasText: "Move me" });
      await card.waitFor();
      const start = await lane_of(page, "Move me");
      const box = await card.boundingBox();
      const x = box.x + 30;
      const y = box.y + 20;

      // 3 + 1 px: a click, which selects the card
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 3, y + 1);
      await page.mouse.up();
      await page.waitForFunction(() => document.querySelector(".card[aria-current=true]") !== null);

      // 3 + 2 px: a drag; Escape cancels it and the release opens nothing
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 3, y + 2);
      await page.locator(".drag-ghost").waitFor();
      await page.keyboard.press("Escape");
      await page.locator(".drag-ghost").waitFor({ state: "detached" });
      await page.mouse.up();
      assert.equal(await lane_of(page, "Move me"), start);

      // a real drop on the review column
      const review = await page.locator('.lane[data-column="review"]').boundingBox();
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 20, y + 20, { steps: 4 });
      await page.mouse.move(review.x + review.width / 2, review.y + 120, { steps: 8 });
      await page.mouse.up();
      await page.waitForFunction(
        () => document.querySelector('.lane[data-column="review"] .card') !== null,
      );
      const stored = async () =>
        (await call(app.kivo, "get_state")).body.tasks.find((t) => t.id === made.body.id);
      for (let i = 0; i < 50 && (await stored()).column !== "review"; i++)
        await new Promise((r) => setTimeout(r, 100));
      assert.equal((await stored()).column, "review");
      assert.equal((await stored()).pinned, true, "a card moved by hand is pinned");

      // Alt+Right on the last-but-one column, then on the last one does nothing
      await card.focus();
      await page.keyboard.press("Alt+ArrowRight");
      await page.waitForFunction(
        () => document.querySelector('.lane[data-column="done"] .card') !== null,
      );
      assert.equal(
        await page.evaluate(() => document.activeElement?.classList.contains("card")),
        true,
        "the focus stays on the card",
      );
      await page.keyboard.press("Alt+ArrowRight");
      assert.equal(await lane_of(page, "Move me"), "done");

      // the Move to menu
      await card.getByRole("button", { name: "Move to" }).click();
      const menu = page.getByRole("menu");
      await menu.getByRole("menuitem", { name: "Waiting for you" }).click();
      // the back end's own event for each move settles before the next step
      for (let i = 0; i < 50 && (await stored()).column !== "waiting"; i++)
        await new Promise((r) => setTimeout(r, 100));
      await page.waitForFunction(
        () => document.querySelector('.lane[data-column="waiting"] .card') !== null,
      );
      await page.waitForTimeout(300);
      assert.equal(await lane_of(page, "Move me"), "waiting");

      // a task deleted behind the page's back: the move is refused and the card goes back
      await call(app.kivo, "delete_task", { taskId: made.body.id });
      await card.getByRole("button", { name: "Move to" }).click();
      await page.getByRole("menu").getByRole("menuitem", { name: "Review" }).click();
      await page.locator(".toast", { hasText: /.+/ }).first().waitFor();
      assert.equal(await lane_of(page, "Move me"), "waiting");
    }));

  it("a card pressed where the lanes first drew it drags, after moves came through events", async () => {
    // Tabs mode with the task panel open, then the lanes: the board's first frame must already
    // be its final layout, or a card moves away from under a pointer aimed at it.
    const { base, project, tasks } = one_project_tasks(() => 40);
    const app = await start_app({ ...base, projects: [project], tasks });
    const { page, context } = await open_page(browser, app.address(), { locale: "en" });
    try {
      await page.waitForSelector(".app[data-ready]");
      await page.getByRole("complementary", { name: "Changes" }).waitFor();
      // The place of the first card of the "waiting" lane in the first frame that shows it.
      const first = await page.evaluate(
        () =>
          new Promise((done) => {
            const drawn = () => {
              const card = document.querySelector('.lane[data-column="waiting"] .card');
              if (!card) return requestAnimationFrame(drawn);
              const r = card.getBoundingClientRect();
              done({ id: card.dataset.task, x: r.x, y: r.y, width: r.width, height: r.height });
            };
            [...document.querySelectorAll("button")]
              .find((b) => b.textContent.trim() === "Lanes")
              .click();
            requestAnimationFrame(drawn);
          }),
      );
      // The cards of "review" move to "done" through the back end's task-column events meanwhile.
      const moved = tasks.filter((t) => t.column === "review").map((t) => t.id);
      await page.evaluate(async (ids) => {
        const token = sessionStorage.getItem("kivo.token");
        const move = (id) =>
          fetch("/ipc/task_move", {
            method: "POST",
            headers: { "X-Kivo-Token": token, "Content-Type": "application/json" },
            body: JSON.stringify({ taskId: id, columnId: "done" }),
          });
        await Promise.all(ids.map(move));
        const lane = () => document.querySelector('.lane[data-column="done"]');
        await new Promise((arrived) => {
          const check = () =>
            ids.every((id) => lane().querySelector(`[data-task="${id}"]`))
              ? arrived()
              : requestAnimationFrame(check);
          check();
        });
      }, moved);
      // The time a user takes to aim at the card, then a press on it and a move.
      await page.waitForTimeout(400);
      const x = first.x + first.width / 2;
      const y = first.y + first.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 40, y + 10, { steps: 4 });
      const dragging = await page.locator(".board.dragging").count();
      const lifted = await page.locator(`.card.lifted[data-task="${first.id}"]`).count();
      await page.keyboard.press("Escape");
      await page.mouse.up();
      assert.deepEqual(
        { dragging, lifted },
        { dragging: 1, lifted: 1 },
        "the pressed card is dragged",
      );
      await page.locator(".drag-ghost").waitFor({ state: "detached" });
      const now = await page.locator(`.card[data-task="${first.id}"]`).boundingBox();
      assert.deepEqual(
        { x: now.x, y: now.y, width: now.width },
        { x: first.x, y: first.y, width: first.width },
        "the card stays where the board first drew it",
      );
    } finally {
      await context.close();
      await app.close();
    }
  });

  it("the lanes' first frame fills every column with its cards, and the cards below follow", async () => {
    // Twelve cards a column: more than a column of a 900 px window shows.
    const { base, project, columns, tasks } = one_project_tasks((columns) => columns.length * 12);
    const app = await start_app({ ...base, projects: [project], tasks });
    const context = await browser.newContext({
      locale: "en",
      viewport: { width: 1440, height: 900 },
    });
    try {
      const { page, boxes: lanes } = await first_frame(context, app.address(), {
        mode: "lanes",
        holds: ".board .card",
        container: ".lane .cards",
        items: ".card",
      });
      assert.equal(lanes.length, columns.length);
      for (const [i, lane] of lanes.entries()) {
        const last = Math.max(...lane.items.map((card) => card.bottom));
        assert.ok(
          lane.items.length < 12 ? last >= lane.bottom : true,
          `column ${columns[i]}: ${lane.items.length} cards down to ${last}, the column to ${lane.bottom}`,
        );
      }
      await until(
        "every card drawn",
        async () => (await page.locator(".board .card").count()) === tasks.length,
      );
      // The last card of a column is there to scroll to.
      const lane = page.locator(`.lane[data-column="${columns[0]}"] .cards`);
      await lane.evaluate((e) => (e.scrollTop = e.scrollHeight));
      const last = tasks.filter((t) => t.column === columns[0]).at(-1);
      await page.locator(`.card[data-task="${last.id}"]`).waitFor();
      assert.ok((await lane.evaluate((e) => e.scrollTop)) > 0, "the column scrolls");
    } finally {
      await context.close();
      await app.close();
    }
  });

  it("review: the changes of a real repository and its diff show a hostile file name as text", async () =>
    with_project("review", async ({ page, app, project, ...rest }) => {
      const made = await call(app.kivo, "create_task", {
        input: { project_id: project.id, prompt: "Touch files", agent: "shell", branch: null },
      });
      assert.equal(made.status, 200, JSON.stringify(made.body));
      const worktree = made.body.worktree;
      writeFileSync(join(worktree, "README.md"), "hello\nworld\n");
      writeFileSync(join(worktree, HOSTILE), "boom\n");
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      await page.locator(".side").getByText("Touch files").click();
      const panel = page.getByRole("complementary", { name: "Changes" });
      const row = panel.getByRole("button", { name: HOSTILE });
      await row.waitFor();
      assert.equal(await panel.locator("img").count(), 0, "no markup from a file name");
      await panel.getByRole("button", { name: "View diff" }).click();
      const whole = page.getByRole("dialog", { name: /Changes · Touch files/ });
      await whole.getByText("+world").waitFor();
      await page.keyboard.press("Escape");
      await whole.waitFor({ state: "detached" });
      await row.click();
      const one = page.getByRole("dialog", { name: /Changes · Touch files/ });
      await one.getByText(`+++ b/${HOSTILE}`).waitFor();
      assert.equal(await one.locator("img").count(), 0);
      assert.equal(rest.alerts ?? 0, 0, "no script ran");
    }));

  it("columns: the editor's dialog is on the screen once it has opened, on every fresh page", async () => {
    // Drawn or not came and went from one load to the next: a few loads, each opening it once.
    const app = await start_app(seeded_state());
    try {
      for (let load = 0; load < 6; load++) {
        const { page, context } = await open_page(browser, app.address(), { locale: "en" });
        try {
          await page.waitForSelector(".app[data-ready]");
          await page.evaluate(() => localStorage.setItem("kivo.mode", "lanes"));
          await page.reload();
          await page.locator(".board .lanes").waitFor();
          await page.getByRole("button", { name: "Edit columns" }).click();
          const title = page.getByRole("dialog", { name: /Board columns/ }).locator("h2");
          await title.waitFor();
          // Its entrance over, and two frames more for the screen to show it.
          await title.evaluate(async (h2) => {
            const dialog = h2.closest(".dialog");
            const all = [...dialog.getAnimations(), ...dialog.parentElement.getAnimations()];
            await Promise.all(all.map((a) => a.finished));
            await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
          });
          // The whole page as it is on the screen: a picture of a clip of it is drawn afresh.
          const lit = await bright_pixels(page, await page.screenshot(), await title.boundingBox());
          assert.ok(
            lit > 20,
            `load ${load}: the dialog's title is drawn with ${lit} bright pixels`,
          );
        } finally {
          await context.close();
        }
      }
    } finally {
      await app.close();
    }
  });

  it("columns: the editor's rules hold and a save reloads the board", async () =>
    with_project("columns", async ({ page, app, project }) => {
      await lanes(page);
      await page.getByRole("button", { name: "Edit columns" }).click();
      const dialog = page.getByRole("dialog", { name: /Board columns/ });
      const names = dialog.getByRole("textbox", { name: "Name" });
      await names.first().waitFor();
      assert.equal(await names.count(), 5);
      await names.nth(3).fill("QA");
      await dialog
        .getByRole("combobox", { name: "Cards come here when" })
        .nth(4)
        .selectOption({ label: "The agent finishes" });
      await dialog.getByText("Each rule can be on one column only.").waitFor();
      const save = dialog.getByRole("button", { name: "Save" });
      assert.equal(await save.isDisabled(), true);
      await dialog
        .getByRole("combobox", { name: "Cards come here when" })
        .nth(4)
        .selectOption({ label: "Manual only" });
      await dialog.getByRole("button", { name: "+ Add column" }).click();
      await save.click();
      await dialog.waitFor({ state: "detached" });
      await page.locator('.lane[aria-label="QA"]').waitFor();
      await page.locator('.lane[aria-label="New column"]').waitFor();
      const stored = (await call(app.kivo, "get_state")).body.projects.find(
        (p) => p.id === project.id,
      );
      assert.deepEqual(
        stored.board.columns.map((c) => c.name),
        ["", "", "", "QA", "", "New column"],
      );
    }));
});

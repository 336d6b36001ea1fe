// The work area in Chromium against the real kivo: the split pair across view modes, the
// divider's pointer and double click, the tab strip when it is crowded, the task panel's
// refresh after a line typed in the task's shell, its buttons while delivering, its motion and
// its waiting notice, and the new-task dialog closed before its agents are known.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  call,
  launch_browser,
  missing_parts,
  open_page,
  start_app,
  until,
  use_test_git_identity,
} from "./harness.mjs";

const missing = missing_parts();

describe("the work area", { skip: missing ?? false }, () => {
  let browser;
  let folders;
  before(async () => {
    use_test_git_identity();
    browser = await launch_browser();
    folders = mkdtempSync(join(tmpdir(), "kivo-work-"));
  });
  after(async () => {
    await browser?.close();
    rmSync(folders, { recursive: true, force: true });
  });

  function repository(name) {
    const dir = join(folders, name);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "README.md"), "shop\n");
    const git = (...args) => execFileSync("git", args, { cwd: dir, stdio: "ignore" });
    git("init", "-q", "-b", "main");
    git("add", ".");
    git("commit", "-qm", "first");
    return dir;
  }

  /** kivo with one real repository as a project and `tasks` made in it, the page open on it. */
  async function with_project(name, tasks, body, { mode = "tabs", viewport } = {}) {
    const app = await start_app(undefined);
    try {
      const added = await call(app.kivo, "add_project", {
        path: repository(name),
        distro: null,
        mode: null,
      });
      assert.equal(added.status, 200, JSON.stringify(added.body));
      const made = [];
      for (const [prompt, agent] of tasks) {
        const task = await call(app.kivo, "create_task", {
          input: { project_id: added.body.id, prompt, agent, branch: null },
        });
        assert.equal(task.status, 200, JSON.stringify(task.body));
        made.push(task.body);
      }
      const opened = await open_page(browser, app.address(), { locale: "en", viewport });
      // When each status event reached the page (reads of the changes follow them).
      const status_at = [];
      opened.page.on("websocket", (ws) =>
        ws.on("framereceived", (f) => {
          if (typeof f.payload !== "string" || !f.payload.includes('"task-status"')) return;
          status_at.push([Date.now(), JSON.parse(f.payload).payload.status]);
        }),
      );
      await opened.page.evaluate((m) => localStorage.setItem("kivo.mode", m), mode);
      await opened.page.reload();
      await opened.page.waitForSelector(".app[data-ready]");
      await body({ app, project: added.body, tasks: made, status_at, ...opened });
      assert.deepEqual(
        opened.problems().filter((p) => p.startsWith("page error")),
        [],
      );
      await opened.context.close();
    } finally {
      await app.close();
    }
  }

  /** The panes on screen, each with its left edge and width. */
  const shown_panes = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll(".stage > .layer > .pane")]
        .filter((p) => getComputedStyle(p).display !== "none")
        .map((p) => {
          const r = p.getBoundingClientRect();
          return { tab: p.dataset.tab, left: r.left, right: r.right };
        }),
    );

  const mode = (page, name) =>
    page.getByRole("group", { name: "View" }).getByRole("button", { name }).click();

  it("split: a tab opened in the lanes drawer takes the active side when tabs mode comes back; two panes, side by side", async () =>
    with_project("split-modes", [["Add a cart page", "shell"]], async ({ page }) => {
      await page.locator(".side .task button").first().click();
      await page.locator(".pane:not(.hidden) .xterm").first().waitFor();
      await page.keyboard.press("Control+Shift+D");
      await until("two panes", async () => (await shown_panes(page)).length === 2);
      // The task's agent tab on the left, a new shell on the right and active.
      const [left, right] = (await shown_panes(page)).sort((x, y) => x.left - y.left);
      await mode(page, "Lanes");
      await page.locator(".card", { hasText: "Add a cart page" }).click();
      await page.locator(".area.docked .stage > .layer > .pane:not(.hidden)").waitFor();
      // A third tab, made active while the drawer shows the task.
      await page.keyboard.press("Control+Shift+T");
      await until("a third tab", async () => (await page.locator(".stage > .layer > .pane").count()) === 3);
      const third = await page.evaluate(
        () => [...document.querySelectorAll(".stage > .layer > .pane")].map((p) => p.dataset.tab)[2],
      );
      await mode(page, "Tabs");
      await until("the pair settled", async () => {
        const panes = await shown_panes(page);
        return panes.length === 2 && panes.some((p) => p.tab === third);
      });
      const panes = await shown_panes(page);
      assert.equal(panes.length, 2, JSON.stringify(panes));
      // The third tab took the side that was active (the right one); the left one stayed.
      assert.deepEqual(
        panes.map((p) => p.tab).sort(),
        [left.tab, third].sort(),
        `before: ${left.tab} | ${right.tab}`,
      );
      await page.waitForTimeout(500);
      const [a, b] = (await shown_panes(page)).sort((x, y) => x.left - y.left);
      assert.ok(a.right <= b.left + 1, `panes overlap: ${JSON.stringify([a, b])}`);
      assert.equal(b.tab, third);
    }));

  it("divider: a drag sets the ratio, a double click centres it and stores 0.5", async () =>
    with_project("divider", [], async ({ page }) => {
      await page.keyboard.press("Control+Shift+T");
      await page.locator(".pane:not(.hidden) .xterm").first().waitFor();
      await page.keyboard.press("Control+Shift+D");
      const divider = page.getByRole("separator", { name: "Divider between terminals" });
      await divider.waitFor();
      const stage = await page.locator(".stage").boundingBox();
      const box = await divider.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + 100);
      await page.mouse.down();
      await page.mouse.move(stage.x + stage.width * 0.4, box.y + 120, { steps: 5 });
      await page.mouse.up();
      const dragged = Number(await page.evaluate(() => localStorage.getItem("kivo.split")));
      assert.ok(Math.abs(dragged - 0.4) < 0.02, `stored ${dragged}`);
      assert.equal(await divider.getAttribute("aria-valuenow"), "40");
      await divider.dblclick();
      await until(
        "the centred divider",
        async () => (await divider.getAttribute("aria-valuenow")) === "50",
      );
      assert.equal(await page.evaluate(() => localStorage.getItem("kivo.split")), "0.5");
      const [a, b] = (await shown_panes(page)).sort((x, y) => x.left - y.left);
      assert.ok(Math.abs(a.right - a.left - (b.right - b.left)) <= 2, "two equal panes");
    }));

  it("strip: with many tabs the tabs scroll; the New and split buttons stay on one line and in view", async () =>
    with_project(
      "crowded",
      [],
      async ({ page }) => {
        for (let i = 0; i < 9; i++) {
          await page.keyboard.press("Control+Shift+T");
          await until(
            `tab ${i + 1}`,
            async () => (await page.locator(".strip .tab").count()) === i + 1,
          );
        }
        const button = page.getByRole("button", { name: "New", exact: true });
        const look = await button.evaluate((b) => {
          const range = document.createRange();
          range.selectNodeContents(b);
          return { lines: range.getClientRects().length, height: b.getBoundingClientRect().height };
        });
        assert.deepEqual(look, { lines: 1, height: 28 });
        const list = page.getByRole("tablist");
        const scroll = await list.evaluate((s) => [s.scrollWidth, s.clientWidth]);
        assert.ok(scroll[0] > scroll[1], "the crowded tabs scroll");
        // Wherever the tabs are scrolled, both buttons are on screen and on top, so the pointer
        // reaches them.
        for (const at of ["start", "end"]) {
          await list.evaluate((s, to) => (s.scrollLeft = to === "start" ? 0 : s.scrollWidth), at);
          const reached = await page.evaluate(() => {
            const names = ["New", "Split side by side"].map((name) => {
              const button = document.querySelector(`.strip button[aria-label="${name}"]`);
              const box = button.getBoundingClientRect();
              const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
              return button.contains(hit) ? name : `${name} covered by ${hit?.className}`;
            });
            // No tab shows between the buttons and the strip's right edge.
            const strip = document.querySelector(".strip").getBoundingClientRect();
            const edge = document.elementFromPoint(strip.right - 2, strip.y + strip.height / 2);
            return [...names, edge?.closest(".tab") ? "a tab at the edge" : "edge clear"];
          });
          assert.deepEqual(
            reached,
            ["New", "Split side by side", "edge clear"],
            `scrolled to the ${at}`,
          );
        }
      },
      { viewport: { width: 1000, height: 700 } },
    ));

  it("task panel: a line typed in the task's shell reads its changes again 2.5 s later", async () =>
    with_project("submit", [["Write the notes", "shell"]], async ({ page, status_at }) => {
      await page.locator(".side .task button").first().click();
      const panel = page.getByRole("complementary", { name: "Changes" });
      await panel.getByText("Nothing has changed in this task yet.").waitFor();
      // A shell of the selected task, beside its agent's terminal.
      await page.keyboard.press("Control+Shift+T");
      await until(
        "the task's shell",
        async () => (await page.locator(".strip .tab").count()) === 2,
      );
      const shell = page.locator(".stage > .layer > .pane:not(.hidden) .xterm");
      await shell.waitFor();
      await page.waitForTimeout(500);
      const reads = [];
      page.on("request", (r) => r.url().endsWith("/ipc/task_changes") && reads.push(Date.now()));
      await shell.click();
      await page.keyboard.type("sleep 1; echo hello > notes.txt");
      await page.keyboard.press("Enter");
      const entered = Date.now();
      await page.waitForTimeout(4000);
      await panel.getByRole("button", { name: "notes.txt" }).waitFor();
      // The keys typed also change the task's status, and a change of status reads the changes
      // at once: the read that no status event explains is the one 2.5 s after the line.
      const heard = status_at;
      const unexplained = [...reads];
      for (const [at] of heard) {
        const i = unexplained.findIndex((t) => t >= at && t - at < 300);
        if (i >= 0) unexplained.splice(i, 1);
      }
      const own = unexplained.filter((t) => t - entered >= 2300 && t - entered < 4000);
      assert.equal(
        own.length,
        1,
        `reads ${reads.map((t) => t - entered)} ms, status events ${heard.map(([t, st]) => `${st}@${t - entered}`)}`,
      );
    }));

  it("task panel: merge and pull request show their spinner and words, the panel and the waiting notice slide in", async () =>
    with_project(
      "deliver",
      [
        ["Add a cart page", "claude"],
        ["Ask me something", "claude"],
      ],
      async ({ page, received }) => {
        // The notice's entrance is recorded as it is added to the page.
        await page.evaluate(() => {
          window.__notice = null;
          new MutationObserver(() => {
            const notice = document.querySelector(".panel button[title='Ask me something']");
            if (!notice || window.__seen) return;
            window.__seen = true;
            requestAnimationFrame(() => {
              window.__notice = notice.getAnimations().map((a) => a.effect.getTiming().duration);
              const dot = notice.querySelector(".dot").getBoundingClientRect();
              window.__dot = [dot.width, dot.height];
            });
          }).observe(document.body, { childList: true, subtree: true });
        });
        // The second task asks for the user in its terminal: the first one then points to it.
        await page.locator(".side .task button", { hasText: "Ask me something" }).click();
        const pane = page.locator(".stage > .layer > .pane:not(.hidden)");
        await pane.locator(".xterm").waitFor();
        await until("the stand-in agent", () => /STANDIN \{"event": "ready"/.test(received()));
        await pane.locator(".xterm").click();
        await page.keyboard.type("ask permission_prompt");
        await page.keyboard.press("Enter");
        await page
          .locator(".side .task", { hasText: "Ask me something" })
          .locator(".dot.waiting")
          .waitFor();
        await page.locator(".side .task button", { hasText: "Add a cart page" }).click();
        await until("the notice", () => page.evaluate(() => window.__notice));
        assert.deepEqual(await page.evaluate(() => window.__notice), [220]);
        assert.deepEqual(await page.evaluate(() => window.__dot), [8, 8]);

        // The panel slides in when shown again.
        const toggle = page.getByRole("button", { name: "Hide task panel" });
        await toggle.click();
        await page.getByRole("complementary", { name: "Changes" }).waitFor({ state: "detached" });
        const entrance = await page.evaluate(async () => {
          document.querySelector("button[aria-label='Show task panel']").click();
          await new Promise((r) => requestAnimationFrame(() => r()));
          const panel = document.querySelector("aside.panel");
          return panel.getAnimations().map((a) => a.effect.getTiming().duration);
        });
        assert.deepEqual(entrance, [220]);

        // While a pull request opens, the merge button turns into "Opening…" with a spinner.
        const panel = page.getByRole("complementary", { name: "Changes" });
        let release;
        const held = new Promise((r) => (release = r));
        await page.route("**/ipc/task_pr", async (route) => {
          await held;
          await route.fulfill({
            status: 200,
            contentType: "application/json",
            body: JSON.stringify("https://github.com/acme/shop/pull/7"),
          });
        });
        await panel.getByRole("button", { name: "Other ways to deliver" }).click();
        await page.getByRole("menuitem", { name: "Open PR" }).click();
        const merge = panel.locator(".deliver .btn.primary");
        await merge.getByText("Opening…").waitFor();
        assert.equal(await merge.locator(".spinner").count(), 1);
        assert.equal(await merge.isDisabled(), true);
        release();
        await page.locator(".toast", { hasText: "https://github.com/acme/shop/pull/7" }).waitFor();
        assert.equal(await merge.locator(".spinner").count(), 0);

        let release_merge;
        const merging = new Promise((r) => (release_merge = r));
        await page.route("**/ipc/task_merge", async (route) => {
          await merging;
          await route.fulfill({
            status: 400,
            contentType: "application/json",
            body: '"nada a juntar"',
          });
        });
        await merge.click();
        await merge.getByText("Merging…").waitFor();
        assert.equal(await merge.locator(".spinner").count(), 1);
        release_merge();
        await page.locator(".toast.bad", { hasText: "nada a juntar" }).waitFor();
        assert.match(await merge.innerText(), /Merge into main/);
      },
    ));

  it("new task: closing the dialog before its agents are known throws nothing", async () =>
    with_project("early-close", [], async ({ page, problems }) => {
      let release;
      const held = new Promise((r) => (release = r));
      let asked = 0;
      await page.route("**/ipc/available_agents", async (route) => {
        asked += 1;
        await held;
        await route.continue();
      });
      await page.keyboard.press("Control+Shift+N");
      const dialog = page.getByRole("dialog", { name: "New task" });
      await dialog.waitFor();
      await until("the agents asked for", () => asked === 1);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      release();
      await page.waitForResponse("**/ipc/available_agents");
      await page.waitForTimeout(200);
      assert.deepEqual(
        problems().filter((p) => p.startsWith("page error")),
        [],
      );
      // The answer came in all the same: the dialog opens again with the agents known.
      await page.keyboard.press("Control+Shift+N");
      await dialog.locator('[data-agent="claude"]').waitFor();
    }));
});

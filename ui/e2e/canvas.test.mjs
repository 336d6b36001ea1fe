// The canvas in Chromium against the real kivo: moving, snapping, resizing and maximizing panes,
// zooming by keys, buttons and Ctrl + wheel, sticky notes kept across a reload, agent links
// between stand-in agents with their traffic, log and pause, web previews, and the page itself
// never running inside a frame.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { describe, it } from "node:test";
import { call, descendants, missing_parts, page_suite, seeded_state } from "./harness.mjs";

const missing = missing_parts();

async function until(what, check, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** A small web server for previews on 127.0.0.2 (loopback, yet not an address probed first). */
async function preview_server(html) {
  const clicks = [];
  const server = createServer((req, res) => {
    if (req.url === "/clicked") {
      clicks.push(Date.now());
      res.writeHead(204).end();
      return;
    }
    res.writeHead(200, { "Content-Type": "text/html" }).end(html);
  });
  await new Promise((r) => server.listen(0, "127.0.0.2", r));
  const { port } = server.address();
  return { url: `http://127.0.0.2:${port}/`, clicks, close: () => server.close() };
}

const CLICK_PAGE = `<!doctype html><body style="margin:0;background:#fff">
<button id="b" style="position:fixed;inset:0;width:100%;height:100%;font-size:30px"
 onclick="fetch('/clicked')">press</button></body>`;

/**
 * A port among those the preview editor lists (3000 to 9999) that nothing listens on now, picked
 * at random: every fresh board gives its first task the same port, which another test on the
 * machine may hold.
 */
async function free_port() {
  for (;;) {
    const port = 4000 + Math.floor(Math.random() * 5000);
    const probe = createServer();
    const ok = await new Promise((r) => {
      probe.once("error", () => r(false));
      probe.listen(port, "127.0.0.1", () => r(true));
    });
    if (!ok) continue;
    await new Promise((r) => probe.close(r));
    return port;
  }
}

describe("the canvas", { skip: missing ?? false }, () => {
  const suite = page_suite("canvas");

  let repos = 0;
  function repository() {
    const dir = join(suite.folders, `repo-${++repos}`);
    mkdirSync(dir, { recursive: true });
    const git = (...args) => execFileSync("git", args, { cwd: dir, stdio: "ignore" });
    git("init", "-q", "-b", "main");
    writeFileSync(join(dir, "README.md"), "hello\n");
    git("add", ".");
    git("commit", "-qm", "first");
    return dir;
  }

  /** kivo with one repository as a project, and the page open on it in canvas mode. */
  async function with_canvas(body, { locale = "en", viewport, tasks = [], env = {}, state } = {}) {
    const before_open = async (app) => {
      const made = state ? [...state.tasks] : [];
      let project = state?.projects[0];
      if (!state) {
        const dir = repository();
        const added = await call(app.kivo, "add_project", { path: dir, distro: null, mode: null });
        assert.equal(added.status, 200, JSON.stringify(added.body));
        project = added.body;
      }
      for (const [title, agent] of tasks) made.push(await create(app, project, title, agent));
      return { project, tasks: made };
    };
    return suite.with_page(state, body, { locale, viewport, env, mode: "canvas", before_open });
  }

  async function create(app, project, title, agent = "claude") {
    const made = await call(app.kivo, "create_task", {
      input: { project_id: project.id, prompt: title, title, agent, branch: null },
    });
    assert.equal(made.status, 200, JSON.stringify(made.body));
    return made.body;
  }

  /**
   * A board of one plain folder with one started task of a plain shell whose port is `port`
   * (a fresh board would give every run the same first port).
   */
  async function task_state(title, port) {
    const dir = join(suite.folders, `plain-${++repos}`);
    mkdirSync(dir, { recursive: true });
    const state = seeded_state();
    const [project] = state.projects;
    const [task] = state.tasks;
    state.projects = [{ ...project, location: { kind: "local", path: dir }, git: false }];
    state.tasks = [
      {
        ...task,
        title,
        prompt: title,
        agent: "shell",
        port,
        branch: "",
        worktree: dir,
        in_project: true,
      },
    ];
    return state;
  }

  const cards = (page) => page.locator(".stage.canvas .pane.card");
  /**
   * An item's box on the stage as the styles set it (where a layout animation ends): its own box
   * in the layer, moved and scaled by the layer's transform.
   */
  const box_of = (locator) =>
    locator.evaluate((el) => {
      const s = el.style;
      const [, px = "0", py = "0", by = "1"] =
        /translate\(([^,]+)px, ([^)]+)px\)(?: scale\(([^)]+)\))?/.exec(
          el.parentElement.style.transform,
        ) ?? [];
      const at = (v, shift) => parseFloat(shift) + parseFloat(v) * parseFloat(by);
      return {
        x: at(s.left, px),
        y: at(s.top, py),
        w: at(s.width, "0"),
        h: at(s.height, "0"),
      };
    });
  const zoom_text = (page) => page.locator(".toolbar .value").innerText();

  /** Presses at the middle of a locator, moves by (dx, dy) in steps and releases. */
  async function drag(page, locator, dx, dy, { before_release } = {}) {
    const b = await locator.boundingBox();
    const x = b.x + Math.min(60, b.width / 2);
    const y = b.y + b.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx / 2, y + dy / 2, { steps: 4 });
    await page.mouse.move(x + dx, y + dy, { steps: 4 });
    await before_release?.();
    await page.mouse.up();
  }

  it("moves, snaps, resizes, maximizes and restores panes; Ctrl+0, the zoom buttons and Ctrl + wheel", async () =>
    with_canvas(async ({ page, problems }) => {
      await page.keyboard.press("Control+Shift+T");
      await page.keyboard.press("Control+Shift+T");
      await until("two cards", async () => (await cards(page).count()) === 2);
      const [a, b] = [cards(page).nth(0), cards(page).nth(1)];
      const first = await box_of(a);
      assert.deepEqual([first.x, first.y, first.w, first.h], [32, 32, 520, 340]);
      assert.deepEqual(await box_of(b), { x: 580, y: 32, w: 520, h: 340 });

      // A move by the head; the second card stays on top.
      await drag(page, b.locator(".card-head"), 40, 300);
      assert.deepEqual(await box_of(b), { x: 620, y: 332, w: 520, h: 340 });
      assert.match(await b.getAttribute("class"), /\btop\b/);

      // Brought within 8 px of the first card's right edge + 16, it snaps there and shows a
      // guide while dragged; with Alt it lands where it is let go.
      let guide = false;
      await drag(page, b.locator(".card-head"), 552 + 16 + 5 - 620, 0, {
        before_release: async () => (guide = await page.locator(".guide.v").isVisible()),
      });
      assert.equal(guide, true, "a guide while snapping");
      assert.equal((await box_of(b)).x, 568);
      assert.equal(await page.locator(".guide").count(), 0, "the guide goes with the drag");
      await page.keyboard.down("Alt");
      await drag(page, b.locator(".card-head"), 5, 0);
      await page.keyboard.up("Alt");
      assert.equal((await box_of(b)).x, 573);

      // The grip resizes, never below 260 × 160.
      await drag(page, b.locator(".grip"), -600, -600);
      assert.deepEqual(await box_of(b), { x: 573, y: 332, w: 260, h: 160 });
      await drag(page, b.locator(".grip"), 100, 50);
      assert.deepEqual(await box_of(b), { x: 573, y: 332, w: 360, h: 210 });

      // A double click on the head maximizes, another restores.
      const stage = await page.locator(".stage.canvas").boundingBox();
      await a.locator(".card-head").dblclick({ position: { x: 200, y: 10 } });
      const big = await box_of(a);
      assert.deepEqual([big.x, big.y], [16, 16]);
      assert.ok(Math.abs(big.w - (stage.width - 32)) <= 1, `${big.w} fills ${stage.width}`);
      assert.match(await a.getAttribute("class"), /\btop\b/);
      await a.locator(".card-head").dblclick({ position: { x: 200, y: 10 } });
      assert.deepEqual(await box_of(a), first);

      // The zoom buttons step by 1.2 and stop at the ends.
      const zoom_in = page.getByRole("button", { name: "Zoom in" });
      const zoom_out = page.getByRole("button", { name: "Zoom out" });
      const seen = [];
      for (let i = 0; i < 6; i++) {
        await zoom_out.click({ force: true });
        seen.push(await zoom_text(page));
      }
      assert.deepEqual(seen, ["83%", "69%", "58%", "48%", "40%", "40%"]);
      assert.equal(await zoom_out.isDisabled(), true);
      // The panes' terminals follow the zoom in their font size.
      await until("a smaller terminal font", async () =>
        a
          .locator(".xterm-char-measure-element")
          .first()
          .evaluate((el) => parseFloat(getComputedStyle(el).fontSize) === 5.25),
      );

      // Ctrl+0 shows everything, never above 100 %.
      await page.locator(".stage.canvas").click({ position: { x: 5, y: 5 } });
      await page.keyboard.press("Control+0");
      assert.equal(await zoom_text(page), "100%");
      for (let i = 0; i < 3; i++) await zoom_in.click();
      assert.equal(await zoom_text(page), "160%");
      assert.equal(await zoom_in.isDisabled(), true);

      // Ctrl + wheel zooms the canvas by e^(-0.15) around the pointer, never the page.
      await page.keyboard.press("Control+0");
      const unzoomed = await box_of(a);
      await page.mouse.move(stage.x + 300, stage.y + 200);
      await page.keyboard.down("Control");
      await page.mouse.wheel(0, 100);
      await page.keyboard.up("Control");
      await until("the wheel's zoom", async () => (await zoom_text(page)) === "86%");
      assert.equal(await page.evaluate(() => visualViewport.scale), 1);
      // While the wheel moves, the layer scales the cards; once it rests, they are laid out at
      // the new zoom in the same boxes on screen.
      const layer = page.locator(".stage.canvas > .layer");
      const scaled = await box_of(a);
      // Around the pointer: the canvas point under it stays there (the pan is whole pixels).
      const by = Math.exp(-0.15);
      assert.ok(Math.abs(scaled.x - (300 + (unzoomed.x - 300) * by)) < 1, `${scaled.x}`);
      assert.ok(Math.abs(scaled.y - (200 + (unzoomed.y - 200) * by)) < 1, `${scaled.y}`);
      await until("the cards laid out at the wheel's zoom", async () =>
        layer.evaluate((el) => !el.style.transform.includes("scale")),
      );
      const laid_out = await box_of(a);
      for (const k of ["x", "y", "w", "h"]) {
        assert.ok(Math.abs(scaled[k] - laid_out[k]) < 0.01, `${k}: ${scaled[k]} ${laid_out[k]}`);
      }
      assert.ok(Math.abs(laid_out.w - 520 * Math.exp(-0.15)) < 0.01, `${laid_out.w}`);
      // Without Ctrl, the wheel over the empty surface pans.
      const before = await box_of(a);
      await page.mouse.move(stage.x + stage.width - 20, stage.y + stage.height - 120);
      await page.mouse.wheel(30, 40);
      await until(
        "the wheel's pan",
        async () => Math.abs((await box_of(a)).y - (before.y - 40)) < 0.01,
      );
      assert.ok(Math.abs((await box_of(a)).x - (before.x - 30)) < 0.01);
      assert.deepEqual(problems(), []);
    }));

  it("sticky notes come back after a reload once a tab is open; a failing write says so once", async () =>
    with_canvas(async ({ page }) => {
      await page.keyboard.press("Control+Shift+T");
      await cards(page).first().waitFor();
      await page.locator(".toolbar").getByRole("button", { name: "Note", exact: true }).click();
      const note = page.locator(".note");
      assert.equal(await note.locator(".tag").innerText(), "NOTE");
      await note.locator("textarea").fill("buy milk\nand bread");
      await drag(page, note.locator(".head"), 0, 60);

      // The reload ends every terminal: the welcome screen shows until a tab is open again.
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      assert.equal(await page.locator(".note").count(), 0);
      await page.keyboard.press("Control+Shift+T");
      await cards(page).first().waitFor();
      assert.equal(await note.locator("textarea").inputValue(), "buy milk\nand bread");
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("kivo.canvas.v1")));
      assert.equal(stored.notes.length, 1);

      // Writes refused from now on: one error toast for the whole run of failures.
      await page.evaluate(() => {
        Storage.prototype.setItem = () => {
          throw new DOMException("full", "QuotaExceededError");
        };
      });
      await note.locator("textarea").press("End");
      await note.locator("textarea").pressSequentially("!");
      const toast = page.locator(".toast.bad");
      await toast.waitFor();
      assert.equal(
        await toast.innerText(),
        "Couldn't save the canvas notes; what you type now may be lost.",
      );
      assert.match(await toast.getAttribute("class"), /over-toolbar/);
      const shown = await toast.elementHandle();
      await note.locator("textarea").pressSequentially("??");
      await page.getByRole("button", { name: "Zoom in" }).click();
      assert.equal(await shown.evaluate((el) => el.isConnected), true, "no second toast");

      // Closing the note removes it.
      await note.getByRole("button", { name: "Close tab" }).click();
      assert.equal(await page.locator(".note").count(), 0);
    }));

  it("a new sticky note takes the keys, from the toolbar or the palette: blanks typed go into it", async () =>
    with_canvas(async ({ page }) => {
      await page.keyboard.press("Control+Shift+T");
      await cards(page).first().waitFor();
      const notes = page.locator(".note textarea");
      const routes = {
        toolbar: () =>
          page.locator(".toolbar").getByRole("button", { name: "Note", exact: true }).click(),
        palette: async () => {
          await page.keyboard.press("Control+Shift+K");
          await page.getByRole("combobox").fill("new note");
          await page.keyboard.press("Enter");
        },
      };
      for (const [route, make] of Object.entries(routes)) {
        const before = await notes.count();
        await make();
        await until(`the note from the ${route}`, async () => (await notes.count()) === before + 1);
        await page.keyboard.type(`made from the ${route}`);
        assert.equal(await notes.count(), before + 1, `one note from the ${route}`);
        assert.equal(await notes.nth(before).inputValue(), `made from the ${route}`);
      }
    }));

  it("Ctrl held keeps frames from taking the pointer; once it is up they are clickable", async () => {
    const site = await preview_server(CLICK_PAGE);
    try {
      await with_canvas(
        async ({ page }) => {
          await page.keyboard.press("Control+Shift+T");
          await cards(page).first().waitFor();
          await page.locator(".toolbar").getByRole("button", { name: "Preview" }).click();
          const preview = page.locator(".preview");
          await preview.locator(".address").click();
          const field = preview.getByLabel("Preview address");
          await field.fill(site.url);
          await field.press("Enter");
          const frame = preview.locator("iframe");
          await frame.waitFor();
          assert.equal(
            await frame.getAttribute("title"),
            site.url.replace("http://", "").replace(/\/$/, ""),
          );
          const inner = page.frameLocator(".preview iframe").locator("#b");
          await inner.waitFor();

          await page.keyboard.down("Control");
          await until(
            "frames off",
            async () =>
              (await frame.evaluate((el) => getComputedStyle(el).pointerEvents)) === "none",
          );
          await inner.click({ force: true, modifiers: ["Control"] });
          await page.waitForTimeout(300);
          assert.equal(site.clicks.length, 0, "a click with Ctrl held stays out of the frame");
          await page.keyboard.up("Control");
          await until(
            "frames on",
            async () =>
              (await frame.evaluate((el) => getComputedStyle(el).pointerEvents)) !== "none",
          );
          await inner.click();
          await until("the click inside the frame", () => site.clicks.length === 1);
        },
        { tasks: [["Shop page", "shell"]] },
      );
    } finally {
      site.close();
    }
  });

  it("links two agents by their ports; refusals; a message flies a dot and is counted; the log, pause and removal", async () => {
    const site = await preview_server(CLICK_PAGE);
    try {
      await with_canvas(
        async ({ app, page, received }) => {
          for (const title of ["Alpha lead", "Beta helper"]) {
            await page.locator("li.task button.open", { hasText: title }).click();
            await until(`${title}'s card`, async () =>
              page.locator(".pane.card", { hasText: title }).count(),
            );
          }
          await until("both agents ready", () => received().split('"event": "ready"').length > 2);
          await page.keyboard.press("Control+Shift+T");
          await until("three cards", async () => (await cards(page).count()) === 3);
          const { handles } = (await call(app.kivo, "get_state")).body;
          const tasks = (await call(app.kivo, "get_state")).body.tasks;
          const id_of = (title) => tasks.find((t) => t.title === title).id;
          const [a, b] = [id_of("Alpha lead"), id_of("Beta helper")];
          const pane_of = (id) => page.locator(`.pane.card[data-task="${id}"]`);
          const port_of = async (id) =>
            page.locator(`.port[data-port="${await pane_of(id).getAttribute("data-tab")}"]`);
          const shell = page.locator(".pane.card:not([data-task])");
          assert.equal(await page.locator(".port").count(), 2, "a port on each agent's pane");

          /** Drags from a's port and lets go over the middle of `target` (or a point). */
          async function link_to(target) {
            const from = await (await port_of(a)).boundingBox();
            const to = target.x !== undefined ? target : await target.boundingBox();
            const [x, y] = [from.x + 7, from.y + 7];
            await page.mouse.move(x, y);
            await page.mouse.down();
            await page.mouse.move(to.x + (to.width ?? 0) / 2, to.y + (to.height ?? 0) / 2, {
              steps: 8,
            });
            assert.equal(await page.locator("svg.links line.dragged").count(), 1);
            await page.mouse.up();
            assert.equal(await page.locator("svg.links line.dragged").count(), 0);
          }
          const toast = async () => page.locator(".toast").innerText();

          await link_to(pane_of(b).locator(".body"));
          await until("the link", async () => (await toast()).startsWith("Linked:"));
          assert.equal(
            await toast(),
            `Linked: @${handles[a]} can send requests to @${handles[b]}.`,
          );
          const chip = page.locator(".chip");
          assert.equal(await chip.innerText(), `@${handles[b]} · linked`);
          assert.equal(await page.locator("svg.links path.curve").count(), 1);
          assert.match(await pane_of(a).locator(".card-head").innerText(), /lead/);
          assert.match(
            await pane_of(b).locator(".card-head").innerText(),
            new RegExp(`@${handles[b]}`),
          );

          await link_to(pane_of(b));
          await until("the refusal", async () => (await toast()) === "esses dois já estão ligados");
          await link_to(shell.locator(".body"));
          await until("not a task", async () =>
            (await toast()).startsWith("That's a plain terminal"),
          );
          const stage = await page.locator(".stage.canvas").boundingBox();
          await link_to({ x: stage.x + stage.width - 30, y: stage.y + stage.height - 120 });
          await until(
            "drop on an agent",
            async () => (await toast()) === "Drop the link on another agent's pane.",
          );
          assert.equal((await call(app.kivo, "get_state")).body.links.length, 1);

          // A message sent by the lead's agent flies a dot along the curve and is counted.
          const say = async (line) => {
            await pane_of(a).locator(".xterm").click();
            await page.keyboard.type(line);
            await page.keyboard.press("Enter");
          };
          const from = received().length;
          await say(`run kivo send ${handles[b]} 'hello from alpha'`);
          await page.locator("svg.links circle.flight").first().waitFor({ state: "attached" });
          await until("the count on the chip", async () =>
            /^@\S+ · 1 msg · ~\d+ tokens$/.test(await chip.innerText()),
          );
          await chip.click();
          const popup = page.getByRole("dialog", { name: "Link" });
          await popup.waitFor();
          await until("the log", async () =>
            (await popup.innerText()).includes("hello from alpha"),
          );
          assert.match(
            await popup.innerText(),
            new RegExp(`@${handles[a]} → @${handles[b]} · ~\\d+ tokens`),
          );
          await popup.getByRole("button", { name: "Close" }).click();
          assert.equal(await popup.count(), 0);
          // The chip toggles it; a press on the empty surface closes it.
          await chip.click();
          await popup.waitFor();
          await chip.click();
          assert.equal(await popup.count(), 0);
          await chip.click();
          await popup.waitFor();
          const surface = await page.locator(".stage.canvas").boundingBox();
          await page.mouse.click(surface.x + surface.width - 30, surface.y + surface.height - 120);
          assert.equal(await popup.count(), 0);
          await until("the agent's answer", () => received().slice(from).includes("Sent to @"));

          // Paused, the curves are grey and dashed and the bus refuses.
          await page.locator(".toolbar button", { hasText: "⏸ Pause links" }).click();
          await until(
            "paused",
            async () => (await page.locator("path.curve.paused").count()) === 1,
          );
          const resume = page.locator(".toolbar button", { hasText: "▶ Resume links" });
          await resume.waitFor();
          // Amber while paused, also under the pointer that just pressed it.
          assert.equal(await resume.evaluate((b) => b.matches(":hover")), true);
          assert.equal(
            await resume.evaluate((b) => getComputedStyle(b).color),
            "rgb(242, 182, 97)",
          );
          const before_pause = received().length;
          await say(`run kivo send ${handles[b]} again`);
          await until("the bus's refusal", () =>
            received().slice(before_pause).includes("The user paused agent links in Kivo."),
          );
          assert.equal((await call(app.kivo, "get_state")).body.links_paused, true);
          await page.locator(".toolbar button", { hasText: "▶ Resume links" }).click();
          await page.locator(".toolbar button", { hasText: "⏸ Pause links" }).waitFor();

          // A release over a preview's frame, or a cancelled pointer, ends the drag: no link.
          await page.locator(".toolbar").getByRole("button", { name: "Preview" }).click();
          const preview = page.locator(".preview");
          await preview.locator(".address").click();
          await preview.getByLabel("Preview address").fill(site.url);
          await preview.getByLabel("Preview address").press("Enter");
          await preview.locator("iframe").waitFor();
          // Everything in view: the new preview lies below the others.
          await page.keyboard.press("Control+0");
          await page.waitForTimeout(500);
          await link_to(preview.locator("iframe"));
          await until(
            "no agent there",
            async () => (await toast()) === "Drop the link on another agent's pane.",
          );
          const port = await (await port_of(a)).boundingBox();
          await page.mouse.move(port.x + 7, port.y + 7);
          await page.mouse.down();
          await page.mouse.move(port.x + 60, port.y + 90, { steps: 5 });
          await (await port_of(a)).dispatchEvent("pointercancel", { pointerId: 1, bubbles: true });
          assert.equal(await page.locator("svg.links line.dragged").count(), 0);
          const shown = await page.locator(".toast").elementHandle();
          const b_body = await pane_of(b).locator(".body").boundingBox();
          await page.mouse.move(b_body.x + 50, b_body.y + 50, { steps: 3 });
          await page.mouse.up();
          assert.equal(await shown.evaluate((el) => el.isConnected), true, "no new toast");
          assert.equal((await call(app.kivo, "get_state")).body.links.length, 1);

          // The popup removes the link.
          await chip.click();
          await popup.getByRole("button", { name: "Remove link" }).click();
          await until("no link", async () => (await page.locator(".chip").count()) === 0);
          assert.equal((await call(app.kivo, "get_state")).body.links.length, 0);
        },
        {
          tasks: [
            ["Alpha lead", "claude"],
            ["Beta helper", "claude"],
          ],
          // The stand-ins' reports name permissions, which would read as a question on their
          // screens: they clear them after each report, as a full-screen agent redraws.
          env: { STANDIN_CLEAR_SCREEN: "1" },
        },
      );
    } finally {
      site.close();
    }
  });

  it("a preview of a task's port waits for its server, offers the listening ports and probes only while the canvas shows", async () =>
    with_canvas(
      async ({ app, page, tasks, requests }) => {
        const [task] = tasks;
        await page.keyboard.press("Control+Shift+T");
        await cards(page).first().waitFor();
        await page.locator(".toolbar").getByRole("button", { name: "Preview" }).click();
        const preview = page.locator(".preview");
        await preview.getByText(`Nothing running at localhost:${task.port}`).waitFor();
        assert.match(await preview.innerText(), new RegExp(`This task's port is ${task.port}`));
        // The message scales with the canvas as a whole, its button and spinner too.
        const sizes = () =>
          preview.locator(".down").evaluate((down) =>
            [".down strong", ".btn", ".retry .spinner"].map((what) => {
              const el = down.parentElement.querySelector(what);
              return [parseFloat(getComputedStyle(el).fontSize), el.offsetHeight];
            }),
          );
        const at_100 = await sizes();
        for (let i = 0; i < 2; i++) await page.getByRole("button", { name: "Zoom out" }).click();
        const zoom = 1 / 1.2 / 1.2;
        for (const [i, [font, height]] of (await sizes()).entries()) {
          assert.ok(Math.abs(font - at_100[i][0] * zoom) < 0.2, `font ${i}: ${font} at ${zoom}`);
          assert.ok(Math.abs(height - at_100[i][1] * zoom) < 1.5, `height ${i}: ${height}`);
        }
        for (let i = 0; i < 2; i++) await page.getByRole("button", { name: "Zoom in" }).click();

        // The server starts: the page loads by itself within about 3 s.
        const server = createServer((_req, res) =>
          res.writeHead(200, { "Content-Type": "text/html" }).end("<h1>task server</h1>"),
        );
        await new Promise((r) => server.listen(task.port, "127.0.0.1", r));
        try {
          const started = Date.now();
          const frame = preview.locator("iframe");
          await frame.waitFor({ timeout: 6000 });
          assert.ok(Date.now() - started < 4500, `loaded after ${Date.now() - started} ms`);
          await page.frameLocator(".preview iframe").getByText("task server").waitFor();
          assert.equal(await frame.getAttribute("src"), `http://localhost:${task.port}/`);

          // The editor lists what listens now, the task's port marked, the page's own left out.
          await preview.locator(".address").click();
          const strip = preview.locator(".ports");
          await strip.locator(".chip").first().waitFor();
          const chips = await strip.locator(".chip").allInnerTexts();
          assert.ok(chips.includes(String(task.port)), chips.join());
          assert.ok(!chips.includes(String(app.kivo.port)), `${app.kivo.port} offered`);
          assert.equal(await strip.locator(".chip.own").innerText(), String(task.port));
          assert.equal(
            await preview.getByLabel("Preview address").inputValue(),
            `localhost:${task.port}`,
          );
          await page.keyboard.press("Escape");
          assert.equal(await strip.count(), 0);
        } finally {
          server.closeAllConnections();
          await new Promise((r) => server.close(r));
        }

        // Down again, it is probed every 3 s on the canvas, never while the canvas is hidden.
        await preview.getByRole("button", { name: "Reload" }).click();
        await preview.getByText(/Nothing running at/).waitFor();
        const probes = () => requests.filter((r) => r.url().endsWith("/ipc/port_open")).length;
        const on_canvas = probes();
        await page.waitForTimeout(3500);
        assert.ok(probes() > on_canvas, "probed again on the canvas");
        await page.getByRole("button", { name: /^Tabs/ }).click();
        const hidden = probes();
        await page.waitForTimeout(7000);
        assert.equal(probes(), hidden, "no probe off the canvas");
        await page.getByRole("button", { name: /^Canvas/ }).click();
        await until("a probe within 3 s of coming back", () => probes() > hidden, 3500);
      },
      { state: await task_state("Shop front page", await free_port()) },
    ));

  it("a preview never shows the page itself, and the page framed or opened by hand ends no terminal", async () =>
    with_canvas(
      async ({ app, page, context }) => {
        await page.keyboard.press("Control+Shift+T");
        await cards(page).first().waitFor();
        await until("the shell", () =>
          descendants(app.kivo.pid).some((p) => / (bash|sh)$/.test(p)),
        );
        const shells = () => descendants(app.kivo.pid).filter((p) => / (bash|sh)$/.test(p));
        const running = shells();

        await page.locator(".toolbar").getByRole("button", { name: "Preview" }).click();
        const preview = page.locator(".preview");
        const address = preview.locator(".address");
        const was = await address.innerText();
        for (const text of [
          String(app.kivo.port),
          `127.0.0.1:${app.kivo.port}`,
          `[::1]:${app.kivo.port}/x`,
        ]) {
          await address.click();
          const field = preview.getByLabel("Preview address");
          await field.fill(text);
          await field.press("Enter");
          assert.equal(await address.innerText(), was, `${text} is refused`);
        }
        assert.equal(await preview.locator("iframe").count(), 0);

        // Framed by hand, the page is refused by its own policy...
        const violations = [];
        page.on(
          "console",
          (m) => m.text().includes("frame-ancestors") && violations.push(m.text()),
        );
        await page.evaluate((src) => {
          const frame = document.createElement("iframe");
          frame.src = src;
          frame.id = "by-hand";
          document.body.append(frame);
        }, app.address());
        await until("the refusal", () => violations.length > 0);

        // ...and even served without that policy it mounts nothing inside a frame or a window
        // opened by the page: no token read, no socket, no terminal ended.
        await context.route(/\/\?(again|opened)/, async (route) => {
          const response = await route.fetch();
          const headers = { ...response.headers() };
          delete headers["content-security-policy"];
          await route.fulfill({ response, headers });
        });
        await page.evaluate((src) => {
          document.getElementById("by-hand").src = src;
        }, `${app.kivo.origin}/?again#t=${app.kivo.token}`);
        const framed = await until("the framed page", async () => {
          const frame = page.frame({ url: /\?again/ });
          return frame && (await frame.$("#app")) ? frame : null;
        });
        await page.waitForTimeout(1500);
        assert.equal(await framed.$eval("#app", (el) => el.childElementCount), 0);
        const [opened] = await Promise.all([
          context.waitForEvent("page"),
          page.evaluate(() => window.open(location.origin + "/?opened")),
        ]);
        await opened.waitForLoadState();
        await opened.waitForTimeout(1500);
        assert.equal(await opened.$eval("#app", (el) => el.childElementCount), 0);
        assert.deepEqual(shells(), running, "every terminal still runs");
        assert.equal(await page.locator(".pane.card").count(), 1);
      },
      { tasks: [["Shop page", "shell"]] },
    ));
});

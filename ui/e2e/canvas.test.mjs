// The canvas in Chromium against the real kivo: moving, snapping, resizing and maximizing panes,
// zooming by keys, buttons and Ctrl + wheel, sticky notes kept across a reload, agent links
// between stand-in agents with their traffic, log and pause, web previews, and the page itself
// never running inside a frame.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  call,
  descendants,
  launch_browser,
  missing_parts,
  open_page,
  start_app,
  use_test_git_identity,
} from "./harness.mjs";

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

describe("the canvas", { skip: missing ?? false }, () => {
  let browser;
  let folders;
  before(async () => {
    use_test_git_identity();
    browser = await launch_browser();
    folders = mkdtempSync(join(tmpdir(), "kivo-canvas-"));
  });
  after(async () => {
    await browser?.close();
    rmSync(folders, { recursive: true, force: true });
  });

  let repos = 0;
  function repository() {
    const dir = join(folders, `repo-${++repos}`);
    mkdirSync(dir, { recursive: true });
    const git = (...args) => execFileSync("git", args, { cwd: dir, stdio: "ignore" });
    git("init", "-q", "-b", "main");
    writeFileSync(join(dir, "README.md"), "hello\n");
    git("add", ".");
    git("commit", "-qm", "first");
    return dir;
  }

  /** kivo with one repository as a project, and the page open on it in canvas mode. */
  async function with_canvas(body, { locale = "en", viewport, tasks = [] } = {}) {
    const app = await start_app(undefined);
    try {
      const dir = repository();
      const added = await call(app.kivo, "add_project", { path: dir, distro: null, mode: null });
      assert.equal(added.status, 200, JSON.stringify(added.body));
      const made = [];
      for (const [title, agent] of tasks) made.push(await create(app, added.body, title, agent));
      const opened = await open_page(browser, app.address(), { locale, viewport });
      const { page } = opened;
      await page.evaluate(() => localStorage.setItem("kivo.mode", "canvas"));
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      await body({ app, project: added.body, tasks: made, ...opened });
      await opened.context.close();
    } finally {
      await app.close();
    }
  }

  async function create(app, project, title, agent = "claude") {
    const made = await call(app.kivo, "create_task", {
      input: { project_id: project.id, prompt: title, title, agent, branch: null },
    });
    assert.equal(made.status, 200, JSON.stringify(made.body));
    return made.body;
  }

  const cards = (page) => page.locator(".stage.canvas .pane.card");
  const box_of = (locator) =>
    locator.evaluate((el) => {
      const s = el.style;
      return {
        x: parseFloat(s.left),
        y: parseFloat(s.top),
        w: parseFloat(s.width),
        h: parseFloat(s.height),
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
      await page.mouse.move(stage.x + 300, stage.y + 200);
      await page.keyboard.down("Control");
      await page.mouse.wheel(0, 100);
      await page.keyboard.up("Control");
      await until("the wheel's zoom", async () => (await zoom_text(page)) === "86%");
      assert.equal(await page.evaluate(() => visualViewport.scale), 1);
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

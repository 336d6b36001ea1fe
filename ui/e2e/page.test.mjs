// The page in Chromium against the real kivo: it loads cleanly under the back end's security
// policy, fills itself from get_state, follows events, knows its page id, and says so when the
// back end is gone or refuses it.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { after, before, describe, it } from "node:test";
import { brotliDecompressSync } from "node:zlib";
import {
  DIST_DIR,
  call,
  launch_browser,
  missing_parts,
  open_page,
  seeded_state,
  start_app,
} from "./harness.mjs";

const missing = missing_parts();

// Polls `check` (sync or async) until it holds; fails naming `what` after `ms`.
async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

describe("the page against kivo --serve", { skip: missing ?? false }, () => {
  let browser;
  before(async () => {
    browser = await launch_browser();
  });
  after(async () => {
    await browser?.close();
  });

  /** Runs `body` with a started kivo (seeded with `state`) and ends both afterwards. */
  async function with_app(state, body) {
    const app = await start_app(state);
    try {
      await body(app);
    } finally {
      await app.close();
    }
  }

  /** The page opened and ready, with the lanes stored as the view of its next load. */
  async function open_for_lanes(app) {
    const opened = await open_page(browser, app.address());
    await opened.page.waitForSelector(".app[data-ready]");
    await opened.page.evaluate(() => localStorage.setItem("kivo.mode", "lanes"));
    return opened;
  }

  it("loads with no console error or policy violation, calls get_state and greets in Portuguese", async () =>
    with_app(undefined, async (app) => {
      const { page, requests, problems, context } = await open_page(browser, app.address());
      await page.waitForSelector(".app[data-ready]");
      await page.getByText("Vários agentes, cada um na sua raia.").waitFor();
      assert.ok(requests.some((r) => r.url().endsWith("/ipc/get_state") && r.method() === "POST"));
      assert.equal(await page.evaluate(() => location.hash), "", "the token left the address");
      assert.equal(await page.evaluate(() => document.documentElement.lang), "pt-BR");
      const fonts = await page.evaluate(async () => {
        await document.fonts.ready;
        return document.fonts.check('13px "Inter Variable"');
      });
      assert.ok(fonts, "Inter is loaded");
      // A page of Latin text fetches only the Latin subsets of its fonts.
      const font_files = requests.map((r) => r.url()).filter((u) => u.endsWith(".woff2"));
      assert.ok(font_files.length > 0);
      for (const url of font_files)
        assert.match(url, /\/(inter|jetbrains-mono)-latin-wght-normal-/);
      await page.waitForTimeout(200);
      assert.deepEqual(problems(), []);
      await context.close();
    }));

  it("draws titles beyond Latin in the interface font once the page has painted", async () => {
    const state = seeded_state();
    const titles = { "t-checkout": "Исправить оплату", "t-review": "Διόρθωση σελίδας ẞtraße" };
    state.tasks = state.tasks.map((task) => ({ ...task, title: titles[task.id] }));
    await with_app(state, async (app) => {
      const { page, requests, problems, context } = await open_page(browser, app.address());
      await page.waitForSelector(".app[data-ready]");
      const cdp = await context.newCDPSession(page);
      await cdp.send("DOM.enable");
      await cdp.send("CSS.enable");
      // The fonts the web view drew a row's title with: the page's own font files say so.
      const drawn_with = async (id) => {
        const { root } = await cdp.send("DOM.getDocument");
        const { nodeId } = await cdp.send("DOM.querySelector", {
          nodeId: root.nodeId,
          selector: `.side [data-task="${id}"] .task-name`,
        });
        const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
        return fonts.map((f) => (f.isCustomFont ? `${f.familyName} (page)` : f.familyName));
      };
      for (const id of Object.keys(titles)) {
        await until(async () => {
          const families = await drawn_with(id);
          return families.length > 0 && families.every((f) => f === "Inter (page)");
        }, `the title of ${id} in Inter`);
      }
      const font_files = requests.map((r) => r.url()).filter((u) => u.endsWith(".woff2"));
      for (const subset of ["cyrillic", "greek", "latin-ext"])
        assert.ok(
          font_files.some((u) => u.includes(`/inter-${subset}-wght-normal-`)),
          `the ${subset} face was fetched`,
        );
      assert.deepEqual(problems(), []);
      await context.close();
    });
  });

  it("greets in English for an English browser", async () =>
    with_app(undefined, async (app) => {
      const { page, context } = await open_page(browser, app.address(), { locale: "en-US" });
      await page.getByText("Many agents, each in its own lane.").waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
      await context.close();
    }));

  it("shows the snapshot's projects and moves a task when a task-column event arrives", async () =>
    with_app(seeded_state(), async (app) => {
      const { page, problems, context } = await open_page(browser, app.address());
      await page.locator(".side").getByText("shop-web").waitFor();
      await page
        .locator('.side [data-project="p-notes"]')
        .getByText("WSL", { exact: true })
        .waitFor();
      await page.getByRole("button", { name: "Raias" }).click();
      const card = (column) => page.locator(`[data-column="${column}"] [data-task="t-checkout"]`);
      await card("progress").waitFor();
      // Dropping the task's column moves it to the one before: the back end says so by event.
      const columns = seeded_state().projects[0].board.columns.filter((c) => c.id !== "progress");
      const answer = await call(app.kivo, "board_set_columns", { projectId: "p-shop", columns });
      assert.equal(answer.status, 200);
      await card("backlog").waitFor();
      assert.deepEqual(problems(), []);
      await context.close();
    }));

  it("an event that comes while the first snapshot is on its way is not lost to it", async () =>
    with_app(seeded_state(), async (app) => {
      const { page, problems, context } = await open_for_lanes(app);
      // Marks when the page's thread has been handed a task-column event by the socket's worker.
      await page.addInitScript(() => {
        const Native = window.Worker;
        window.Worker = class extends Native {
          constructor(...args) {
            super(...args);
            this.addEventListener("message", (e) => {
              if (JSON.stringify(e.data).includes("task-column")) window.__column_event = true;
            });
          }
        };
      });
      // The reloaded page's snapshot is taken, then held back until the event has come.
      let taken;
      const snapshot_taken = new Promise((done) => (taken = done));
      let release;
      const released = new Promise((done) => (release = done));
      await page.route("**/ipc/get_state", async (route) => {
        const response = await route.fetch();
        taken();
        await released;
        await route.fulfill({ response });
      });
      // The back end sends events to a page once its socket has said which page it is.
      let answered = false;
      page.on("websocket", (ws) =>
        ws.on("framereceived", (f) => {
          if (typeof f.payload === "string" && f.payload.startsWith('{"page"')) answered = true;
        }),
      );
      const reloaded = page.reload();
      await snapshot_taken;
      await until(() => answered, "the back end's answer to the page's hello");
      const moved = await call(app.kivo, "task_move", { taskId: "t-checkout", columnId: "review" });
      assert.equal(moved.status, 200, JSON.stringify(moved.body));
      await until(() => page.evaluate(() => window.__column_event === true), "the event");
      release();
      await reloaded;
      await page.locator('[data-column="review"] [data-task="t-checkout"]').waitFor();
      assert.equal(
        await page.locator('[data-column="progress"] [data-task="t-checkout"]').count(),
        0,
      );
      assert.deepEqual(problems(), []);
      await context.close();
    }));

  it("an event after the snapshot's answer and before the socket names its page is not lost", async () =>
    with_app(seeded_state(), async (app) => {
      const { page, problems, context } = await open_for_lanes(app);
      // The socket's worker is told to send the page's hello only once the test lets it.
      await page.addInitScript(() => {
        const Native = window.Worker;
        const held = [];
        let open = false;
        window.__send_hello = () => {
          open = true;
          for (const [worker, message] of held.splice(0))
            Native.prototype.postMessage.call(worker, message);
        };
        window.Worker = class extends Native {
          postMessage(message, ...rest) {
            if (!open && message?.kind === "send" && message.text.startsWith('{"page"')) {
              held.push([this, message]);
              return;
            }
            super.postMessage(message, ...rest);
          }
        };
      });
      let answered;
      const snapshot_answered = new Promise((done) => (answered = done));
      await page.route("**/ipc/get_state", async (route) => {
        const response = await route.fetch();
        await route.fulfill({ response });
        answered();
      });
      await page.reload();
      await snapshot_answered;
      await page.locator('[data-column="progress"] [data-task="t-checkout"]').waitFor();
      const moved = await call(app.kivo, "task_move", {
        taskId: "t-checkout",
        columnId: "review",
      });
      assert.equal(moved.status, 200, JSON.stringify(moved.body));
      await page.evaluate(() => window.__send_hello());
      await page
        .locator('[data-column="review"] [data-task="t-checkout"]')
        .waitFor({ timeout: 5000 });
      assert.equal(
        await page.locator('[data-column="progress"] [data-task="t-checkout"]').count(),
        0,
      );
      assert.deepEqual(problems(), []);
      await context.close();
    }));

  it("a page held while Kivo is open in another tab shows the board as it is when it starts", async () =>
    with_app(seeded_state(), async (app) => {
      const first = await open_for_lanes(app);
      await first.page.reload();
      await first.page.locator('[data-column="progress"] [data-task="t-checkout"]').waitFor();
      // A second tab, whose early snapshot is answered only once it is held.
      const second = await open_page(browser, "about:blank", { locale: "en" });
      await second.page.addInitScript(() => localStorage.setItem("kivo.mode", "lanes"));
      let release;
      const released = new Promise((done) => (release = done));
      await second.page.route("**/ipc/get_state", async (route) => {
        const response = await route.fetch();
        await released;
        await route.fulfill({ response });
      });
      await second.page.goto(app.address());
      await second.page.locator("[data-elsewhere]").waitFor();
      release();
      // Changes while it waits are not sent to it.
      const moved = await call(app.kivo, "task_move", { taskId: "t-checkout", columnId: "review" });
      assert.equal(moved.status, 200, JSON.stringify(moved.body));
      await second.page.getByRole("button", { name: "Use it here" }).click();
      await second.page
        .locator('[data-column="review"] [data-task="t-checkout"]')
        .waitFor({ timeout: 5000 });
      await second.context.close();
      await first.context.close();
    }));

  it("a page whose socket drops and comes back shows what changed while it was down", async () =>
    with_app(seeded_state(), async (app) => {
      const { page, context } = await open_for_lanes(app);
      await page.reload();
      const card = (column) => page.locator(`[data-column="${column}"] [data-task="t-checkout"]`);
      await card("progress").waitFor();
      // The socket lives in a worker: the next frame the page sends shows the worker which
      // socket is the page's, and the worker closes it.
      const socket_worker = () => page.workers().find((w) => w.url().includes("socket_worker"));
      await until(() => socket_worker() !== undefined, "the socket's worker");
      const worker = socket_worker();
      await worker.evaluate(() => {
        const send = WebSocket.prototype.send;
        WebSocket.prototype.send = function (data) {
          globalThis.page_socket = this;
          return send.call(this, data);
        };
      });
      // The page asks whether the back end is there before it reconnects; that answer waits
      // until the task moved, so the move happens while the page has no socket.
      let release;
      const released = new Promise((done) => (release = done));
      let probed = false;
      const probe = (url) => decodeURIComponent(url.pathname) === "/ipc/plugin:app|version";
      await page.route(probe, async (route) => {
        probed = true;
        const response = await route.fetch();
        await released;
        await route.fulfill({ response });
      });
      await page.evaluate(() => window.dispatchEvent(new Event("blur")));
      await until(() => worker.evaluate(() => globalThis.page_socket !== undefined), "a frame");
      await worker.evaluate(() => globalThis.page_socket.close());
      await until(() => probed, "the probe after the drop");
      const moved = await call(app.kivo, "task_move", { taskId: "t-checkout", columnId: "review" });
      assert.equal(moved.status, 200, JSON.stringify(moved.body));
      release();
      await card("review").waitFor({ timeout: 5000 });
      // Events after the reconnect reach the page as before.
      const back = await call(app.kivo, "task_move", {
        taskId: "t-checkout",
        columnId: "progress",
      });
      assert.equal(back.status, 200, JSON.stringify(back.body));
      await card("progress").waitFor({ timeout: 5000 });
      await context.close();
    }));

  it("names its page load on the socket and in calls; a reload is a new load", async () =>
    with_app(undefined, async (app) => {
      const { page, context } = await open_page(browser, app.address());
      // The first load has settled (its socket open) before the frames are watched.
      await page.waitForSelector(".app[data-ready]");
      await page.waitForTimeout(300);
      const first_frames = [];
      const page_headers = [];
      let board_questions = 0;
      page.on("websocket", (ws) => {
        ws.on("framesent", (f) => {
          if (typeof f.payload === "string") first_frames.push(JSON.parse(f.payload));
        });
      });
      page.on("request", (r) => {
        if (r.url().includes("/ipc/")) page_headers.push(r.headers()["x-kivo-page"]);
        if (r.url().endsWith("/ipc/get_state")) board_questions += 1;
      });
      const hellos = () => first_frames.filter((f) => "page" in f).map((f) => f.page);
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      await until(() => hellos().length > 0 && page_headers.length > 0, "the page's hello");
      const ids = hellos();
      assert.equal(ids.length, 1);
      assert.match(ids[0], /^[0-9a-f-]{32,36}$/);
      assert.ok(
        page_headers.length > 0 && page_headers.every((h) => h === ids[0]),
        JSON.stringify([ids, page_headers]),
      );
      // The board is asked for once: the question sent before the page's scripts ran is the one
      // the page reads.
      assert.equal(board_questions, 1);

      // A dropped socket comes back with the same id. Here a second socket that names the
      // page's id replaces the page's own, which kivo then closes.
      await page.evaluate(
        ({ token, id }) =>
          new Promise((done) => {
            const ws = new WebSocket(`ws://${location.host}/ws?t=${token}`);
            ws.onopen = () => ws.send(JSON.stringify({ page: id }));
            ws.onclose = () => done();
            setTimeout(() => done(), 3000);
          }),
        { token: app.kivo.token, id: ids[0] },
      );
      await until(
        async () => hellos().length >= 3 && (await page.locator("[data-connection]").count()) === 0,
        "the page's hello after its socket was replaced",
      );
      const again = hellos();
      assert.ok(again.length >= 3, `the page said hello again: ${JSON.stringify(again)}`);
      assert.ok(
        again.every((id) => id === ids[0]),
        "a reconnect keeps the page's id",
      );
      assert.equal(await page.locator("[data-connection]").count(), 0, "connected again");

      const before_reload = hellos().length;
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      await until(() => hellos().length > before_reload, "the reloaded page's hello");
      const all = hellos();
      assert.notEqual(all[all.length - 1], ids[0], "a reload makes a new id");
      await context.close();
    }));

  it("says so when its token is wrong", async () =>
    with_app(undefined, async (app) => {
      const wrong = app.address().replace(/#t=.*/, "#t=" + "0".repeat(64));
      const { page, context } = await open_page(browser, wrong);
      await page.locator('[data-connection="refused"]').waitFor();
      await page.getByText("A Kivo recusou esta página", { exact: false }).waitFor();
      await context.close();
    }));

  it("says the back end is gone when it stops, and that it refuses the page after a restart", async () =>
    with_app(seeded_state(), async (app) => {
      const { page, context } = await open_page(browser, app.address());
      await page.getByText("shop-web").waitFor();
      await app.stop_kivo();
      await page.locator('[data-connection="gone"]').waitFor({ timeout: 8000 });
      await app.restart_kivo();
      await page.locator('[data-connection="refused"]').waitFor({ timeout: 10000 });
      await context.close();
    }));

  it("fetches the lanes board only when the lanes view is first shown", async () =>
    with_app(seeded_state(), async (app) => {
      const { page, requests, context } = await open_page(browser, app.address());
      await page.getByText("shop-web").waitFor();
      const board_chunk = () =>
        requests.some((r) => /\/assets\/BoardView-[^/]+\.js$/.test(r.url()));
      assert.equal(board_chunk(), false);
      await page.getByRole("button", { name: "Raias" }).click();
      await page.locator('[data-column="review"]').waitFor();
      assert.equal(board_chunk(), true);
      await context.close();
    }));

  it("fetches the files of the view it opens on with its first scripts, and only those", async () =>
    with_app(seeded_state(), async (app) => {
      const { page, context } = await open_page(browser, app.address());
      await page.waitForSelector(".app[data-ready]");
      // The preloads ahead of the page's module: those its first script asked for.
      const early = () =>
        page.evaluate(() => {
          const entry = document.querySelector('script[type="module"]');
          return [...document.querySelectorAll('link[rel="modulepreload"], link[rel="preload"]')]
            .filter((l) => l.compareDocumentPosition(entry) & Node.DOCUMENT_POSITION_FOLLOWING)
            .map((l) => new URL(l.href).pathname)
            .filter((p) => !p.endsWith(".woff2"))
            .sort();
        });
      // The tabs: neither the lanes board nor the canvas.
      assert.deepEqual(await early(), []);
      const named = await page.evaluate(() => {
        const script = document.querySelector('script[src="/first_ask.js"]');
        return { lanes: script.dataset.lanes.split(" "), canvas: script.dataset.canvas.split(" ") };
      });
      for (const [mode, chunk] of [
        ["lanes", /^\/assets\/BoardView-[^/]+\.js$/],
        ["canvas", /^\/assets\/canvas_parts-[^/]+\.js$/],
      ]) {
        assert.ok(
          named[mode].some((f) => chunk.test(f)),
          `${mode}: ${named[mode]}`,
        );
        assert.ok(
          named[mode].some((f) => f.endsWith(".css")),
          `${mode}: ${named[mode]}`,
        );
        for (const file of named[mode]) assert.ok(statSync(join(DIST_DIR, file)).isFile(), file);
        await page.evaluate((m) => localStorage.setItem("kivo.mode", m), mode);
        await page.reload();
        await page.waitForSelector(".app[data-ready]");
        assert.deepEqual(await early(), [...named[mode]].sort(), mode);
      }
      await context.close();
    }));

  it("refuses a call without the token or from another origin", async () =>
    with_app(undefined, async (app) => {
      const url = `${app.kivo.origin}/ipc/get_state`;
      const plain = await fetch(url, { method: "POST", body: "{}" });
      assert.equal(plain.status, 403);
      const foreign = await fetch(url, {
        method: "POST",
        body: "{}",
        headers: { "X-Kivo-Token": app.kivo.token, Origin: "http://evil.example" },
      });
      assert.equal(foreign.status, 403);
    }));

  it("serves every built file from its embedded assets, byte for byte", async () =>
    with_app(undefined, async (app) => {
      const files = [];
      const walk = (dir) => {
        for (const name of readdirSync(dir)) {
          const path = join(dir, name);
          if (statSync(path).isDirectory()) walk(path);
          else files.push(path);
        }
      };
      walk(DIST_DIR);
      for (const file of files) {
        const path = "/" + relative(DIST_DIR, file);
        const built = readFileSync(file);
        const plain = await fetch(app.kivo.origin + path, {
          headers: { "Accept-Encoding": "identity" },
        });
        assert.equal(plain.status, 200, path);
        assert.ok(Buffer.from(await plain.arrayBuffer()).equals(built), `${path} as stored`);
        const br = await fetch(app.kivo.origin + path, { headers: { "Accept-Encoding": "br" } });
        const bytes = Buffer.from(await br.arrayBuffer());
        // fetch decodes a Brotli answer itself; either way the bytes are the built file.
        const decoded =
          br.headers.get("content-encoding") === "br" && !bytes.equals(built)
            ? brotliDecompressSync(bytes)
            : bytes;
        assert.ok(decoded.equals(built), `${path} with br`);
      }
    }));
});

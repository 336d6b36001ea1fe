// The application shell in Chromium against the real kivo: adding projects (also folders
// without git), the key map, view modes kept in local storage, the status bar, and terminals.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import {
  call,
  descendants,
  missing_parts,
  open_page,
  page_suite,
  seeded_state,
  start_app,
} from "./harness.mjs";

const missing = missing_parts();

describe("the application shell", { skip: missing ?? false }, () => {
  const suite = page_suite("shell");
  const { with_page } = suite;

  function folder(name, { git = false } = {}) {
    const dir = join(suite.folders, name);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "README.md"), "hello\n");
    if (git) {
      const run = (...args) => execFileSync("git", args, { cwd: dir, stdio: "ignore" });
      run("init", "-q", "-b", "main");
      run("-c", "user.name=t", "-c", "user.email=t@t", "add", ".");
      run("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "first");
    }
    return dir;
  }

  for (const [name, options, choice] of [
    ["a git repository is added at once", { git: true }, null],
    ["a plain folder, used without git", {}, "Use without git"],
    ["a plain folder, made a repository", {}, "Make it a git repository"],
  ]) {
    it(`add project: ${name}`, async () =>
      with_page(undefined, async ({ page }) => {
        const dir = folder(name.replace(/[^a-z]/g, "-"), options);
        await page.getByRole("button", { name: "Add project" }).first().click();
        const dialog = page.getByRole("dialog", { name: "Add project" });
        const add = dialog.getByRole("button", { name: "Add", exact: true });
        await dialog.getByLabel("Project folder").fill("   ");
        assert.equal(await add.isDisabled(), true, "blanks keep the button disabled");
        await dialog.getByLabel("Project folder").fill(dir);
        await add.click();
        if (choice) {
          await dialog.getByText("This folder doesn't use git").waitFor();
          assert.equal(await add.count(), 0, "the add button gives way to the choice");
          await dialog.getByRole("button", { name: choice }).click();
        }
        await dialog.waitFor({ state: "detached" });
        // The new project's first task is what comes next.
        const next = page.getByRole("dialog", { name: "New task" });
        await next.waitFor();
        await page.keyboard.press("Escape");
        await next.waitFor({ state: "detached" });
        const project = page.locator(".side .project");
        await project.waitFor();
        assert.match(
          await project.innerText(),
          new RegExp(name.includes("without") ? "no git|without git" : ".", "i"),
        );
      }));
  }

  it("welcome: the first screen names no other system than the one Kivo runs on, in both languages", async () => {
    const app = await start_app(undefined);
    try {
      for (const [locale, step, empty] of [
        ["pt-BR", "Uma pasta deste computador.", "Adicione uma pasta para começar."],
        ["en-US", "A folder on this computer.", "Add a folder to get started."],
      ]) {
        const { page, context } = await open_page(suite.browser, app.address(), { locale });
        await page.waitForSelector(".app[data-ready]");
        const welcome = page.locator(".welcome");
        await welcome.getByText(step, { exact: true }).waitFor({ timeout: 5000 });
        await page.locator(".side").getByText(empty, { exact: true }).waitFor({ timeout: 5000 });
        assert.doesNotMatch(await page.locator(".app").innerText(), /Windows|WSL/);
        await context.close();
      }
    } finally {
      await app.close();
    }
  });

  it("welcome: the shortcuts stay inside the screen at the smallest window, in two columns when there is room", async () => {
    const app = await start_app(undefined);
    try {
      for (const [viewport, columns] of [
        [{ width: 960, height: 600 }, 1],
        [{ width: 1440, height: 900 }, 2],
      ]) {
        const { page, context } = await open_page(suite.browser, app.address(), {
          locale: "pt-BR",
          viewport,
        });
        await page.waitForSelector(".app[data-ready]");
        const look = await page.locator(".welcome dl").evaluate((list) => {
          const room = list.closest(".welcome").getBoundingClientRect();
          const tops = new Set();
          let outside = 0;
          for (const item of list.children) {
            const box = item.getBoundingClientRect();
            tops.add(Math.round(box.top));
            if (box.left < room.left || item.scrollWidth > box.width + 0.5) outside += 1;
            if (box.left + item.scrollWidth > room.right + 0.5) outside += 1;
          }
          return { columns: list.children.length / tops.size, outside };
        });
        assert.deepEqual(look, { columns, outside: 0 }, `at ${viewport.width} px`);
        await context.close();
      }
    } finally {
      await app.close();
    }
  });

  it("add project: the folder field has the focus, so a path typed at once and Enter add it", async () =>
    with_page(undefined, async ({ page }) => {
      const dir = folder("typed-at-once", { git: true });
      await page.getByRole("button", { name: "Add project" }).first().click();
      const dialog = page.getByRole("dialog", { name: "Add project" });
      await dialog.waitFor();
      await page.waitForFunction(() => document.activeElement?.id === "add-path", null, {
        timeout: 5000,
      });
      await page.keyboard.type(dir);
      await page.keyboard.press("Enter");
      await dialog.waitFor({ state: "detached" });
      await page.getByRole("dialog", { name: "New task" }).waitFor();
    }));

  it("add project: a missing folder shows the back end's error and keeps the dialog", async () =>
    with_page(undefined, async ({ page }) => {
      await page.getByRole("button", { name: "Add project" }).first().click();
      const dialog = page.getByRole("dialog", { name: "Add project" });
      await dialog.getByLabel("Project folder").fill(join(suite.folders, "nowhere"));
      await dialog.getByRole("button", { name: "Add", exact: true }).click();
      const error = dialog.locator(".error[role=alert]");
      await error.waitFor();
      assert.notEqual((await error.innerText()).trim(), "");
      // The browser has no system picker: Browse leaves the field to be typed in.
      await dialog.getByRole("button", { name: "Browse…" }).click();
      await page.waitForFunction(() => document.activeElement?.id === "add-path");
      assert.equal(await dialog.locator(".error[role=alert]").count(), 1, "the error stays");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }));

  it("keys: Ctrl+Shift+T without a project asks for one; F5 does not reload; a dialog keeps its keys", async () =>
    with_page(undefined, async ({ page }) => {
      await page.evaluate(() => (window.__marker = 1));
      await page.locator("body").click();
      await page.keyboard.press("F5");
      await page.keyboard.press("Control+r");
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => window.__marker), 1, "no reload");
      await page.keyboard.press("Control+Shift+T");
      const dialog = page.getByRole("dialog", { name: "Add project" });
      await dialog.waitFor();
      await page.keyboard.press("Control+Shift+L"); // a dialog is open: the mode stays
      assert.equal(await page.evaluate(() => localStorage.getItem("kivo.mode")), null);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await page.keyboard.press("Control+Shift+L");
      await page.waitForFunction(() => localStorage.getItem("kivo.mode") === "lanes");
    }));

  it("local storage: the view mode survives a reload and garbage falls back to tabs", async () =>
    with_page(seeded_state(), async ({ page }) => {
      const pressed = () =>
        page
          .locator('[aria-pressed="true"]', { hasText: /Tabs|Lanes|Canvas/ })
          .first()
          .innerText();
      await page.evaluate(() => localStorage.setItem("kivo.mode", "canvas"));
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      assert.match(await pressed(), /Canvas/);
      await page.locator(".welcome").waitFor(); // no tab is open, in canvas mode too
      await page.evaluate(() => {
        localStorage.setItem("kivo.mode", "{garbage");
        localStorage.setItem("kivo.split", "NaN");
      });
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      assert.match(await pressed(), /Tabs/);
    }));

  it("status bar: memory reading and the agents link", async () =>
    with_page(seeded_state(), async ({ page }) => {
      const bar = page.locator("footer.status");
      await bar.getByText(/Kivo using \d+ MB/).waitFor();
      assert.match(await bar.innerText(), /0 agents running/);
    }));

  /** Waits until the WebSocket has carried text matching `pattern` after `from` characters. */
  async function wait_output(received, pattern, from = 0, ms = 15000) {
    const deadline = Date.now() + ms;
    for (;;) {
      const match = received().slice(from).match(pattern);
      if (match) return match;
      if (Date.now() > deadline)
        throw new Error(`no ${pattern} in the output: ${JSON.stringify(received().slice(-2000))}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  async function wait_no_descendants(app, ms = 2000) {
    const deadline = Date.now() + ms;
    let left = descendants(app.kivo.pid);
    while (left.length > 0 && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 50));
      left = descendants(app.kivo.pid);
    }
    return left;
  }

  async function add_git_project(page, app, name) {
    const dir = folder(name, { git: true });
    await page.getByRole("button", { name: "Add project" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Add project" });
    await dialog.getByLabel("Project folder").fill(dir);
    await dialog.getByRole("button", { name: "Add", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".side .project").waitFor();
    const state = await call(app.kivo, "get_state");
    return state.body.projects[0].id;
  }

  /** A board with one project in a plain folder and no task. */
  function plain_project(name) {
    const state = seeded_state();
    state.projects = [
      { ...state.projects[0], location: { kind: "local", path: folder(name) }, git: false },
    ];
    state.tasks = [];
    return state;
  }

  /** A shell in the project (Ctrl+Shift+T), shown, once its prompt has had time to print. */
  async function open_project_shell(page) {
    await page.keyboard.press("Control+Shift+T");
    const shell = page.locator(".stage > .layer > .pane[data-tab]:not(.hidden)");
    await shell.locator(".xterm").waitFor();
    await page.waitForTimeout(300); // the shell's prompt
    return shell;
  }

  async function type_into(page, pane, text) {
    await pane.locator(".xterm").click();
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
  }

  it("terminals: agent and shell echo, split, stty size after a resize, all ended on reload", async () =>
    with_page(undefined, async ({ app, page, received, asked_to_leave }) => {
      const project_id = await add_git_project(page, app, "terminals");
      const created = await call(app.kivo, "create_task", {
        input: { project_id, prompt: "Say hello", agent: "claude" },
      });
      assert.equal(created.status, 200, JSON.stringify(created.body));
      // The page learns of tasks made elsewhere from its next snapshot.
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      await page.locator(".side .task .open").first().click();
      const agent = page.locator(".stage > .layer > .pane[data-task]");
      await agent.locator(".xterm").waitFor();
      await wait_output(received, /STANDIN \{"event": "ready"/);
      const before_agent = received().length;
      await type_into(page, agent, "status");
      await wait_output(received, /"command": "status"/, before_agent);

      // A plain shell from the New menu, then split beside it.
      const new_button = page.getByRole("button", { name: "New", exact: true });
      await new_button.click();
      const menu = page.getByRole("menu", { name: "New" });
      assert.equal(await new_button.getAttribute("aria-expanded"), "true");
      await page.keyboard.press("Escape"); // closes the menu, opens nothing
      await menu.waitFor({ state: "detached" });
      await new_button.click();
      await page.locator(".stage").click({ position: { x: 5, y: 5 } }); // a press outside
      await menu.waitFor({ state: "detached" });
      assert.equal(await page.locator(".strip .tab").count(), 1);
      await new_button.click();
      await menu.getByRole("menuitem", { name: /New terminal/ }).click();
      await menu.waitFor({ state: "detached" });
      await page.waitForFunction(() => document.querySelectorAll(".strip .tab").length === 2);
      const shell_id = await page
        .locator('.strip .tab[aria-selected="true"]')
        .getAttribute("data-tab");
      const shell = page.locator(`.stage > .layer > .pane[data-tab="${shell_id}"]`);
      await shell.locator(".xterm").waitFor();
      assert.equal(await page.locator(".stage > .layer > .pane .xterm").count(), 2, "one emulator per tab");
      const before_shell = received().length;
      await type_into(page, shell, "echo KIVO$((6*7))OK");
      await wait_output(received, /KIVO42OK/, before_shell);
      await page.getByRole("button", { name: "Split side by side" }).click();
      await page.waitForFunction(
        () => document.querySelectorAll(".stage > .layer > .pane:not(.hidden)").length === 2,
      );

      const size = async () => {
        const from = received().length;
        await type_into(page, shell, "echo SZ$(stty size)END");
        const m = await wait_output(received, /SZ(\d+) (\d+)END/, from);
        return [Number(m[1]), Number(m[2])];
      };
      const [rows, cols] = await size();
      await page.setViewportSize({ width: 1000, height: 600 });
      let now = [rows, cols];
      for (let i = 0; i < 40 && now[0] === rows && now[1] === cols; i++) {
        await page.waitForTimeout(100);
        now = await size();
      }
      assert.ok(
        now[0] < rows && now[1] < cols,
        `smaller after the resize: ${rows}x${cols} -> ${now}`,
      );

      assert.notDeepEqual(descendants(app.kivo.pid), [], "the shells run");
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      assert.deepEqual(await wait_no_descendants(app), [], "every terminal ended on reload");
      assert.equal(asked_to_leave(), 1, "the reload asked first: an agent was running");
    }));

  it("a second tab waits while the first runs its terminals, until its user uses Kivo there", async () =>
    with_page(plain_project("tabs"), async ({ app, page, context, received }) => {
      const shell = await open_project_shell(page);
      await type_into(page, shell, "echo FIRST$((1+1))TAB");
      await wait_output(received, /FIRST2TAB/);

      const second = await context.newPage();
      await second.goto(app.address());
      const waiting = second.getByRole("alert").filter({ hasText: "Kivo is open in another tab" });
      await waiting.waitFor();
      // Nothing of the first tab ended: its shell still answers.
      const before = received().length;
      await type_into(page, shell, "echo STILL$((2+2))HERE");
      await wait_output(received, /STILL4HERE/, before);
      assert.notDeepEqual(descendants(app.kivo.pid), [], "the first tab's shell runs");

      await waiting.getByRole("button", { name: "Use it here" }).click();
      await second.waitForSelector(".app[data-ready]");
      assert.deepEqual(await wait_no_descendants(app), [], "the first tab's terminals ended");
      await second.close();
    }));

  it("terminals: a long output reaches the emulator whole and in order, drawn and acknowledged", async () =>
    with_page(plain_project("flood"), async ({ page, requests, binary, sent }) => {
      const shell = await open_project_shell(page);
      await type_into(page, shell, "seq 1 200000; echo SEQ-DONE");
      const rows = shell.locator(".xterm-rows");
      await page.waitForFunction(
        (el) => /\n200000\nSEQ-DONE\n/.test(el.innerText),
        await rows.elementHandle(),
        { timeout: 60_000 },
      );

      // Every frame of the shell's channel, each index once and in order, carries the lines.
      const channel = binary().at(-1).channel;
      const frames = binary().filter((f) => f.channel === channel);
      assert.deepEqual(
        frames.map((f) => f.index),
        frames.map((_, i) => i),
      );
      const text = Buffer.concat(frames.map((f) => f.bytes))
        .toString("latin1")
        .replaceAll("\r", "")
        .replace(/\x1b\[[?0-9;]*[a-zA-Z]/g, ""); // the shell's mode switches
      const lines = Array.from({ length: 200_000 }, (_, i) => i + 1).join("\n");
      // From the echo of the command line to the output's last line, nothing more or less.
      assert.ok(text.includes(`SEQ-DONE\n${lines}\nSEQ-DONE\n`), "every line once, in order");

      // The emulator drew what it was given: the screen ends with the last lines in order, and
      // acknowledgements in steps of at least 128 KiB cover all but a remainder below one step.
      const screen = (await rows.innerText()).split("\n");
      const done = screen.indexOf("SEQ-DONE");
      const tail = screen.slice(done - 10, done).map(Number);
      assert.deepEqual(
        tail,
        Array.from({ length: 10 }, (_, i) => 199_991 + i),
      );
      const total = () =>
        binary()
          .filter((f) => f.channel === channel)
          .reduce((n, f) => n + f.bytes.length, 0);
      // Acknowledgements go on the page's socket while it is open, else as requests.
      const shown = () => [
        ...sent()
          .map((text) => JSON.parse(text))
          .filter((m) => m.post === "pty_shown")
          .map((m) => JSON.parse(m.body).bytes),
        ...requests
          .filter((r) => r.url().endsWith("/ipc/pty_shown"))
          .map((r) => JSON.parse(r.postData()).bytes),
      ];
      const sum = (list) => list.reduce((a, b) => a + b, 0);
      for (let i = 0; i < 100 && total() - sum(shown()) >= 131_072; i++) {
        await page.waitForTimeout(50);
      }
      assert.ok(
        shown().every((b) => b >= 131_072),
        `steps: ${shown()}`,
      );
      const left = total() - sum(shown());
      assert.ok(left >= 0 && left < 131_072, `${left} of ${total()} bytes not acknowledged`);
    }));

  it("terminals: a dragged selection is drawn and copied, a click clears it, and output after it is drawn", async () =>
    with_page(plain_project("selecting"), async ({ page, context }) => {
      await context.grantPermissions(["clipboard-read", "clipboard-write"]);
      const shell = await open_project_shell(page);
      await type_into(page, shell, "clear; printf 'PICK-%s\\n' 1 2 3 4 5 6");
      const rows = shell.locator(".xterm-rows > div");
      const row_of = async (text) => {
        await page.waitForFunction(
          (t) =>
            [...document.querySelectorAll(".xterm-rows > div")].some(
              (r) => r.textContent.trim() === t,
            ),
          text,
        );
        const texts = await rows.allTextContents();
        return rows.nth(texts.findIndex((t) => t.trim() === text));
      };
      const drawn = shell.locator(".xterm-selection > div");
      // Rows 2 to 4 dragged from their first cell to past their last.
      const from = await (await row_of("PICK-2")).boundingBox();
      const to = await (await row_of("PICK-4")).boundingBox();
      await page.mouse.move(from.x + 1, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + 60, to.y + to.height / 2, { steps: 5 });
      await page.mouse.move(from.x + 120, to.y + to.height / 2, { steps: 5 });
      await page.mouse.up();
      await drawn.first().waitFor();
      await page.keyboard.press("Control+c");
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      assert.match(copied, /^PICK-2\s+PICK-3\s+PICK-4/);
      // Ctrl+C with a selection copies and clears it; a new drag and a click clear it the same.
      await drawn.first().waitFor({ state: "detached" });
      await page.mouse.move(from.x + 1, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + 120, to.y + to.height / 2, { steps: 5 });
      await page.mouse.up();
      await drawn.first().waitFor();
      await page.mouse.click(from.x + 200, from.y + from.height / 2);
      await drawn.first().waitFor({ state: "detached" });
      // Output that scrolls after a click (start and end on one cell) is drawn whole.
      await type_into(page, shell, "seq 1 3000; echo PICK-DONE");
      await page.waitForFunction(
        (el) => /\n3000\nPICK-DONE\n/.test(el.innerText),
        await shell.locator(".xterm-rows").elementHandle(),
        { timeout: 30_000 },
      );
      assert.equal(await drawn.count(), 0, "no selection drawn");
    }));

  it("terminals: a tab closed while its agent is starting leaves no process", async () =>
    with_page(undefined, async ({ app, page }) => {
      const project_id = await add_git_project(page, app, "closing");
      const created = await call(app.kivo, "create_task", {
        input: { project_id, prompt: "Start and go", agent: "claude", install_deps: false },
      });
      assert.equal(created.status, 200, JSON.stringify(created.body));
      // The page learns of tasks made elsewhere from its next snapshot.
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      await page.locator(".side .task .open").first().click();
      await page.locator(".stage > .layer > .pane[data-task]").waitFor({ state: "attached" });
      await page.getByRole("button", { name: "Close tab" }).first().click();
      await page.locator(".stage > .layer > .pane[data-task]").waitFor({ state: "detached" });
      // The start may still be under way when the tab goes: give it time to end what it began.
      await page.waitForTimeout(1500);
      assert.deepEqual(await wait_no_descendants(app, 3000), [], "nothing left running");
    }));

  it("terminals: an image pasted into a shell is stored and its path typed, quoted for a HOME with a blank", async () =>
    with_page(
      plain_project("pasting"),
      async ({ app, page, binary }) => {
        assert.match(app.kivo.data_dir, / /, "the HOME holds a blank");
        const shell = await open_project_shell(page);
        await shell.locator(".xterm").click();
        await page.keyboard.type("printf 'GOT[%s]\\n' ");
        // What the shell echoed and printed, without its mode switches and colours.
        const shown = () => {
          const frames = binary();
          const channel = frames.at(-1)?.channel;
          return Buffer.concat(frames.filter((f) => f.channel === channel).map((f) => f.bytes))
            .toString("utf8")
            .replace(/\x1b\[[?0-9;]*[a-zA-Z]/g, "");
        };
        const until = async (pattern) => {
          for (let i = 0; i < 300; i++) {
            const match = shown().match(pattern);
            if (match) return match;
            await page.waitForTimeout(50);
          }
          throw new Error(`no ${pattern} in the shell: ${JSON.stringify(shown().slice(-2000))}`);
        };
        // A paste event carrying a JPEG file, as the browser sends one for a copied image.
        const bytes = [0xff, 0xd8, 0xff, 0xe0, 0, 16, 74, 70, 73, 70, 0, 1];
        await shell.locator(".xterm textarea").evaluate((el, data) => {
          const transfer = new DataTransfer();
          transfer.items.add(new File([new Uint8Array(data)], "shot.jpg", { type: "image/jpeg" }));
          el.dispatchEvent(
            new ClipboardEvent("paste", {
              clipboardData: transfer,
              bubbles: true,
              cancelable: true,
            }),
          );
        }, bytes);
        // The path arrives as a paste (the shell echoes it), followed by one blank; Enter is the
        // user's.
        const echoed = await until(/GOT\[%s\]\\n' (\S.*\.jpg'?) $/m);
        const paste_dir = join(app.kivo.data_dir, ".kivo", "paste");
        const names = readdirSync(paste_dir);
        assert.equal(names.length, 1, `one image stored: ${names}`);
        assert.match(names[0], /^image-\d+\.jpg$/);
        const file = join(paste_dir, names[0]);
        assert.deepEqual([...readFileSync(file)], bytes, "the bytes as pasted");
        await page.keyboard.press("Enter");
        assert.equal(echoed[1], `'${file}'`, "the path quoted for the shell, then one blank");
        const got = await until(/^GOT\[(.*)\]\r?$/m);
        assert.equal(got[1], file, "the shell received the whole path as one word");
      },
      { prefix: "kivo page " },
    ));
});

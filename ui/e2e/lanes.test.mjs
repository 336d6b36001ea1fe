// The lanes board with its drawer and the delivery road in Chromium against the real kivo: the
// stand-in agent in the drawer's real terminal moves its card, merging updates the changes and
// starts the draft that waited for it, a pull request goes through a stand-in gh, the opener
// buttons translate their codes, and a missing agent is installed in the dialog's terminal.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  AGENTS_DIR,
  call,
  calls_of,
  launch_browser,
  missing_parts,
  open_page,
  standin,
  start_app,
  until,
  use_test_git_identity,
} from "./harness.mjs";

const missing = missing_parts();

describe("the lanes drawer and the delivery road", { skip: missing ?? false }, () => {
  let browser;
  let folders;
  before(async () => {
    use_test_git_identity();
    browser = await launch_browser();
    folders = mkdtempSync(join(tmpdir(), "kivo-lanes-"));
  });
  after(async () => {
    await browser?.close();
    rmSync(folders, { recursive: true, force: true });
  });

  const git = (dir, ...args) => execFileSync("git", args, { cwd: dir, stdio: "ignore" });

  /** A repository with one commit on main; with `origin`, cloned from a bare one it pushes to. */
  function repository(name, { origin = false } = {}) {
    const dir = join(folders, name);
    if (origin) {
      const bare = join(folders, `${name}.git`);
      execFileSync("git", ["init", "-q", "--bare", "-b", "main", bare]);
      execFileSync("git", ["clone", "-q", bare, dir], { stdio: "ignore" });
      git(dir, "checkout", "-q", "-b", "main");
    } else {
      mkdirSync(dir, { recursive: true });
      git(dir, "init", "-q", "-b", "main");
    }
    writeFileSync(join(dir, "README.md"), "hello\n");
    git(dir, "add", ".");
    git(dir, "commit", "-qm", "first");
    if (origin) git(dir, "push", "-q", "origin", "main");
    return dir;
  }

  function commit_in(worktree, file, text) {
    writeFileSync(join(worktree, file), text);
    git(worktree, "add", ".");
    git(worktree, "commit", "-qm", `add ${file}`);
  }

  /** A folder for stand-in programs put first on kivo's PATH. */
  function bin_folder(name) {
    const bin = join(folders, `${name}-bin`);
    mkdirSync(bin, { recursive: true });
    return bin;
  }

  /** kivo with one real repository added as a project, and the page open on it. */
  async function with_project(name, body, { env = {}, locale = "en", origin = false } = {}) {
    const app = await start_app(undefined, { env });
    try {
      const dir = repository(name, { origin });
      const added = await call(app.kivo, "add_project", { path: dir, distro: null, mode: null });
      assert.equal(added.status, 200, JSON.stringify(added.body));
      const opened = await open_page(browser, app.address(), { locale });
      await opened.page.waitForSelector(".app[data-ready]");
      await body({ app, dir, project: added.body, ...opened });
      await opened.context.close();
    } finally {
      await app.close();
    }
  }

  async function create(app, project, prompt, agent = "shell", extra = {}) {
    const made = await call(app.kivo, "create_task", {
      input: { project_id: project.id, prompt, agent, branch: null, ...extra },
    });
    assert.equal(made.status, 200, JSON.stringify(made.body));
    return made.body;
  }

  async function reload(page, mode) {
    if (mode) await page.evaluate((m) => localStorage.setItem("kivo.mode", m), mode);
    await page.reload();
    await page.waitForSelector(".app[data-ready]");
  }

  const lane_of = (page, title) =>
    page
      .locator(".card", { hasText: title })
      // a card being redrawn may be out of its lane for a moment: the caller asks again
      .evaluate((el) => el.closest(".lane")?.dataset.column ?? null);

  async function wait_lane(page, title, column) {
    await until(`${title} in ${column}`, async () => (await lane_of(page, title)) === column);
  }

  async function wait_output(received, pattern, from = 0) {
    return until(`${pattern} in the terminal output`, () => received().slice(from).match(pattern));
  }

  it("drawer: the agent's terminal runs in it; working, waiting and done move the card; its column picker, close, Ctrl+Shift+J and resize", async () =>
    with_project("drawer", async ({ app, project, page, received }) => {
      await create(app, project, "Add a cart page", "claude");
      await reload(page, "lanes");
      const card = page.locator(".card", { hasText: "Add a cart page" });
      await card.click();
      const drawer = page.getByRole("complementary", { name: "Add a cart page" });
      await drawer.waitFor();
      assert.match(await drawer.innerText(), /kivo\/add-cart-page/);
      assert.match(await drawer.innerText(), /Claude Code/);
      assert.equal(await card.getAttribute("aria-current"), "true");

      // The task's pane lies over the drawer between its head and its foot, inside its width.
      const pane = page.locator(".area.docked .pane[data-task]:not(.hidden)");
      await pane.locator(".xterm").waitFor();
      // Measured once the drawer has finished sliding in.
      await drawer.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
      const d = await drawer.boundingBox();
      const p = await pane.boundingBox();
      assert.ok(Math.abs(p.y - (d.y + 118)) <= 1, `pane top ${p.y} vs drawer ${d.y}`);
      assert.ok(Math.abs(p.y + p.height - (d.y + d.height - 58)) <= 1, "pane ends at the foot");
      assert.ok(p.x >= d.x && p.x + p.width <= d.x + d.width + 1, "pane within the drawer");
      await wait_output(received, /STANDIN \{"event": "ready"/);

      const say = async (line) => {
        await pane.locator(".xterm").click();
        await page.keyboard.type(line);
        await page.keyboard.press("Enter");
      };
      for (const [line, column, word] of [
        ["ask permission_prompt", "waiting", "waiting for you"],
        ["start", "progress", "working"],
        ["end done", "review", "done"],
      ]) {
        await say(line);
        await wait_lane(page, "Add a cart page", column);
        await drawer.getByText(word, { exact: true }).waitFor();
      }

      // The column picker moves the card by hand, which pins it.
      await drawer.getByRole("combobox", { name: "Column" }).selectOption({ label: "Done" });
      await wait_lane(page, "Add a cart page", "done");
      const stored = await until("the pinned move", async () =>
        (await call(app.kivo, "get_state")).body.tasks.find((t) => t.column === "done" && t.pinned),
      );
      assert.equal(stored.title, "Add a cart page");

      // Closing hides the drawer and its pane; Ctrl+Shift+J brings both back.
      await drawer.getByRole("button", { name: "Close panel" }).click();
      await drawer.waitFor({ state: "detached" });
      assert.equal(await page.locator(".area.docked").count(), 0);
      assert.equal(await pane.isVisible(), false);
      await page.locator(".board .head").click();
      await page.keyboard.press("Control+Shift+J");
      await drawer.waitFor();
      await pane.locator(".xterm").waitFor();
      await until("the end of the slide", () =>
        drawer.evaluate((el) => el.getAnimations().length === 0),
      );

      // The grip makes it wider; the release stores the width.
      const before_width = (await drawer.boundingBox()).width;
      const grip = await drawer.locator(".grip").boundingBox();
      await page.mouse.move(grip.x + 4, grip.y + 300);
      await page.mouse.down();
      await page.mouse.move(grip.x - 96, grip.y + 300, { steps: 5 });
      await page.mouse.up();
      const after_width = (await drawer.boundingBox()).width;
      assert.ok(
        Math.abs(after_width - before_width - 100) <= 2,
        `${before_width} → ${after_width}`,
      );
      assert.equal(
        await page.evaluate(() => localStorage.getItem("kivo.drawerW")),
        String(Math.round(after_width)),
      );

      await drawer.getByRole("button", { name: "Open in tabs" }).click();
      await page.locator(".strip .tab").first().waitFor();
    }));

  it("drawer: another project on the board's selector and the active tab closed with Ctrl+Shift+W end it; a stored width of 2000 fits the window", async () =>
    with_project("drawer-close", async ({ app, project, page }) => {
      await create(app, project, "Close me", "shell");
      const other = repository("drawer-other");
      const added = await call(app.kivo, "add_project", { path: other, distro: null, mode: null });
      assert.equal(added.status, 200, JSON.stringify(added.body));
      await page.evaluate(() => localStorage.setItem("kivo.drawerW", "2000"));
      await page.setViewportSize({ width: 1200, height: 800 });
      await reload(page, "lanes");
      await page.locator(".card", { hasText: "Close me" }).click();
      const drawer = page.getByRole("complementary", { name: "Close me" });
      await drawer.waitFor();
      assert.equal(Math.round((await drawer.boundingBox()).width), 820);
      await page.setViewportSize({ width: 600, height: 800 });
      await until("the narrow drawer", async () => {
        const box = await drawer.boundingBox();
        return box && Math.round(box.width) === 320;
      });
      await page.setViewportSize({ width: 1200, height: 800 });
      await page.locator(".area.docked .xterm").waitFor();

      const selector = page.getByRole("combobox", { name: "Project" });
      await selector.selectOption({ label: "drawer-other" });
      await drawer.waitFor({ state: "detached" });
      await selector.selectOption({ label: "drawer-close" });
      await page.locator(".card", { hasText: "Close me" }).waitFor();
      assert.equal(await drawer.count(), 0, "coming back does not open it again");
      await page.locator(".card", { hasText: "Close me" }).click();
      await drawer.waitFor();
      await page.locator(".area.docked .xterm").waitFor();
      await page.keyboard.press("Control+Shift+W");
      await drawer.waitFor({ state: "detached" });
      assert.equal(await page.locator(".stage > .layer > .pane").count(), 0, "the tab is gone");
    }));

  it("merge: the changes empty, another task shows it is behind, and the draft that waited starts", async () =>
    with_project("merge", async ({ app, dir, project, page, received }) => {
      const first = await create(app, project, "Ship the cart");
      const second = await create(app, project, "Keep working", "claude");
      commit_in(first.worktree, "cart.txt", "cart\n");
      commit_in(second.worktree, "work.txt", "work\n");
      await reload(page, "lanes");

      // A draft that waits for the first task, made in the dialog.
      await page.getByRole("button", { name: "+ New task" }).click();
      const dialog = page.getByRole("dialog", { name: "New task" });
      await dialog
        .getByRole("textbox", { name: /What the agent will do/ })
        .fill("Pay for the cart");
      await dialog.getByRole("radio", { name: /Terminal only/ }).click();
      await dialog.getByRole("combobox", { name: "When it starts" }).selectOption({
        label: 'After "Ship the cart"',
      });
      await dialog.getByRole("button", { name: /Wait for it/ }).click();
      await dialog.waitFor({ state: "detached" });
      const waiting = page.locator(".card", { hasText: "Pay for the cart" });
      await waiting.getByText("starts by itself").waitFor();
      await waiting.getByText("After: Ship the cart").first().waitFor();
      await page.locator(".card", { hasText: "Ship the cart" }).getByText("1 waiting").waitFor();

      // The merge from the task panel.
      await reload(page, "tabs");
      await page.locator(".side").getByText("Ship the cart").click();
      const panel = page.getByRole("complementary", { name: "Changes" });
      await panel.getByRole("button", { name: "cart.txt" }).waitFor();
      // One toast replaces the other: every text shown is kept to be read afterwards.
      await page.evaluate(() => {
        window.__toasts = [];
        new MutationObserver(() => {
          for (const t of document.querySelectorAll(".toast")) {
            if (!window.__toasts.includes(t.textContent)) window.__toasts.push(t.textContent);
          }
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await panel.getByRole("button", { name: "Merge into main" }).click();
      await panel.getByText("Nothing has changed in this task yet.").waitFor();
      const toasts = await until("both toasts", async () => {
        const shown = await page.evaluate(() => window.__toasts);
        return shown.length >= 2 ? shown : null;
      });
      assert.deepEqual(toasts.slice(0, 2), [
        "Branch merged into main.",
        '"Pay for the cart" started: the task it waited for is in main.',
      ]);
      assert.ok(existsSync(join(dir, "cart.txt")), "the project folder has the merged file");
      const started = await until("the started draft", async () =>
        (await call(app.kivo, "get_state")).body.tasks.find(
          (t) => t.title === "Pay for the cart" && t.draft === null,
        ),
      );
      assert.equal(started.after ?? null, null);
      assert.ok(existsSync(started.worktree), "the started draft has its own folder");
      assert.ok(existsSync(join(started.worktree, "cart.txt")), "it starts from the merged base");

      // On the board: the started draft in the working column, the other task behind main.
      await reload(page, "lanes");
      await wait_lane(page, "Pay for the cart", "progress");
      const other = page.locator(".card", { hasText: "Keep working" });
      await other.getByText("main +1").waitFor();
      assert.equal(
        await page.locator(".card", { hasText: "Ship the cart" }).getByText("1 waiting").count(),
        0,
      );

      // The drawer of the task behind: its box sits above the foot and the pane ends above it;
      // bringing the base in clears the box and the chip at once.
      await other.click();
      const drawer = page.getByRole("complementary", { name: "Keep working" });
      const box = drawer.getByRole("status").filter({ hasText: "1 new commit on main" });
      await box.waitFor();
      const pane = page.locator(".area.docked .pane[data-task]:not(.hidden)");
      await pane.locator(".xterm").waitFor();
      await until("the end of the slide", () =>
        drawer.evaluate((el) => el.getAnimations().length === 0),
      );
      const d = await drawer.boundingBox();
      const p = await pane.boundingBox();
      assert.ok(Math.abs(p.y + p.height - (d.y + d.height - 58 - 40)) <= 1, "pane ends at the box");
      // Asking the agent: the menu opens above the box, over the pane, and the back end takes it.
      await wait_output(received, /STANDIN \{"event": "ready"/);
      const asked = page.waitForRequest((r) => r.url().endsWith("/ipc/task_ask_sync"));
      await box.getByRole("button", { name: "Other ways to bring it in" }).click();
      await page.getByRole("menuitem", { name: "Ask the agent" }).click();
      assert.deepEqual(JSON.parse((await asked).postData()), { taskId: second.id });
      await page.locator(".toast", { hasText: "Sent to the agent." }).waitFor();
      await box.getByRole("button", { name: "Bring in main" }).click();
      await page.locator(".toast", { hasText: "This task now has main." }).waitFor();
      await box.waitFor({ state: "detached" });
      assert.equal(await other.getByText("main +1").count(), 0);
      assert.ok(existsSync(join(second.worktree, "cart.txt")), "the base is in the task's folder");
    }));

  it("pull request: opened through the stand-in gh with its exact arguments, then its chip shows on the card", async () => {
    const bin = bin_folder("pr");
    standin(
      bin,
      "gh",
      `case "$1 $2" in
  "auth status") exit 0 ;;
  "pr create")
    [ "$*" = "pr create --fill --base main --head kivo/open-pull-request" ] || { echo "bad arguments: $*" >&2; exit 2; }
    echo "Creating pull request"; echo "https://github.com/acme/shop/pull/7" ;;
  "pr list") echo '[{"number":7,"state":"OPEN","isDraft":false,"url":"https://github.com/acme/shop/pull/7"}]' ;;
  *) echo "unexpected: $*" >&2; exit 1 ;;
esac`,
    );
    await with_project(
      "pr",
      async ({ app, project, page }) => {
        const task = await create(app, project, "Open a pull request");
        commit_in(task.worktree, "pr.txt", "pr\n");
        await reload(page, "tabs");
        await page.locator(".side").getByText("Open a pull request").click();
        const panel = page.getByRole("complementary", { name: "Changes" });
        await panel.getByRole("button", { name: "pr.txt" }).waitFor();
        const more = panel.getByRole("button", { name: "Other ways to deliver" });
        await more.click();
        const entry = page.getByRole("menuitem", { name: "Open PR" });
        await page.waitForFunction(
          () => document.activeElement?.getAttribute("role") === "menuitem",
        );
        await page.keyboard.press("Escape");
        await entry.waitFor({ state: "detached" });
        await more.click();
        await page.locator(".side").click({ position: { x: 5, y: 5 } });
        await entry.waitFor({ state: "detached" });
        await more.click();
        await entry.click();
        await page.locator(".toast", { hasText: "https://github.com/acme/shop/pull/7" }).waitFor();
        assert.deepEqual(
          calls_of(bin, "gh").filter((a) => a.startsWith("pr create")),
          ["pr create --fill --base main --head kivo/open-pull-request"],
        );
        await reload(page, "lanes");
        await page
          .locator(".card", { hasText: "Open a pull request" })
          .getByText("#7 open")
          .waitFor();
      },
      { env: { PATH: `${bin}:${process.env.PATH}` }, origin: true },
    );
  });

  for (const [locale, gone, editor] of [
    [
      "en",
      "This task's folder no longer exists.",
      "VS Code was not found. Install it and try again.",
    ],
    [
      "pt-BR",
      "A pasta desta tarefa não existe mais.",
      "O VS Code não foi encontrado. Instale-o e tente de novo.",
    ],
  ]) {
    it(`open buttons (${locale}): the folder opens through xdg-open; FOLDER_GONE and VSCODE_MISSING show translated`, async () => {
      const bin = bin_folder(`open-${locale}`);
      standin(bin, "xdg-open", "exit 0");
      standin(bin, "flatpak", "exit 1");
      await with_project(
        `open-${locale}`,
        async ({ app, project, page }) => {
          const task = await create(app, project, "Open me");
          await reload(page, "tabs");
          await page.locator(".side").getByText("Open me").click();
          const panel = page.getByRole("complementary", { name: /Changes|Mudanças/ });
          const folder = panel.getByRole("button", { name: /Open folder|Abrir pasta/ });
          const code = panel.getByRole("button", { name: /Open in VS Code|Abrir no VS Code/ });
          await folder.click();
          await until("the opener", () => calls_of(bin, "xdg-open").length > 0);
          assert.deepEqual(calls_of(bin, "xdg-open"), [task.worktree]);
          await code.click();
          await page.locator(".toast.bad", { hasText: editor }).waitFor();
          rmSync(task.worktree, { recursive: true, force: true });
          await folder.click();
          await page.locator(".toast.bad", { hasText: gone }).waitFor();
          assert.equal(calls_of(bin, "xdg-open").length, 1, "nothing started for a gone folder");
        },
        { env: { PATH: `${bin}:${process.env.PATH}` }, locale },
      );
    });
  }

  it("new task: a missing agent is installed in the dialog's own terminal, then the task is created", async () => {
    // The login shell's PATH has only claude; the stand-in curl hands over an installer script
    // that puts the stand-in codex in place.
    const bin = bin_folder("install");
    symlinkSync(join(AGENTS_DIR, "claude"), join(bin, "claude"));
    const script = join(bin, "codex-install.sh");
    writeFileSync(
      script,
      // it waits for the test's go before it puts codex in place
      `i=0; while [ ! -f "${join(bin, "go")}" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n` +
        `ln -s "${join(AGENTS_DIR, "codex")}" "${join(bin, "codex")}"\necho CODEX INSTALLED\n`,
    );
    standin(
      bin,
      "curl",
      `out=; prev=; https=no
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  [ "$prev" = "--proto" ] && [ "$a" = "=https" ] && https=yes
  prev=$a
done
[ "$https" = yes ] || { echo "curl: https only, please" >&2; exit 2; }
case "$prev" in https://*) ;; *) echo "curl: not an https address: $prev" >&2; exit 2 ;; esac
cp "${script}" "$out"`,
    );
    await with_project("install", async ({ app, page }) => {
      writeFileSync(join(app.kivo.data_dir, ".bash_profile"), `export PATH="${bin}:$PATH"\n`);
      await page.keyboard.press("Control+Shift+N");
      const dialog = page.getByRole("dialog", { name: "New task" });
      await dialog.getByRole("textbox", { name: /What the agent will do/ }).fill("Install first");
      await dialog.locator('[data-agent="claude"]').getByText("default").waitFor();
      const codex = dialog.locator('[data-agent="codex"]');
      await codex.getByText("not installed").waitFor();
      await codex.click();
      const status = dialog.getByRole("status");
      await status.getByText("Not installed on this computer yet.").waitFor();
      await status.locator("code", { hasText: "curl -fsSL --proto '=https'" }).waitFor();
      const install = dialog.getByRole("button", { name: /Install Codex/ });
      await install.click();
      await status.locator(".xterm").waitFor();
      // While it runs the dialog stays, the other agents wait and nothing starts a second run.
      await status.getByText("Installing Codex…").waitFor();
      await page.keyboard.press("Escape");
      await dialog.getByRole("button", { name: "Close", exact: true }).click();
      await page.mouse.click(5, 5);
      assert.equal(await dialog.isVisible(), true);
      assert.equal(await dialog.getByRole("button", { name: "Cancel" }).isDisabled(), true);
      assert.equal(await dialog.locator('[data-agent="claude"]').isDisabled(), true);
      assert.equal(
        await dialog.getByRole("button", { name: /Installing Codex/ }).isDisabled(),
        true,
      );
      writeFileSync(join(bin, "go"), "");
      await status.getByText("Codex is installed. You can start.").waitFor();
      await codex.getByText("installed", { exact: true }).waitFor();
      assert.equal(
        calls_of(bin, "curl").length,
        1,
        "the installer line ran once in the dialog's terminal",
      );
      await dialog.getByRole("button", { name: /Create and start/ }).click();
      await dialog.waitFor({ state: "detached" });
      const task = await until("the task", async () =>
        (await call(app.kivo, "get_state")).body.tasks.find((t) => t.title === "Install first"),
      );
      assert.equal(task.agent, "codex");
    });
  });

  it("new task: an installer that fails leaves the agent missing and offers to try again", async () => {
    const bin = bin_folder("install-fails");
    symlinkSync(join(AGENTS_DIR, "claude"), join(bin, "claude"));
    standin(bin, "curl", 'echo "curl: (6) Could not resolve host" >&2; exit 6');
    await with_project("install-fails", async ({ app, page }) => {
      writeFileSync(join(app.kivo.data_dir, ".bash_profile"), `export PATH="${bin}:$PATH"\n`);
      await page.keyboard.press("Control+Shift+N");
      const dialog = page.getByRole("dialog", { name: "New task" });
      const codex = dialog.locator('[data-agent="codex"]');
      await codex.getByText("not installed").waitFor();
      await codex.click();
      await dialog.getByRole("button", { name: /Install Codex/ }).click();
      const status = dialog.getByRole("status");
      await status.getByText("Kivo still can't find Codex.", { exact: false }).waitFor();
      await dialog.getByRole("button", { name: /Try again/ }).waitFor();
      assert.equal((await call(app.kivo, "get_state")).body.tasks.length, 0, "no task was made");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    });
  });

  it("drawer: the column editor opened from the palette keeps the keys while frames come late; closed by Escape or Cancel, it gives them back to the terminal", async () =>
    with_project("columns-keys", async ({ app, project, page }) => {
      await create(app, project, "Add a cart page", "claude");
      await reload(page, "lanes");
      await page.locator(".card", { hasText: "Add a cart page" }).click();
      const terminal_focused = () =>
        page.waitForFunction(
          () =>
            document.activeElement?.matches(
              ".area.docked .pane[data-task]:not(.hidden) .xterm-helper-textarea",
            ),
          null,
          { timeout: 5000 },
        );
      await terminal_focused();
      const editor = page.getByRole("dialog", { name: /Board columns/ });
      // Frames come late, as on a busy machine: the pane asked to take the keys back when the
      // palette closed, and its frame comes only once the editor has opened.
      await page.evaluate(() => {
        const frame = window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = (run) => setTimeout(() => frame(run), 300);
      });
      for (const close of ["Escape", "Cancel"]) {
        await page.keyboard.press("Control+Shift+K");
        await page.getByPlaceholder("Search tasks, projects or commands").fill("edit columns");
        await page.keyboard.press("Enter");
        await editor.getByRole("textbox", { name: "Name" }).first().waitFor();
        await page.waitForTimeout(800);
        const keys_at = await page.evaluate(
          () => document.activeElement?.closest("[role=dialog]")?.getAttribute("aria-label") ?? "",
        );
        assert.match(keys_at, /Board columns/, `the editor keeps the keys (${close})`);
        if (close === "Escape") await page.keyboard.press("Escape");
        else await editor.getByRole("button", { name: "Cancel" }).click();
        await editor.waitFor({ state: "detached" });
        await terminal_focused();
      }
    }));
});

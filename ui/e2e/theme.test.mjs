// The theme as the user sees it in Chromium against the real kivo: the dialogs' and pickers'
// text areas, inputs and selects drawn as the theme's fields with plain labels, the board's
// chips in the dark theme's tints, and a destructive confirmation drawn as danger.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launch_browser, missing_parts, open_page, seeded_state, start_app } from "./harness.mjs";

const missing = missing_parts();

// The theme's colours as the browser reports them.
const BG = "rgb(14, 16, 19)";
const LINE_2 = "rgb(46, 52, 61)";
const MINT_BG = "rgb(30, 42, 36)";
const AMBER_BG = "rgb(43, 36, 22)";

/** The board of the harness with a draft that waits for the first task to be merged. */
function board_with_chips() {
  const state = seeded_state();
  const [first, second] = state.tasks;
  const now = Math.floor(Date.now() / 1000);
  second.pr = {
    number: 9,
    state: "merged",
    url: "https://github.com/acme/shop/pull/9",
    checked_at: now,
  };
  state.tasks.push({
    ...first,
    id: "t-next",
    title: "Coupons after checkout",
    prompt: "Coupons after checkout",
    branch: "",
    worktree: "",
    started: false,
    column: "backlog",
    draft: { branch: null, existing_branch: false, install_deps: false },
    after: { task: first.id, base: "main" },
  });
  return state;
}

/** The seeded board with its first project on a real repository that has a second branch. */
function board_on_repository(dir) {
  const git = (...args) =>
    execFileSync("git", ["-c", "user.name=t", "-c", "user.email=t@t", ...args], {
      cwd: dir,
      stdio: "ignore",
    });
  writeFileSync(join(dir, "README.md"), "shop\n");
  git("init", "-q", "-b", "main");
  git("add", ".");
  git("commit", "-qm", "first");
  git("branch", "feature/coupons");
  const state = seeded_state();
  state.projects[0].location = { kind: "local", path: dir };
  return state;
}

describe("the theme", { skip: missing ?? false }, () => {
  let browser;
  let scratch;
  before(async () => {
    browser = await launch_browser();
    scratch = mkdtempSync(join(tmpdir(), "kivo-theme-"));
  });
  after(async () => {
    await browser?.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  async function with_page(state, body, { mode = "tabs" } = {}) {
    const app = await start_app(state);
    try {
      const opened = await open_page(browser, app.address(), { locale: "en" });
      if (mode !== "tabs") {
        await opened.page.evaluate((m) => localStorage.setItem("kivo.mode", m), mode);
        await opened.page.reload();
      }
      await opened.page.waitForSelector(".app[data-ready]");
      await body({ app, ...opened });
      // The seeded tasks' folders do not exist, so their terminals fail; nothing may throw.
      assert.deepEqual(
        opened.problems().filter((p) => p.startsWith("page error")),
        [],
      );
      await opened.context.close();
    } finally {
      await app.close();
    }
  }

  /**
   * The look of every text area, text input and select inside `scope`, and of every element
   * with the theme's label class there, as one readable line each.
   */
  async function looks(scope) {
    // A focused field wears the focus ring instead: the focus leaves, its border settles.
    await scope.evaluate(() => document.activeElement?.blur());
    await scope.page().waitForTimeout(250);
    return scope.evaluate((root) => {
      const controls = root.querySelectorAll(
        'textarea, select, input:not([type="checkbox"]):not([type="radio"]):not([type="range"])',
      );
      const out = [];
      for (const c of controls) {
        const s = getComputedStyle(c);
        const name = c.getAttribute("aria-label") ?? c.getAttribute("name") ?? c.id;
        out.push(
          `${c.tagName.toLowerCase()} ${name}: ${s.backgroundColor} ${s.borderTopWidth} ${s.borderTopColor} ${s.borderTopLeftRadius} ${c.tagName === "SELECT" ? s.appearance : "-"}`,
        );
        // The box around a control is never drawn as a field itself.
        for (let up = c.parentElement; up && up !== root; up = up.parentElement) {
          if (getComputedStyle(up).borderTopWidth !== "0px")
            out.push(`${name}: a bordered box around it (${up.className})`);
        }
      }
      for (const l of root.querySelectorAll(".label")) {
        const s = getComputedStyle(l);
        if (s.borderTopWidth !== "0px" || s.backgroundColor !== "rgba(0, 0, 0, 0)")
          out.push(`label "${l.textContent.trim()}" drawn as a field`);
      }
      return out;
    });
  }

  function assert_themed(lines, what) {
    assert.ok(lines.length > 0, `${what}: no controls found`);
    for (const line of lines) {
      assert.match(
        line,
        new RegExp(
          `: ${BG.replace(/[()]/g, "\\$&")} 1px ${LINE_2.replace(/[()]/g, "\\$&")} 8px (none|-)$`,
        ),
        `${what}: ${line}`,
      );
    }
  }

  it("fields: add project, new task and the column editor draw their controls as the theme's fields", async () => {
    await with_page(undefined, async ({ page }) => {
      await page.getByRole("button", { name: "Add project" }).first().click();
      assert_themed(await looks(page.getByRole("dialog", { name: "Add project" })), "add project");
    });
    await with_page(board_on_repository(scratch), async ({ page }) => {
      await page.keyboard.press("Control+Shift+N");
      const dialog = page.getByRole("dialog", { name: "New task" });
      await dialog.locator("textarea").waitFor();
      // The prompt, the new branch's name and when the task starts.
      assert.equal(await dialog.locator("textarea, input.mono, select").count(), 3);
      assert_themed(await looks(dialog), "new task");
      // The existing-branch list is a select of its own.
      await dialog.getByRole("button", { name: "Use existing" }).click();
      await dialog
        .getByLabel("Use existing", { exact: true })
        .locator("option")
        .first()
        .waitFor({ state: "attached" });
      assert_themed(await looks(dialog), "new task, existing branch");
    });
    await with_page(
      seeded_state(),
      async ({ page }) => {
        await page.getByRole("button", { name: "Edit columns" }).click();
        assert_themed(await looks(page.getByRole("dialog")), "column editor");
      },
      { mode: "lanes" },
    );
  });

  it("pickers: the board's project picker and the drawer's column picker are themed selects", async () =>
    with_page(
      board_with_chips(),
      async ({ page }) => {
        const board = page.locator(".board .head");
        assert_themed(await looks(board), "board picker");
        await page.locator(".card", { hasText: "Order page copy" }).click();
        const drawer = page.getByRole("complementary").filter({ has: page.getByLabel("Column") });
        await drawer.getByLabel("Column").waitFor();
        assert_themed(await looks(drawer.locator("header")), "drawer picker");
      },
      { mode: "lanes" },
    ));

  it("chips: the merged and waiting chips of the board are the dark theme's tints", async () =>
    with_page(
      board_with_chips(),
      async ({ page }) => {
        const colour = (locator) =>
          locator.evaluate((e) => {
            const s = getComputedStyle(e);
            return `${s.backgroundColor} ${s.color}`;
          });
        const merged = page.locator(".chip.pr.merged");
        assert.equal(await colour(merged), `${MINT_BG} rgb(125, 211, 168)`);
        for (const chip of await page.locator(".chip.amber").all())
          assert.equal(await colour(chip), `${AMBER_BG} rgb(242, 182, 97)`);
        assert.equal(await page.locator(".chip.amber").count(), 2, "the draft's and its task's");
      },
      { mode: "lanes" },
    ));

  it("labels: a tab's and a sidebar row's name sit in the middle of their row", async () =>
    with_page(seeded_state(), async ({ page }) => {
      await page.locator(".side .task button").first().click();
      await page.locator(".strip .tab").first().waitFor();
      const offsets = await page.evaluate(() => {
        const middle = (e) => {
          const r = e.getBoundingClientRect();
          return r.top + r.height / 2;
        };
        // The element that holds the task's title, whatever it is called.
        const title_in = (root) =>
          [...root.querySelectorAll("span")].find((e) => e.textContent === "Checkout with Pix");
        const tab = document.querySelector(".strip .tab");
        const name = title_in(document.querySelector(".side .task"));
        return [
          Math.abs(middle(title_in(tab)) - middle(tab)),
          Math.abs(middle(name) - middle(name.parentElement)),
        ];
      });
      for (const offset of offsets) assert.ok(offset <= 1, `off the middle by ${offset} px`);
    }));

  it("confirm: deleting a task asks with a danger button, not the primary one", async () =>
    with_page(seeded_state(), async ({ page }) => {
      await page.locator(".side .task .open").first().click({ button: "right" });
      await page.getByRole("menuitem", { name: "Delete task" }).click();
      const ok = page.getByRole("dialog").getByRole("button", { name: "Delete", exact: true });
      const look = await ok.evaluate((b) => {
        const s = getComputedStyle(b);
        return { classes: [...b.classList], image: s.backgroundImage, colour: s.color };
      });
      assert.ok(look.classes.includes("danger"), look.classes.join(" "));
      assert.ok(!look.classes.includes("primary"));
      assert.match(look.image, /rgb\(246, 165, 158\)/);
      await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
    }));
});

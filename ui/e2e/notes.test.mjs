// Markdown notes in Chromium against the real kivo, on a real project folder: creating, saving
// by itself, list continuation, renaming, tabs restored after a reload, CR LF kept, a note that
// did not load, an agent's write meeting the user's typing, preview links, and a conflicted tab
// closed.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  calls_of,
  launch_browser,
  missing_parts,
  open_page,
  seeded_state,
  standin,
  start_app,
  until,
} from "./harness.mjs";

const missing = missing_parts();

describe("Markdown notes", { skip: missing ?? false }, () => {
  let browser;
  let scratch;
  before(async () => {
    browser = await launch_browser();
    scratch = mkdtempSync(join(tmpdir(), "kivo-notes-"));
  });
  after(async () => {
    await browser?.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  /** A fresh project folder holding `files`, a kivo on it, and the page in Portuguese. */
  async function with_notes(name, files, body, { viewport } = {}) {
    const dir = join(scratch, name);
    const bin = join(scratch, `${name}-bin`);
    mkdirSync(dir, { recursive: true });
    mkdirSync(bin, { recursive: true });
    standin(bin, "xdg-open", "exit 0");
    for (const [file, bytes] of Object.entries(files)) writeFileSync(join(dir, file), bytes);
    const state = seeded_state();
    state.projects = [{ ...state.projects[0], git: false, location: { kind: "local", path: dir } }];
    state.tasks = [];
    const app = await start_app(state, { env: { PATH: `${bin}:${process.env.PATH}` } });
    try {
      const opened = await open_page(browser, app.address(), { locale: "pt-BR", viewport });
      await opened.page.waitForSelector(".app[data-ready]");
      const writes = () => opened.requests.filter((r) => r.url().endsWith("/ipc/md_write")).length;
      await body({ app, dir, bin, writes, ...opened });
      assert.deepEqual(
        // The notes commands answer their codes with 400, which the page shows.
        opened.problems().filter((p) => !/HTTP 400|status of 400/.test(p)),
        [],
      );
      await opened.context.close();
    } finally {
      await app.close();
    }
  }

  /** The tab strip's New button; the strip shows once a tab is open, so a terminal opens first. */
  async function new_button(page) {
    const button = page.getByRole("button", { name: "Novo", exact: true });
    if ((await button.count()) === 0) {
      await page.keyboard.press("Control+Shift+T");
      await button.waitFor();
    }
    return button;
  }

  async function new_note(page) {
    await (await new_button(page)).click();
    await page.getByRole("menuitem", { name: /Novo Markdown/ }).click();
  }

  async function open_listed(page, name) {
    await (await new_button(page)).click();
    await page.getByRole("menuitem", { name: /Abrir Markdown da pasta/ }).click();
    await page.getByRole("menuitem", { name }).click();
  }

  const editor = (page, name) => page.getByRole("textbox", { name, exact: true });
  const read = (dir, name) => readFileSync(join(dir, name), "utf8");

  it('"Novo Markdown" twice gives notas.md and notas-2.md; a fresh note closed empty is deleted', () =>
    with_notes("create", {}, async ({ page, dir }) => {
      await new_note(page);
      await editor(page, "notas.md").waitFor();
      await new_note(page);
      await editor(page, "notas-2.md").waitFor();
      const labels = await page.locator(".strip .tab .tab-name").allTextContents();
      assert.deepEqual(
        labels.filter((t) => t.endsWith(".md")),
        ["notas.md", "notas-2.md"],
      );
      assert.ok(existsSync(join(dir, "notas.md")) && existsSync(join(dir, "notas-2.md")));
      await page
        .locator('.tab[aria-selected="true"]')
        .getByRole("button", { name: "Fechar" })
        .click();
      await until("the empty note deleted", () => !existsSync(join(dir, "notas-2.md")));
      assert.ok(existsSync(join(dir, "notas.md")));
    }));

  it("a burst of keys sends one md_write a second after the last; Enter continues a list", () =>
    with_notes("burst", {}, async ({ page, dir, writes }) => {
      await new_note(page);
      const box = editor(page, "notas.md");
      await box.click();
      await box.pressSequentially("- [x] done", { delay: 60 });
      const last_key = Date.now();
      await page.waitForTimeout(600);
      assert.equal(writes(), 0, "nothing is written while the user is still typing");
      await until("the write", () => writes() === 1, 5000);
      assert.ok(Date.now() - last_key >= 950, "the write comes a second after the last key");
      await page.waitForTimeout(1500);
      assert.equal(writes(), 1, "one write for the whole burst");
      assert.equal(read(dir, "notas.md"), "- [x] done");
      await page.getByText("Salvo", { exact: true }).waitFor();
      await box.press("Enter");
      assert.equal(await box.inputValue(), "- [x] done\n- [ ] ");
      await box.press("Control+s");
      await until(
        "Ctrl+S writes at once",
        () => read(dir, "notas.md") === "- [x] done\n- [ ] ",
        900,
      );
    }));

  it("renaming the tab to plano renames the note; the tabs come back after a reload", () =>
    with_notes("rename", { "other.md": "# Other\n" }, async ({ page, dir }) => {
      await new_note(page);
      await editor(page, "notas.md").pressSequentially("texto");
      await page.locator(".strip .tab", { hasText: "notas.md" }).dblclick();
      const field = page.getByRole("textbox", { name: "Nome do arquivo" });
      assert.equal(await field.inputValue(), "notas");
      await field.fill("plano");
      await field.press("Enter");
      await editor(page, "plano.md").waitFor();
      // The renamed note takes the keys again.
      await page.waitForFunction(
        () => document.activeElement?.getAttribute("aria-label") === "plano.md",
        null,
        { timeout: 5000 },
      );
      await until("the renamed file", () => existsSync(join(dir, "plano.md")));
      assert.equal(existsSync(join(dir, "notas.md")), false);
      await until("the text under the new name", () => read(dir, "plano.md") === "texto");
      await open_listed(page, "other.md");
      await editor(page, "other.md").waitFor();
      await page.locator(".strip .tab", { hasText: "plano.md" }).click();

      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      await editor(page, "plano.md").waitFor();
      assert.deepEqual(await page.locator(".strip .tab .tab-name").allTextContents(), [
        "plano.md",
        "other.md",
      ]);
      assert.equal(
        await page.locator('.strip .tab[aria-selected="true"] .tab-name').textContent(),
        "plano.md",
      );
      assert.equal(await editor(page, "plano.md").inputValue(), "texto");
      // Renamed, the note is no longer fresh: closing it empty keeps it.
      await editor(page, "plano.md").fill("");
      await page
        .locator('.tab[aria-selected="true"]')
        .getByRole("button", { name: "Fechar" })
        .click();
      await until("the last save", () => read(dir, "plano.md") === "");
      await page.waitForTimeout(300);
      assert.ok(existsSync(join(dir, "plano.md")));
    }));

  it("a CR LF note keeps its line ends; a note that failed to load takes no keys", () =>
    with_notes(
      "ends",
      { "crlf.md": "one\r\ntwo\r\n", "latin.md": Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x0a]) },
      async ({ page, dir, writes }) => {
        await open_listed(page, "crlf.md");
        const box = editor(page, "crlf.md");
        await box.waitFor();
        await until("the text", async () => (await box.inputValue()) === "one\ntwo\n");
        await box.click();
        await page.keyboard.press("Control+End");
        await box.pressSequentially("three");
        await box.press("Enter");
        await box.press("Control+s");
        await until("the save", () => read(dir, "crlf.md") === "one\r\ntwo\r\nthree\r\n");

        const before = writes();
        await open_listed(page, "latin.md");
        await page.locator(".toast.bad", { hasText: "não está em UTF-8" }).waitFor();
        const bad = editor(page, "latin.md");
        await bad.click();
        await bad.pressSequentially("typed");
        await bad.press("Control+b");
        await bad.press("Control+s");
        await page.waitForTimeout(1500);
        assert.equal(await bad.inputValue(), "");
        assert.equal(writes(), before);
        assert.deepEqual([...readFileSync(join(dir, "latin.md"))], [0x63, 0x61, 0x66, 0xe9, 0x0a]);
      },
    ));

  it("an agent writing the note while the user types gives the conflict bar; no text is lost", () =>
    with_notes("conflict", { "plan.md": "start" }, async ({ page, dir }) => {
      await open_listed(page, "plan.md");
      const box = editor(page, "plan.md");
      await until("the text", async () => (await box.inputValue()) === "start");
      await box.click();
      await page.keyboard.press("Control+End");
      await box.pressSequentially(" mine");
      await until("the first save", () => read(dir, "plan.md") === "start mine");
      writeFileSync(join(dir, "plan.md"), "the agent's plan");
      await box.pressSequentially(" more");
      await page.getByText("Mudou fora da Kivo").waitFor();
      assert.equal(await box.inputValue(), "start mine more");
      assert.equal(read(dir, "plan.md"), "the agent's plan");
      await page.getByRole("button", { name: "Manter o meu" }).click();
      await until("mine written", () => read(dir, "plan.md") === "start mine more");
      await page.getByText("Salvo", { exact: true }).waitFor();

      writeFileSync(join(dir, "plan.md"), "the agent again");
      await box.pressSequentially("!");
      await page.getByText("Mudou fora da Kivo").waitFor();
      await page.getByRole("button", { name: "Recarregar" }).click();
      await until(
        "the agent's text back",
        async () => (await box.inputValue()) === "the agent again",
      );
    }));

  it("a conflicted tab closed leaves its edits in a sibling note, named in a message", () =>
    with_notes("aside", { "plan.md": "start" }, async ({ page, dir }) => {
      await open_listed(page, "plan.md");
      const box = editor(page, "plan.md");
      await until("the text", async () => (await box.inputValue()) === "start");
      writeFileSync(join(dir, "plan.md"), "the agent's plan");
      await box.click();
      await page.keyboard.press("Control+End");
      await box.pressSequentially(" mine");
      await page.getByText("Mudou fora da Kivo").waitFor();
      await page
        .locator('.tab[aria-selected="true"]')
        .getByRole("button", { name: "Fechar" })
        .click();
      await page.locator(".toast", { hasText: "Edições salvas em plan-conflict.md." }).waitFor();
      assert.equal(read(dir, "plan-conflict.md"), "start mine");
      assert.equal(read(dir, "plan.md"), "the agent's plan");
    }));

  it("the preview draws each task box in the middle of its item's first line", () =>
    with_notes(
      "boxes",
      { "caixas.md": "- [ ] primeira\n- [x] segunda com **negrito** e `código`\n  - dentro\n" },
      async ({ page }) => {
        await open_listed(page, "caixas.md");
        await editor(page, "caixas.md").waitFor();
        await page.getByRole("tab", { name: "Visualizar" }).click();
        await page.locator("article li.task").nth(1).waitFor();
        const offsets = await page.evaluate(() =>
          [...document.querySelectorAll("article li.task")].map((li) => {
            const box = li.querySelector("input").getBoundingClientRect();
            const range = document.createRange();
            range.selectNodeContents(li.querySelector("span"));
            const line = range.getClientRects()[0];
            return box.top + box.height / 2 - (line.top + line.height / 2);
          }),
        );
        assert.equal(offsets.length, 2);
        for (const offset of offsets) assert.ok(Math.abs(offset) <= 1.5, `box off by ${offset} px`);
      },
    ));

  it("in the smallest window the bar keeps every control in reach, also in conflict", () =>
    with_notes(
      "narrow",
      { "plano.md": "# Plano\n" },
      async ({ page, dir }) => {
        await open_listed(page, "plano.md");
        const box = editor(page, "plano.md");
        await box.waitFor();
        const outside = () =>
          page.evaluate(() => {
            const bar = document.querySelector(".note .bar").getBoundingClientRect();
            return [...document.querySelectorAll(".note .bar button")]
              .filter((b) => {
                const r = b.getBoundingClientRect();
                return r.left < bar.left || r.right > bar.right || r.bottom > bar.bottom;
              })
              .map((b) => b.getAttribute("aria-label") ?? b.textContent.trim());
          });
        assert.deepEqual(await outside(), []);
        // The file changes outside Kivo while the user types: the bar takes two more buttons.
        writeFileSync(join(dir, "plano.md"), "# Plano do agente\n");
        await box.click();
        await page.keyboard.press("Control+End");
        await page.keyboard.type("mais");
        await page.getByText("Mudou fora da Kivo").waitFor();
        assert.deepEqual(await outside(), []);
        await page.getByRole("tab", { name: "Visualizar" }).click();
        await page.locator("article").waitFor();
      },
      { viewport: { width: 960, height: 600 } },
    ));

  it("a preview link opens in the browser through the opener; the page stays; a task box toggles", () =>
    with_notes(
      "links",
      {
        "links.md":
          "- [ ] ship it\n\nSee [the site](https://example.com/x?a=1) or http://example.org.\n",
      },
      async ({ page, dir, bin, context }) => {
        await open_listed(page, "links.md");
        await editor(page, "links.md").waitFor();
        await page.getByRole("tab", { name: "Visualizar" }).click();
        const url = page.url();
        await page.getByRole("link", { name: "the site" }).click();
        await until("the opener", () => calls_of(bin, "xdg-open").length === 1);
        assert.deepEqual(calls_of(bin, "xdg-open"), ["https://example.com/x?a=1"]);
        await page.getByRole("link", { name: "http://example.org" }).click({ button: "middle" });
        await page.waitForTimeout(300);
        assert.equal(page.url(), url);
        assert.equal(context.pages().length, 1);
        await page.locator("article input[type=checkbox]").click();
        await until(
          "the box ticked",
          () => read(dir, "links.md").startsWith("- [x] ship it\n"),
          5000,
        );
        assert.equal(await page.locator("article input[type=checkbox]").isChecked(), true);
      },
    ));
});

// The settings dialog in Chromium against the real kivo: changes show at once and Cancel takes
// them back; OK writes state.json; Cancel after a save that could not write restores the back
// end's copy; turning the agents' integration off removes the hooks Kivo wrote for them.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import {
  call,
  git_repository,
  missing_parts,
  page_suite,
  seeded_state,
  until,
} from "./harness.mjs";

const missing = missing_parts();

describe("the settings dialog", { skip: missing ?? false }, () => {
  const suite = page_suite("settings", { locale: "pt-BR" });
  const { with_page } = suite;

  const stored = (app) =>
    JSON.parse(readFileSync(join(app.kivo.data_dir, "state.json"), "utf8")).settings ?? {};

  it("shows every change at once; Cancel takes them all back and saves nothing", async () =>
    with_page(seeded_state(), async ({ app, page }) => {
      const before_file = stored(app);
      await page.keyboard.press("Control+,");
      let dialog = page.getByRole("dialog", { name: "Configurações" });
      await dialog.getByLabel("Idioma").selectOption("en");
      // The whole page switched language, the dialog's title too.
      dialog = page.getByRole("dialog", { name: "Settings" });
      await dialog.waitFor();
      // (outside the modal dialog, so not through the accessibility tree)
      await page.locator(".modes button", { hasText: "Tabs" }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), "en");

      await dialog.getByLabel("Terminal font").selectOption("Consolas");
      const slider = dialog.getByLabel("Font size");
      const preview = dialog.getByRole("img", { name: "Terminal preview" });
      const preview_size = () => preview.evaluate((el) => getComputedStyle(el).fontSize);
      await slider.focus();
      await page.keyboard.press("Home");
      await page.keyboard.press("ArrowLeft");
      assert.equal(await preview_size(), "10px");
      await page.keyboard.press("End");
      await page.keyboard.press("ArrowRight");
      assert.equal(await preview_size(), "20px");
      await dialog.getByText("20px", { exact: true }).waitFor();
      assert.match(
        await page.evaluate(() => document.documentElement.style.getPropertyValue("--mono")),
        /^"Consolas"/,
      );
      assert.equal(
        await dialog.getByLabel("Default agent").locator("option", { hasText: "Gemini" }).count(),
        0,
        "Gemini CLI is offered only while it is the default",
      );
      const usage = dialog.getByRole("switch", { name: "Claude plan usage in the status bar" });
      assert.equal(await usage.getAttribute("aria-checked"), "true");
      await usage.click();
      assert.equal(await usage.getAttribute("aria-checked"), "false");

      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      await page.locator(".modes button", { hasText: "Abas" }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), "pt-BR");
      assert.match(
        await page.evaluate(() => document.documentElement.style.getPropertyValue("--mono")),
        /JetBrains Mono/,
      );
      assert.deepEqual(stored(app), before_file);
      assert.equal((await call(app.kivo, "get_state")).body.settings.claude_usage, true);

      // Escape and the backdrop cancel too.
      await page.keyboard.press("Control+,");
      dialog = page.getByRole("dialog", { name: "Configurações" });
      await dialog.getByLabel("Idioma").selectOption("en");
      await page.keyboard.press("Escape");
      await page.locator(".modes button", { hasText: "Abas" }).waitFor();
    }));

  it("OK writes the whole record to state.json, and the texts name this system", async () =>
    with_page(seeded_state(), async ({ app, page }) => {
      await page.getByRole("button", { name: "Configurações" }).click();
      const dialog = page.getByRole("dialog", { name: "Configurações" });
      assert.equal(
        await dialog.getByLabel("Idioma").locator("option").first().innerText(),
        "Igual ao sistema",
      );
      assert.doesNotMatch(await dialog.innerText(), /Windows/);
      await dialog.getByLabel("Agente padrão").selectOption("codex");
      await dialog.getByRole("switch", { name: "Instalar dependências antes de começar" }).click();
      await dialog.getByRole("button", { name: "OK", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      await page.getByRole("status").getByText("Configurações salvas.").waitFor();
      assert.deepEqual(stored(app), {
        language: "auto",
        ui_font: "Inter",
        term_font: "JetBrains Mono",
        term_font_size: 13,
        default_agent: "codex",
        install_deps: false,
        notifications: true,
        auto_update: true,
        agent_hooks: true,
        claude_usage: true,
      });
    }));

  it("Cancel after a save that could not write leaves the back end with the saved copy", async () =>
    with_page(seeded_state(), async ({ app, page }) => {
      // The save writes state.json.tmp first: a folder there makes every save fail.
      const blocker = join(app.kivo.data_dir, "state.json.tmp");
      mkdirSync(blocker);
      const before_state = (await call(app.kivo, "get_state")).body.settings;
      await page.keyboard.press("Control+,");
      let dialog = page.getByRole("dialog", { name: "Configurações" });
      await dialog.getByLabel("Idioma").selectOption("en");
      dialog = page.getByRole("dialog", { name: "Settings" });
      await dialog.getByRole("button", { name: "OK", exact: true }).click();
      const toast = page.locator(".toast.bad");
      await toast.waitFor();
      assert.notEqual((await toast.innerText()).trim(), "");
      assert.equal(await dialog.isVisible(), true, "the dialog stays open with its values");
      // The failed save kept the new record in memory.
      assert.equal((await call(app.kivo, "get_state")).body.settings.language, "en");

      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      await until("the saved copy back in the back end", async () => {
        const now = (await call(app.kivo, "get_state")).body.settings;
        return JSON.stringify(now) === JSON.stringify(before_state);
      });
      rmSync(blocker, { recursive: true });
    }));

  it("turning the agents' integration off removes the hooks written for them", async () => {
    const dir = git_repository(join(suite.folders, "hooks"));
    const state = seeded_state();
    state.projects = [{ ...state.projects[0], location: { kind: "local", path: dir } }];
    state.tasks = [];
    await with_page(state, async ({ app, page }) => {
      const project_id = state.projects[0].id;
      const home = app.kivo.data_dir;
      const hooks = [
        join(home, ".config/opencode/plugins/kivo-status.js"),
        join(home, ".copilot/hooks/kivo-status.json"),
        join(home, ".agents/skills/kivo/SKILL.md"),
      ];
      for (const agent of ["opencode", "copilot"]) {
        await call(app.kivo, "create_task", {
          input: { project_id, prompt: `Try ${agent}`, agent },
        });
      }
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      // Opening each task's terminal writes its agent's hooks.
      for (const title of ["Try opencode", "Try copilot"]) {
        await page.locator(".side .task", { hasText: title }).locator("button").first().click();
      }
      await until("the hooks written", () => hooks.every((f) => existsSync(f)));

      await page.keyboard.press("Control+Shift+K");
      await page.keyboard.type("configu");
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: "Configurações" });
      const integration = dialog.getByRole("switch", { name: "Integração com os agentes" });
      await integration.click();
      await dialog.getByRole("button", { name: "OK", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      await page.getByRole("status").getByText("Configurações salvas.").waitFor();
      assert.deepEqual(
        hooks.filter((f) => existsSync(f)),
        [],
        "every hook is gone once OK answered",
      );
      assert.equal(stored(app).agent_hooks, false);
    });
  });
});

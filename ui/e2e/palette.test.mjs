// The command palette in Chromium against the real kivo: the ranking of a query without accents,
// of a word inside labels and of a status word, the wrapping selection, running rows by key and
// by mouse, and rows that leave while it is open.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import {
  call,
  git_repository,
  missing_parts,
  open_page,
  page_suite,
  seeded_state,
  start_app,
  until,
} from "./harness.mjs";

const missing = missing_parts();

describe("the command palette", { skip: missing ?? false }, () => {
  const suite = page_suite("palette");

  it("ranks ACOES, nova and trabalhando, wraps, runs rows, and keeps its selection on the rows left", async () => {
    const dir = git_repository(join(suite.folders, "shop"));
    const state = seeded_state();
    state.projects = [{ ...state.projects[0], name: "shop", location: { kind: "local", path: dir } }];
    state.tasks = [];
    const app = await start_app(state);
    try {
      const { page, context } = await open_page(suite.browser, app.address(), { locale: "pt-BR" });
      await page.waitForSelector(".app[data-ready]");
      const ids = {};
      for (const prompt of ["Nova tela de login", "Corrigir rodapé", "Revisar a nova API"]) {
        const task = await call(app.kivo, "create_task", {
          input: { project_id: state.projects[0].id, prompt, agent: "claude" },
        });
        ids[prompt] = task.body.id;
      }
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      const status_dir = join(app.kivo.data_dir, ".kivo/status");
      const report = (title, word) => {
        mkdirSync(status_dir, { recursive: true });
        writeFileSync(join(status_dir, ids[title]), word);
      };
      // Two agents at work: their terminals open, and their hooks report "working".
      for (const title of ["Nova tela de login", "Revisar a nova API"]) {
        await page.locator(".side .task", { hasText: title }).locator("button").first().click();
        await page.locator(`.pane[data-task="${ids[title]}"] .xterm`).waitFor();
      }
      await until("both at work", async () => {
        for (const title of ["Nova tela de login", "Revisar a nova API"]) report(title, "working");
        return (await page.locator(".side .task", { hasText: "trabalhando" }).count()) === 2;
      });

      const palette = page.getByRole("dialog", { name: "Buscar" });
      const field = palette.getByRole("combobox");
      const labels = () => palette.locator("[role=option] .label").allInnerTexts();
      const groups = () => palette.locator(".group").allInnerTexts();
      const selected = () => palette.locator('[role=option][aria-selected="true"] .label').innerText();
      const search = async (query) => {
        await field.fill(query);
        return labels();
      };

      // The focus is in a terminal: Ctrl+K is the terminal's, Ctrl+Shift+K opens the palette.
      await page.keyboard.press("Control+k");
      assert.equal(await palette.count(), 0);
      await page.keyboard.press("Control+Shift+K");
      await palette.waitFor();
      assert.equal(await field.evaluate((el) => el === document.activeElement), true);

      assert.deepEqual(await search("ACOES"), [
        "Configurações",
        "Procurar atualizações",
        "Nova tarefa",
        "Novo terminal",
        "Novo Markdown",
        "Adicionar projeto",
        "Ir para as raias",
        "Ir para a tela livre",
        "Recolher barra lateral",
        "Recolher painel da tarefa",
        "Dividir lado a lado",
      ]);
      assert.deepEqual(await groups(), ["Ações"]);

      assert.deepEqual(await search("nova"), [
        "Nova tela de login",
        "Nova tarefa",
        "Nova tarefa em shop",
        "Revisar a nova API",
      ]);
      assert.deepEqual(await groups(), ["Tarefas", "Ações", "Projetos", "Tarefas"]);
      assert.deepEqual(await search("nova xyz"), []);
      await palette.getByText("Nada encontrado.").waitFor();

      assert.deepEqual(await search("trabalhando"), ["Nova tela de login", "Revisar a nova API"]);
      assert.equal(await selected(), "Nova tela de login");
      await page.keyboard.press("ArrowUp");
      assert.equal(await selected(), "Revisar a nova API");
      assert.equal(
        await field.getAttribute("aria-activedescendant"),
        await palette.locator('[role=option][aria-selected="true"]').getAttribute("id"),
      );
      await page.keyboard.press("ArrowDown");
      assert.equal(await selected(), "Nova tela de login");
      await page.keyboard.press("ArrowDown");
      assert.equal(await selected(), "Revisar a nova API");

      // The selected row's task stops working: it leaves, and Enter runs the row that is left.
      report("Revisar a nova API", "waiting");
      await until("the row left", async () => (await labels()).length === 1);
      assert.equal(await selected(), "Nova tela de login");
      // The shown task changes first, so that the run is seen.
      await page.keyboard.press("Escape");
      await palette.waitFor({ state: "detached" });
      // Closed without running a row, the palette gives the keys back to the terminal.
      await page.waitForFunction(
        () => document.activeElement?.matches(".stage .pane:not(.hidden) .xterm-helper-textarea"),
        null,
        { timeout: 5000 },
      );
      await page.locator(".side .task", { hasText: "Corrigir rodapé" }).locator("button").first().click();
      await page.locator(".crumb", { hasText: "Corrigir rodapé" }).waitFor();
      await page.locator(".modes").click();
      await page.keyboard.press("Control+k");
      await field.fill("trabalhando");
      await page.keyboard.press("Enter");
      await palette.waitFor({ state: "detached" });
      await page.locator(".crumb", { hasText: "Nova tela de login" }).waitFor();

      // The mouse selects by hovering and runs by clicking; Ctrl+K closes an open palette.
      await page.keyboard.press("Control+Shift+K");
      await field.fill("corrigir");
      await palette.locator("[role=option]").first().hover();
      await palette.locator("[role=option]").first().click();
      await page.locator(".crumb", { hasText: "Corrigir rodapé" }).waitFor();
      await page.keyboard.press("Control+Shift+K");
      await palette.waitFor();
      await page.keyboard.press("Control+Shift+K");
      await palette.waitFor({ state: "detached" });

      // With a dialog open the palette does not open.
      await page.keyboard.press("Control+Shift+N");
      await page.getByRole("dialog", { name: "Nova tarefa" }).waitFor();
      await page.keyboard.press("Control+Shift+K");
      await page.waitForTimeout(200);
      assert.equal(await palette.count(), 0);
      await context.close();
    } finally {
      await app.close();
    }
  });

  it("draws a long list only around its view; wrapping to the last row brings it into view", async () => {
    const state = seeded_state();
    const [task] = state.tasks;
    state.tasks = Array.from({ length: 3000 }, (_, t) => ({ ...task, id: `t${t}`, title: `Task ${t}` }));
    const app = await start_app(state);
    try {
      const { page, context } = await open_page(suite.browser, app.address(), { locale: "en" });
      await page.waitForSelector(".app[data-ready]");
      await page.keyboard.press("Control+k");
      const palette = page.getByRole("dialog", { name: "Search" });
      await palette.waitFor();
      const drawn = await palette.locator("[role=option]").count();
      assert.ok(drawn > 5 && drawn < 60, `${drawn} rows drawn`);
      assert.equal(await palette.locator("[role=option]").first().getAttribute("aria-setsize"), "3012");
      await page.keyboard.press("ArrowUp");
      const last = palette.locator('[role=option][aria-selected="true"]');
      await last.waitFor();
      assert.equal(await last.locator(".label").innerText(), "New task in notes");
      assert.equal(await last.getAttribute("aria-posinset"), "3012");
      const [row, list] = [await last.boundingBox(), await palette.getByRole("listbox").boundingBox()];
      assert.ok(row.y >= list.y && row.y + row.height <= list.y + list.height + 1, "in view");
      await page.keyboard.press("ArrowDown");
      assert.equal(
        await palette.locator('[role=option][aria-selected="true"] .label').innerText(),
        "Task 0",
      );
      await context.close();
    } finally {
      await app.close();
    }
  });
});

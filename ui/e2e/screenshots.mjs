// Writes PNG screenshots of the page's screens into the folder given as the argument, from the
// real kivo with a made-up board. Run by hand (scripts/screenshots.sh); later screens add here.
// SCREENS=<pattern> takes only the screens whose name matches.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import {
  call,
  launch_browser,
  missing_parts,
  open_page,
  seeded_state,
  start_app,
} from "./harness.mjs";
import {
  fake_microphone,
  JFK_WAV,
  missing_voice_parts,
  start_voice_fixture,
} from "./voice_fixture.mjs";
import { kivo_copy, update_server } from "./update_server.mjs";

const folder = process.argv[2];
if (!folder) {
  console.error("usage: node e2e/screenshots.mjs <folder>");
  process.exit(2);
}
const missing = missing_parts();
if (missing) {
  console.error(missing);
  process.exit(1);
}
const out = resolve(folder);
mkdirSync(out, { recursive: true });

const scratch = mkdtempSync(join(tmpdir(), "kivo-shots-"));
process.once("exit", () => rmSync(scratch, { recursive: true, force: true }));

/** The seeded board's first project on a real git repository, with no tasks yet. */
function repository_state(folder_name = "shop-web") {
  // each screen gets a fresh copy: the worktrees of one never show up in another
  const dir = join(mkdtempSync(join(scratch, "repo-")), folder_name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "README.md"), "# shop-web\n");
  const git = (...args) =>
    execFileSync("git", ["-c", "user.name=Dev", "-c", "user.email=dev@shop.invalid", ...args], {
      cwd: dir,
      stdio: "ignore",
    });
  git("init", "-q", "-b", "main");
  git("add", ".");
  git("commit", "-qm", "First page of the shop");
  const state = seeded_state();
  state.projects = [{ ...state.projects[0], location: { kind: "local", path: dir } }];
  state.tasks = [];
  return state;
}

/** The seeded board with cards in every column: a draft, a waiting task and a pull request. */
function busy_board_state() {
  const state = seeded_state();
  const [a, b] = state.tasks;
  const now = Math.floor(Date.now() / 1000);
  const more = (id, title, column, extra) => ({
    ...a,
    id,
    title,
    prompt: title,
    branch: `kivo/${id}`,
    worktree: `/home/dev/kivo/shop/${id}`,
    column,
    column_since: now - 60 * 47,
    ...extra,
  });
  state.tasks = [
    { ...a, column_since: now - 60 * 12 },
    {
      ...b,
      column_since: now - 3600 * 3,
      pr: {
        number: 12,
        state: "open",
        url: "https://github.com/acme/shop/pull/12",
        checked_at: now,
      },
    },
    more("t-idea", "Coupons for returning buyers", "backlog", {
      draft: { branch: null, existing_branch: false, install_deps: false },
      branch: "",
      worktree: "",
      started: false,
    }),
    more("t-ask", "Shipping rates by region", "waiting", { agent: "codex" }),
    more("t-after", "Coupons after checkout", "backlog", {
      draft: { branch: null, existing_branch: false, install_deps: false },
      after: { task: a.id, base: "main" },
      branch: "",
      worktree: "",
      started: false,
    }),
    more("t-done", "Fix the footer links", "done", {
      pr: {
        number: 9,
        state: "merged",
        url: "https://github.com/acme/shop/pull/9",
        checked_at: now,
      },
      column_since: now - 86400 * 2,
    }),
  ];
  return state;
}

/** A real repository with a task whose folder has changes; the answer is reached in `reach`. */
async function task_with_changes(app, prompt, agent = "claude") {
  const project_id = (await call(app.kivo, "get_state")).body.projects[0].id;
  const task = (await call(app.kivo, "create_task", { input: { project_id, prompt, agent } })).body;
  writeFileSync(join(task.worktree, "README.md"), "# shop-web\n\nPay with Pix at checkout.\n");
  mkdirSync(join(task.worktree, "src/checkout"), { recursive: true });
  writeFileSync(
    join(task.worktree, "src/checkout/pix.ts"),
    "export function pix_code(total: number): string {\n  return `PIX-${total.toFixed(2)}`;\n}\n",
  );
  return task;
}

/** A page a preview shows: a small shop's front page, served on 127.0.0.2. */
const shop_page = `<!doctype html><html><head><meta charset="utf-8"><title>Shop</title></head>
<body style="margin:0;font:15px system-ui,sans-serif;color:#1d2127;background:#fff">
<header style="display:flex;gap:18px;align-items:center;padding:14px 22px;background:#1f6f4a;color:#fff">
<b style="font-size:18px">Loja</b><span>Produtos</span><span>Ofertas</span><span>Carrinho (2)</span></header>
<main style="padding:22px"><h1 style="margin:0 0 8px;font-size:24px">Pague com Pix</h1>
<p style="margin:0 0 16px;color:#5b6472">Finalize a compra em segundos com o QR code.</p>
<div style="display:flex;gap:14px">${["Camiseta", "Caneca", "Boné"]
  .map(
    (item, i) =>
      `<div style="flex:1;border:1px solid #d5d9e0;border-radius:10px;padding:12px"><div style="height:70px;border-radius:6px;background:hsl(${140 + i * 40} 45% 80%)"></div><p style="margin:10px 0 4px">${item}</p><b>R$ ${29 + i * 10},90</b></div>`,
  )
  .join("")}</div></main></body></html>`;
const site = createServer((_req, res) =>
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(shop_page),
);
await new Promise((r) => site.listen(0, "127.0.0.2", r));
const site_url = `http://127.0.0.2:${site.address().port}/`;

/** Two started tasks of stand-in agents opened on the canvas, and a shell. */
async function canvas_with_agents(
  page,
  app,
  titles = ["Add Pix to the checkout", "Review the copy"],
) {
  const project_id = (await call(app.kivo, "get_state")).body.projects[0].id;
  for (const prompt of titles) {
    await call(app.kivo, "create_task", {
      input: { project_id, prompt, title: prompt, agent: "claude" },
    });
  }
  await page.evaluate(() => localStorage.setItem("kivo.mode", "canvas"));
  await page.reload();
  await page.waitForSelector(".app[data-ready]");
  for (const title of titles) {
    await page.locator(".side .task button.open", { hasText: title }).click();
    await page.locator(".pane.card", { hasText: title }).locator(".xterm").waitFor();
  }
  const state = (await call(app.kivo, "get_state")).body;
  return titles.map((t) => state.tasks.find((task) => task.title === t));
}

/** Drags the lead's port onto the other agent's pane. */
async function link(page, from, to) {
  const tab = await page.locator(`.pane.card[data-task="${from.id}"]`).getAttribute("data-tab");
  const port = await page.locator(`.port[data-port="${tab}"]`).boundingBox();
  const target = await page.locator(`.pane.card[data-task="${to.id}"] .body`).boundingBox();
  await page.mouse.move(port.x + 7, port.y + 7);
  await page.mouse.down();
  await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 8 });
  await page.mouse.up();
  await page.locator(".chip").first().waitFor();
}

/** A preview card with the given address typed in (committed unless `editing`). */
async function preview_of(page, address, { editing = false } = {}) {
  await page
    .locator(".toolbar")
    .getByRole("button", { name: /Preview|Prévia/ })
    .click();
  const preview = page.locator(".preview").last();
  await preview.locator(".address").click();
  const field = preview.locator("input");
  await field.fill(address);
  if (!editing) await field.press("Enter");
  return preview;
}

const NOTE = `# Checkout com Pix

Plano para a página de **pagamento**, com o código \`PIX-<total>\`:

- [x] Gerar o código no servidor
- [ ] Mostrar o QR code
  - com o valor e o prazo
- [ ] Testar no **sandbox** do banco

> O agente lê este arquivo antes de começar.

\`\`\`ts
export function pix_code(total: number): string {
  return \`PIX-\${total.toFixed(2)}\`;
}
\`\`\`

Veja https://example.com/pix.
`;

/** The seeded board's first project on a plain folder holding notes. */
function notes_state(
  files = { "plano.md": NOTE, "ideias.md": "- cupons\n", "README.md": "# shop\n" },
) {
  const dir = join(mkdtempSync(join(scratch, "notes-")), "shop-web");
  mkdirSync(dir, { recursive: true });
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
  const state = seeded_state();
  state.projects = [{ ...state.projects[0], git: false, location: { kind: "local", path: dir } }];
  state.tasks = [];
  return state;
}

/** Opens the project's note `name` as a tab, as a restart restores it. */
async function open_note_tab(page, app, name) {
  const project = (await call(app.kivo, "get_state")).body.projects[0];
  const path = `${project.location.path}/${name}`;
  await page.evaluate(
    ([project_id, name, path]) =>
      localStorage.setItem(
        "kivo.notes.v1",
        JSON.stringify([
          { projectId: project_id, taskId: null, name, path, fresh: false, active: true },
        ]),
      ),
    [project.id, name, path],
  );
  await page.reload();
  await page.waitForSelector(".app[data-ready]");
  await page.getByRole("textbox", { name, exact: true }).waitFor();
  return path;
}

/** The page opened again in a view mode. */
async function reload_in(page, mode) {
  await page.evaluate((m) => localStorage.setItem("kivo.mode", m), mode);
  await page.reload();
  await page.waitForSelector(".app[data-ready]");
}

/**
 * The screens whose fields and chips the theme draws, in both languages: reached without
 * translated names, so one way serves both.
 */
const themed = [
  {
    name: "board",
    state: busy_board_state,
    reach: async (page) => {
      await reload_in(page, "lanes");
      await page.locator('[data-column="review"]').waitFor();
    },
  },
  {
    name: "new-task-dialog",
    state: () => repository_state(),
    reach: async (page, _app, lang) => {
      await page.keyboard.press("Control+Shift+N");
      const dialog = page.getByRole("dialog");
      await dialog
        .locator("textarea")
        .fill(lang === "pt" ? "Pagamento com Pix no checkout" : "Add Pix to the checkout page");
      // The focus leaves the prompt so that every field shows its resting look.
      await dialog.locator("h2").click();
    },
  },
  {
    name: "add-project",
    state: () => undefined,
    reach: async (page, _app, lang) => {
      await page
        .getByRole("button", { name: lang === "pt" ? "Adicionar projeto" : "Add project" })
        .first()
        .click();
      await page.getByRole("dialog").locator("input").fill("~/projects/shop");
    },
  },
  {
    name: "column-editor",
    state: seeded_state,
    reach: async (page) => {
      await reload_in(page, "lanes");
      await page.locator(".board .head .btn.ghost").click();
      await page.getByRole("dialog").waitFor();
    },
  },
];

// Dictation's screens need the tiny model, its certificate and the fake microphone.
const voice = missing_voice_parts() ? null : await start_voice_fixture();
if (!voice) console.error(`dictation screens left out: ${missing_voice_parts()}`);

/** A shell tab open in the seeded board's first project (a plain folder here). */
function shell_state() {
  const dir = join(mkdtempSync(join(scratch, "shell-")), "shop-web");
  mkdirSync(dir, { recursive: true });
  const state = seeded_state();
  state.projects = [{ ...state.projects[0], location: { kind: "local", path: dir }, git: false }];
  state.tasks = [];
  return state;
}

async function open_two_shells(page) {
  await page.keyboard.press("Control+Shift+T");
  await page.locator(".strip .tab").first().waitFor();
  await page.keyboard.press("Control+Shift+T");
  await page.locator(".strip .tab").nth(1).waitFor();
  await page.locator(".stage > .layer > .pane[data-tab]:not(.hidden) .xterm").waitFor();
}

/** The Talk button idle, recording and transcribing; the offer; a download at 27 %. */
function dictation_screens() {
  if (!voice) return [];
  const installed = {
    catalogue: () => voice.catalogue(),
    prepare: (app) => voice.install(app.kivo.data_dir),
  };
  return [
    {
      name: "talk-idle-en",
      state: shell_state(),
      locale: "en-US",
      ...installed,
      reach: open_two_shells,
    },
    {
      name: "talk-recording-pt",
      state: shell_state(),
      locale: "pt-BR",
      ...installed,
      reach: async (page) => {
        await open_two_shells(page);
        await page.locator(".voice-btn").click();
        await page.locator(".voice-btn.rec").waitFor();
        await page.waitForTimeout(2300);
      },
    },
    {
      name: "talk-transcribing-en",
      state: shell_state(),
      locale: "en-US",
      ...installed,
      reach: async (page) => {
        await open_two_shells(page);
        // The answer is held back, so the button stays on its spinner.
        await page.route("**/ipc/voice_transcribe", () => undefined);
        await page.locator(".voice-btn").click();
        await page.locator(".voice-btn.rec").waitFor();
        await page.waitForTimeout(1000);
        await page.locator(".voice-btn").click();
        await page.locator(".voice-btn.busy").waitFor();
      },
    },
    {
      // The installed model's row, first in the settings dialog's application section.
      name: "settings-voice-row-en",
      state: shell_state(),
      locale: "en-US",
      ...installed,
      reach: async (page) => {
        await page.keyboard.press("Control+,");
        const row = page.getByRole("dialog", { name: "Settings" }).getByText("Voice model");
        await row.waitFor();
        await row.scrollIntoViewIfNeeded();
      },
    },
    {
      name: "voice-offer-en",
      state: shell_state(),
      locale: "en-US",
      catalogue: () => voice.catalogue(),
      reach: async (page) => {
        await open_two_shells(page);
        await page.locator(".voice-btn").click();
        await page.locator(".voice-pop").waitFor();
      },
    },
    {
      // Rows of 7,800,000 bytes and the server holding the model after 2,140,000 of them: the
      // last progress message comes a little past 2 MiB, 27 % of the row.
      name: "voice-download-27-pt",
      state: shell_state(),
      locale: "pt-BR",
      catalogue: () => voice.catalogue(7_800_000),
      reach: async (page) => {
        await open_two_shells(page);
        await page.locator(".voice-btn").click();
        await page.locator(".voice-pop").waitFor();
        const hold = voice.hold(2_140_000);
        await page.locator(".voice-pop .btn.primary").click();
        await hold.reached;
        await page.waitForFunction(() =>
          /27%/.test(document.querySelector(".voice-btn")?.textContent ?? ""),
        );
        held.push(hold);
      },
    },
  ];
}
const held = [];

/** Each screen: its file name, the board, the browser language, and how to reach it. */
const screens = [
  ...themed.flatMap((screen) =>
    ["pt", "en"].map((lang) => ({
      name: `${screen.name}-${lang}`,
      state: screen.state(),
      locale: lang === "pt" ? "pt-BR" : "en-US",
      reach: (page, app) => screen.reach(page, app, lang),
    })),
  ),
  { name: "welcome-empty-pt", state: undefined, locale: "pt-BR", reach: async () => {} },
  { name: "welcome-projects-en", state: seeded_state(), locale: "en-US", reach: async () => {} },
  {
    name: "lanes-move-menu-en",
    state: seeded_state(),
    locale: "en-US",
    reach: async (page) => {
      await page.getByRole("button", { name: "Lanes" }).click();
      await page.locator(".card").first().getByRole("button", { name: "Move to" }).click();
      await page.getByRole("menu").waitFor();
    },
  },
  {
    name: "task-panel-en",
    state: seeded_state(),
    locale: "en-US",
    reach: async (page) => {
      await page.locator(".side").getByText("Checkout with Pix").click();
      await page.getByRole("complementary", { name: "Changes" }).waitFor();
    },
  },
  {
    name: "sidebar-tasks-en",
    state: seeded_state(),
    locale: "en-US",
    reach: async (page) => page.locator(".side .task").first().waitFor(),
  },
  {
    name: "task-menu-en",
    state: seeded_state(),
    locale: "en-US",
    reach: async (page) => {
      await page.locator(".side .task .open").first().click({ button: "right" });
      await page.getByRole("menu", { name: "Task options" }).waitFor();
    },
  },
  {
    name: "new-menu-en",
    state: repository_state("shop-web-2"),
    locale: "en-US",
    reach: async (page) => {
      await page.keyboard.press("Control+Shift+T");
      await page.locator(".xterm").first().waitFor();
      await page.getByRole("button", { name: "New", exact: true }).click();
      await page.getByRole("menu", { name: "New" }).waitFor();
    },
  },
  {
    // A real repository, a task whose stand-in agent runs, and a shell beside it.
    name: "split-terminals-en",
    state: repository_state(),
    locale: "en-US",
    reach: async (page, app) => {
      const project_id = (await call(app.kivo, "get_state")).body.projects[0].id;
      await call(app.kivo, "create_task", {
        input: { project_id, prompt: "Add Pix to the checkout", agent: "claude" },
      });
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      await page.locator(".side .task button").first().click();
      await page.locator(".xterm").first().waitFor();
      await page.keyboard.press("Control+Shift+D");
      await page.locator(".xterm").nth(1).waitFor();
      await page.locator(".xterm").nth(1).click();
      await page.keyboard.type("git log --oneline && ls");
      await page.keyboard.press("Enter");
      await page.waitForTimeout(800);
    },
  },
  {
    // The drawer with the task's stand-in agent running in its terminal.
    name: "lanes-drawer-en",
    state: repository_state(),
    locale: "en-US",
    reach: async (page, app) => {
      await task_with_changes(app, "Add Pix to the checkout");
      await page.evaluate(() => localStorage.setItem("kivo.mode", "lanes"));
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      await page.locator(".card").first().click();
      await page.locator(".area.docked .xterm").waitFor();
      await page.getByRole("button", { name: /View changes \+/ }).waitFor();
      await page.waitForTimeout(800);
    },
  },
  {
    name: "task-panel-changes-en",
    state: repository_state(),
    locale: "en-US",
    reach: async (page, app) => {
      await task_with_changes(app, "Add Pix to the checkout", "shell");
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      await page.locator(".side .task button").first().click();
      await page.getByRole("button", { name: "pix.ts" }).waitFor();
    },
  },
  {
    name: "diff-dialog-en",
    state: repository_state(),
    locale: "en-US",
    reach: async (page, app) => {
      await task_with_changes(app, "Add Pix to the checkout", "shell");
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      await page.locator(".side .task button").first().click();
      await page.getByRole("button", { name: "View diff" }).click();
      await page.getByRole("dialog").getByText("+Pay with Pix at checkout.").waitFor();
    },
  },
  {
    // A missing agent: its installer line, ready to run in the dialog.
    name: "new-task-missing-agent-en",
    state: repository_state(),
    locale: "en-US",
    reach: async (page, app) => {
      writeFileSync(join(app.kivo.data_dir, ".bash_profile"), "");
      await page.keyboard.press("Control+Shift+N");
      const dialog = page.getByRole("dialog", { name: "New task" });
      await dialog.locator('[data-agent="codex"]').click();
      await dialog.getByRole("status").locator("code").waitFor();
    },
  },
  {
    // The installer ran in the dialog's terminal; with no network here it fails.
    name: "new-task-install-failed-en",
    state: repository_state(),
    locale: "en-US",
    reach: async (page, app) => {
      writeFileSync(join(app.kivo.data_dir, ".bash_profile"), "");
      await page.keyboard.press("Control+Shift+N");
      const dialog = page.getByRole("dialog", { name: "New task" });
      await dialog.locator('[data-agent="codex"]').click();
      await dialog.getByRole("button", { name: /Install Codex/ }).click();
      await dialog.getByRole("button", { name: /Try again/ }).waitFor({ timeout: 20000 });
    },
  },
  ...["pt-BR", "en-US"].flatMap((locale) => {
    const lang = locale.slice(0, 2);
    const words =
      lang === "pt"
        ? { settings: "Configurações", update: "Atualizar" }
        : { settings: "Settings", update: "Update" };
    return [
      {
        name: `settings-dialog-${lang}`,
        state: seeded_state(),
        locale,
        reach: async (page) => {
          await page.keyboard.press("Control+,");
          await page.getByRole("dialog", { name: words.settings }).waitFor();
        },
      },
      {
        name: `palette-query-${lang}`,
        state: busy_board_state(),
        locale,
        reach: async (page) => {
          await page.keyboard.press("Control+k");
          await page.getByRole("combobox").fill(lang === "pt" ? "nova" : "new");
        },
      },
      {
        // The automatic check 4 s after the start finds a version on a loopback endpoint.
        name: `update-banner-offered-${lang}`,
        state: seeded_state(),
        locale,
        update: true,
        reach: async (page) => page.locator(".banner").waitFor({ timeout: 15000 }),
      },
      {
        name: `update-banner-downloading-${lang}`,
        state: seeded_state(),
        locale,
        update: true,
        reach: async (page) => {
          await page.locator(".banner").waitFor({ timeout: 15000 });
          await page.locator(".banner").getByRole("button", { name: words.update }).click();
          await page.locator(".banner .bar").waitFor();
          await page.waitForTimeout(1500);
        },
      },
    ];
  }),
  {
    // Panes, sticky notes and the toolbar on the canvas.
    name: "canvas-en",
    state: repository_state(),
    locale: "en-US",
    env: { STANDIN_CLEAR_SCREEN: "1" },
    reach: async (page, app) => {
      await canvas_with_agents(page, app);
      await page.keyboard.press("Control+Shift+T");
      await page.locator(".pane.card").nth(2).locator(".xterm").waitFor();
      await page.keyboard.type("git log --oneline && ls");
      await page.keyboard.press("Enter");
      const note = page.locator(".toolbar").getByRole("button", { name: "Note", exact: true });
      await note.click();
      await page
        .locator(".note textarea")
        .last()
        .fill("Ask for the Pix QR size\nCheck the footer on mobile");
      await note.click();
      await page.locator(".note textarea").last().fill("Release on Friday");
    },
  },
  {
    // A pane dragged next to another: the snap guide shows while the button is held.
    name: "canvas-snap-guide-en",
    state: repository_state(),
    locale: "en-US",
    env: { STANDIN_CLEAR_SCREEN: "1" },
    reach: async (page) => {
      await page.evaluate(() => localStorage.setItem("kivo.mode", "canvas"));
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      await page.keyboard.press("Control+Shift+T");
      await page.keyboard.press("Control+Shift+T");
      const head = page.locator(".pane.card").nth(1).locator(".card-head");
      await head.waitFor();
      const b = await head.boundingBox();
      await page.mouse.move(b.x + 80, b.y + 10);
      await page.mouse.down();
      await page.mouse.move(b.x + 60, b.y + 200, { steps: 6 });
      await page.mouse.move(b.x + 80 - 9, b.y + 330, { steps: 6 });
      await page.locator(".guide").first().waitFor();
    },
    release: true,
  },
  {
    // Two linked agents after one message: the chip counts it and the popup shows the log.
    name: "canvas-links-en",
    state: repository_state(),
    locale: "en-US",
    env: { STANDIN_CLEAR_SCREEN: "1" },
    reach: async (page, app) => {
      const [lead, other] = await canvas_with_agents(page, app);
      await link(page, lead, other);
      const handles = (await call(app.kivo, "get_state")).body.handles;
      await page.locator(`.pane.card[data-task="${lead.id}"] .xterm`).click();
      await page.keyboard.type(
        `run kivo send ${handles[other.id]} 'check the Pix copy on the checkout page'`,
      );
      await page.keyboard.press("Enter");
      await page.locator(".chip", { hasText: "1 msg" }).waitFor({ timeout: 15000 });
      await page.locator(".chip").click();
      await page.getByRole("dialog", { name: "Link" }).getByText("Pix copy").waitFor();
    },
  },
  {
    // Paused links, in Portuguese.
    name: "canvas-links-paused-pt",
    state: repository_state(),
    locale: "pt-BR",
    env: { STANDIN_CLEAR_SCREEN: "1" },
    reach: async (page, app) => {
      const [lead, other] = await canvas_with_agents(page, app, [
        "Pix no checkout",
        "Revisar textos",
      ]);
      await link(page, lead, other);
      await page.locator(".toolbar button", { hasText: "Pausar ligações" }).click();
      await page.locator("path.curve.paused").waitFor({ state: "attached" });
    },
  },
  {
    // Previews: one showing a page, one with nothing at its task's port, one being edited.
    name: "canvas-previews-en",
    state: repository_state(),
    locale: "en-US",
    env: { STANDIN_CLEAR_SCREEN: "1" },
    viewport: { width: 1600, height: 1000 },
    reach: async (page, app) => {
      const project_id = (await call(app.kivo, "get_state")).body.projects[0].id;
      await call(app.kivo, "create_task", {
        input: { project_id, prompt: "Shop front page", title: "Shop front page", agent: "shell" },
      });
      await page.evaluate(() => localStorage.setItem("kivo.mode", "canvas"));
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      await page.keyboard.press("Control+Shift+T");
      await page.locator(".pane.card .xterm").waitFor();
      await preview_of(page, site_url);
      await page.locator(".preview iframe").waitFor();
      await page.locator(".toolbar").getByRole("button", { name: "Preview" }).click();
      await page
        .locator(".preview")
        .nth(1)
        .getByText(/Nothing running at/)
        .waitFor();
      await preview_of(page, "localhost:5173", { editing: true });
      await page.locator(".preview .ports").waitFor();
      await page.keyboard.press("Control+0").catch(() => undefined);
      await page.waitForTimeout(600);
    },
  },
  {
    name: "delete-confirm-en",
    state: seeded_state(),
    locale: "en-US",
    reach: async (page) => {
      await page.locator(".side .task .open").first().click({ button: "right" });
      await page.getByRole("menuitem", { name: "Delete task" }).click();
      await page.getByRole("dialog").waitFor();
    },
  },
  {
    // A note in edit mode: its colours under the text, the toolbar and the mode switch.
    name: "note-edit-pt",
    state: notes_state(),
    locale: "pt-BR",
    reach: async (page, app) => {
      await open_note_tab(page, app, "plano.md");
      const box = page.getByRole("textbox", { name: "plano.md", exact: true });
      await box.click();
      await page.keyboard.press("Control+End");
    },
  },
  {
    name: "note-preview-en",
    state: notes_state(),
    locale: "en-US",
    reach: async (page, app) => {
      await open_note_tab(page, app, "plano.md");
      await page.getByRole("tab", { name: "Preview" }).click();
      await page.locator("article pre").waitFor();
    },
  },
  {
    // The file changed outside Kivo while the user typed.
    name: "note-conflict-pt",
    state: notes_state(),
    locale: "pt-BR",
    reach: async (page, app) => {
      const path = await open_note_tab(page, app, "plano.md");
      writeFileSync(path, "# Plano do agente\n");
      const box = page.getByRole("textbox", { name: "plano.md", exact: true });
      await box.click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("- [ ] Revisar com o time\n");
      await page.getByText("Mudou fora da Kivo").waitFor();
    },
  },
  {
    name: "new-menu-notes-en",
    state: notes_state(),
    locale: "en-US",
    reach: async (page, app) => {
      await open_note_tab(page, app, "plano.md");
      await page.getByRole("button", { name: "New", exact: true }).click();
      await page.getByRole("menuitem", { name: /Open Markdown from the folder/ }).click();
      await page.getByText("Markdown in this folder").waitFor();
    },
  },
  ...dictation_screens(),
  {
    name: "refused-pt",
    state: undefined,
    locale: "pt-BR",
    wrong_token: true,
    reach: async (page) => page.locator('[data-connection="refused"]').waitFor(),
  },
];

// The banner's screens: an endpoint offering a version with notes in both languages, and a
// package that arrives slowly (the download never finishes while the screen is taken), installed
// into a copy of kivo.
const RELEASE_NOTES =
  "- Quadros com 500 tarefas abrem duas vezes mais rápido\n- Colar imagens no terminal do agente\n- Atalho Ctrl+K para buscar tarefas e comandos\n---\n- Boards of 500 tasks open twice as fast\n- Paste images into an agent's terminal\n- Ctrl+K searches tasks and commands";
const updates = await update_server({
  version: "0.9.0",
  notes: RELEASE_NOTES,
  package_bytes: Buffer.alloc(8 * 1024 * 1024, "#"),
  chunks: 400,
  every_ms: 100,
});

const browser = await launch_browser({ extra: fake_microphone(JFK_WAV) });
try {
  const only = process.env.SCREENS ? new RegExp(process.env.SCREENS) : null;
  for (const screen of screens.filter((s) => !only || only.test(s.name))) {
    const options = screen.update
      ? { exe: kivo_copy(mkdtempSync(join(scratch, "exe-"))), env: updates.env }
      : screen.catalogue
        ? { env: { KIVO_TEST_VOICE: screen.catalogue(), ...(screen.env ?? {}) } }
        : { env: screen.env ?? {} };
    const app = await start_app(screen.state, options);
    screen.prepare?.(app);
    try {
      const address = screen.wrong_token ? app.address().replace(/#t=.*/, "#t=0") : app.address();
      const { page, context } = await open_page(browser, address, {
        locale: screen.locale,
        viewport: screen.viewport,
      });
      await page.waitForSelector(".app[data-ready]", { timeout: 3000 }).catch(() => null);
      await screen.reach(page, app);
      await page.evaluate(() => document.fonts.ready);
      await page.waitForTimeout(400);
      const file = join(out, `${screen.name}.png`);
      await page.screenshot({ path: file });
      if (screen.release) await page.mouse.up();
      console.log(file);
      await context.close();
    } finally {
      for (const hold of held.splice(0)) hold.release();
      await app.close();
    }
  }
} finally {
  // The servers the screens used keep node running until they are closed.
  await browser.close();
  await updates.close();
  await voice?.close();
  await new Promise((done) => site.close(done));
}

// The command palette in Chromium against the real kivo with 5,000 tasks: the time of one
// keystroke in its search field (the list filtered, ranked and drawn again, up to the layout)
// beside a bare substring loop over the same entries' folded texts (its floor), both per
// keystroke of the same typed queries, in this run. Run by `make bench`.
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { table_row } from "./bench_table.mjs";

const ui = resolve(fileURLToPath(import.meta.url), "../../ui");
const { launch_browser, missing_parts, open_page, seeded_state, start_app } = await import(
  join(ui, "e2e/harness.mjs")
);

const TASKS = 5000;
const ROUNDS = 7;
// Typed one key at a time, then taken back one key at a time.
const TYPED = "tarefa numero 4 9";

function big_board() {
  const base = seeded_state();
  const [project] = base.projects;
  const [task] = base.tasks;
  const tasks = Array.from({ length: TASKS }, (_, t) => ({
    ...task,
    id: `t${t}`,
    title: `Tarefa número ${t} da página de pagamento`,
    branch: `kivo/tarefa-${t}`,
  }));
  return { ...base, projects: [project], tasks };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const missing = missing_parts();
if (missing) {
  console.error(missing);
  process.exit(1);
}

const queries = [];
for (let n = 1; n <= TYPED.length; n++) queries.push(TYPED.slice(0, n));
for (let n = TYPED.length - 1; n >= 0; n--) queries.push(TYPED.slice(0, n));

const app = await start_app(big_board());
const browser = await launch_browser();
try {
  const { page, context } = await open_page(browser, app.address(), { locale: "pt-BR" });
  await page.waitForSelector(".app[data-ready]");
  await page.keyboard.press("Control+k");
  await page.getByRole("combobox").waitFor();

  const ours = [];
  const floors = [];
  for (let round = 0; round < ROUNDS; round++) {
    const timed = await page.evaluate(async (queries) => {
      const field = document.querySelector("[role=combobox]");
      const list = document.querySelector("[role=listbox]");
      const keystrokes = [];
      // A task of its own after the input, without the clamp that nested timers get.
      const channel = new MessageChannel();
      const next_task = () =>
        new Promise((r) => {
          channel.port1.onmessage = () => r();
          channel.port2.postMessage(0);
        });
      for (const q of queries) {
        const t0 = performance.now();
        field.value = q;
        field.dispatchEvent(new Event("input", { bubbles: true }));
        // The page redraws in a microtask; the layout is forced as a paint would.
        await next_task();
        void list.offsetHeight;
        keystrokes.push(performance.now() - t0);
      }
      return keystrokes.reduce((a, b) => a + b, 0) / queries.length;
    }, queries);
    // The floor: the same entries' folded texts, searched word by word with a bare loop.
    const floor = await page.evaluate(
      ({ queries, tasks }) => {
        const fold = (t) =>
          t
            .normalize("NFD")
            .replace(/[\u0300-\u036f]/g, "")
            .toLowerCase();
        const texts = [];
        for (let t = 0; t < tasks; t++) {
          texts.push(fold(`Tarefa número ${t} da página de pagamento shop-web · Claude Code · parado Tarefas`));
        }
        const repeat = 20;
        let kept = 0;
        const t0 = performance.now();
        for (let r = 0; r < repeat; r++) {
          for (const q of queries) {
            const words = fold(q).split(/\s+/).filter((w) => w !== "");
            for (const text of texts) if (words.every((w) => text.includes(w))) kept++;
          }
        }
        // `kept` is answered too, so that the loop's result is used.
        return { ms: (performance.now() - t0) / (repeat * queries.length), kept };
      },
      { queries, tasks: TASKS },
    );
    if (round > 0) {
      ours.push(timed);
      floors.push(floor.ms);
    }
  }
  await context.close();
  const o = median(ours);
  const f = median(floors);
  console.log(
    `palette keystroke over ${TASKS} tasks (filter, rank, redraw), median of ${ours.length} rounds: ${o.toFixed(2)} ms`,
  );
  console.log(`bare substring loop over the folded texts (floor): ${f.toFixed(3)} ms; ratio ${(o / f).toFixed(1)}`);
  table_row(
    `palette keystroke, ${TASKS} tasks`,
    o,
    f,
    "ms",
    "floor: a bare substring loop over the same folded texts",
  );
} finally {
  await browser.close();
  await app.close();
}

// The page's first paint: from navigation to the first painted board, in the tabs view (the
// sidebar's rows) and in the lanes view (the cards), at 0 and at 5,000 tasks, in Chromium against
// the real kivo; beside it, its floor from the same run: a plain page, served over loopback, whose
// script (a file of its own, as the page's security policy demands of the page) fetches the same
// get_state bytes with the same headers and draws a box for each project and task that fits in
// the window, as much as a first screen shows. The two are timed in alternating rounds, and each
// side's median is kept beside the other's. Run by `make bench`.
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { table_row } from "./bench_table.mjs";

const ui = resolve(fileURLToPath(import.meta.url), "../../ui");
const { launch_browser, missing_parts, open_page, seeded_state, start_app } =
  await import(join(ui, "e2e/harness.mjs"));

const GOAL = 2;

/** 50 projects of `tasks / 50` tasks each (none for 0 tasks: the seeded projects alone). */
function board_of(tasks) {
  const base = seeded_state();
  if (tasks === 0) return { ...base, tasks: [] };
  const [template] = base.projects;
  const [task] = base.tasks;
  const columns = template.board.columns.map((c) => c.id);
  const projects = [];
  const all = [];
  for (let p = 0; p < 50; p++) {
    projects.push({
      ...template,
      id: `p${p}`,
      name: `project-${p}`,
      location: { kind: "local", path: `/srv/p${p}` },
    });
    for (let t = 0; t < tasks / 50; t++) {
      all.push({
        ...task,
        id: `p${p}-t${t}`,
        project_id: `p${p}`,
        title: `Task ${t} of project ${p}`,
        branch: `kivo/p${p}-t${t}`,
        column: columns[t % columns.length],
      });
    }
  }
  return { ...base, projects, tasks: all };
}

// What each page shows first: the sidebar's first task (or project, on a board without tasks),
// the first card (or lane); the plain page's boxes.
const PAINTED = {
  tabs: (tasks) => (tasks > 0 ? ".side [data-task]" : ".side [data-project]"),
  lanes: (tasks) => (tasks > 0 ? ".board .card" : ".board .lane"),
  plain: () => "body[data-drawn]",
};

// Before the page's own scripts: watch for the first painted element, then wait two frames (the
// frame that holds it has been painted), and keep the time since navigation.
function watch_paint(selector) {
  window.__painted = new Promise((resolve) => {
    const done = () =>
      requestAnimationFrame(() =>
        requestAnimationFrame(() => resolve(performance.now())),
      );
    const observer = new MutationObserver(() => {
      if (!document.querySelector(selector)) return;
      observer.disconnect();
      done();
    });
    observer.observe(document, {
      childList: true,
      subtree: true,
      attributes: true,
    });
  });
}

const PLAIN_PAGE = `<!doctype html><meta charset="utf-8"><title>plain</title>
<style>.box{margin:2px 8px;padding:4px 8px;border:1px solid #ccc;border-radius:4px;font:13px sans-serif}</style>
<script type="module" src="/plain.js"></script><body>`;

// A box is at least 24 px high: this many boxes fill the window.
const PLAIN_SCRIPT = `
fetch("/get_state", {
  method: "POST",
  headers: { "X-Kivo-Token": "t", "X-Kivo-Page": "p", "Content-Type": "application/json" },
  body: "{}",
})
  .then((r) => r.json())
  .then((state) => {
    const boxes = document.createDocumentFragment();
    const fit = Math.ceil(innerHeight / 24);
    for (const item of [...state.projects, ...state.tasks].slice(0, fit)) {
      const box = document.createElement("div");
      box.className = "box";
      box.textContent = item.title ?? item.name;
      boxes.append(box);
    }
    document.body.append(boxes);
    document.body.dataset.drawn = "";
  });
`;

/** A loopback server of the plain page and the bytes it fetches. */
async function plain_server(bytes) {
  const server = createServer((req, res) => {
    if (req.url === "/get_state") {
      res.writeHead(200, {
        "Content-Type": "application/json",
        "Content-Length": bytes.length,
      });
      res.end(bytes);
    } else if (req.url === "/plain.js") {
      res.writeHead(200, { "Content-Type": "text/javascript" });
      res.end(PLAIN_SCRIPT);
    } else {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(PLAIN_PAGE);
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    address: `http://127.0.0.1:${server.address().port}/`,
    close: () => server.close(),
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Each row times ours and the floor in rounds that alternate them, the first of the pair
// alternating too, so that a drift of the machine's load between rounds reaches both sides
// alike; the warm-up rounds (the same for both) are not kept.
const WARM_ROUNDS = 2;
const ROUNDS = 25;

/** Navigation to the first paint of `address`, in a fresh context. */
async function first_paint(browser, address, selector, mode) {
  // A bare context: no listeners of the test harness on the page while it is timed.
  const context = await browser.newContext({
    locale: "en",
    viewport: { width: 1440, height: 900 },
  });
  try {
    const page = await context.newPage();
    if (mode)
      await page.addInitScript(
        (m) => localStorage.setItem("kivo.mode", m),
        mode,
      );
    await page.addInitScript(watch_paint, selector);
    await page.goto(address);
    return await page.evaluate(() => window.__painted);
  } finally {
    await context.close();
  }
}

/** Ours and the floor's first paints, one of each a round; each round's pair also as a ratio. */
async function alternating_paints(browser, sides) {
  const times = [[], []];
  const ratios = [];
  for (let round = 0; round < WARM_ROUNDS + ROUNDS; round++) {
    const order = round % 2 === 0 ? [0, 1] : [1, 0];
    const got = [0, 0];
    for (const i of order) {
      const side = sides[i];
      got[i] = await first_paint(
        browser,
        side.address,
        side.selector,
        side.mode,
      );
    }
    if (round < WARM_ROUNDS) continue;
    times[0].push(got[0]);
    times[1].push(got[1]);
    ratios.push(got[0] / got[1]);
  }
  return { ours: times[0], floor: times[1], ratios };
}

const missing = missing_parts();
if (missing) {
  console.error(missing);
  process.exit(1);
}

const browser = await launch_browser();
try {
  for (const tasks of [0, 5000]) {
    const app = await start_app(board_of(tasks));
    try {
      // The bytes the page's own get_state answer carries.
      const { page, context } = await open_page(browser, app.address());
      const bytes = Buffer.from(
        await page.evaluate(async () => {
          const r = await fetch("/ipc/get_state", {
            method: "POST",
            headers: {
              "X-Kivo-Token": sessionStorage.getItem("kivo.token"),
              "Content-Type": "application/json",
            },
            body: "{}",
          });
          return r.text();
        }),
      );
      await context.close();
      const plain = await plain_server(bytes);
      try {
        for (const view of ["tabs", "lanes"]) {
          const { ours, floor, ratios } = await alternating_paints(browser, [
            {
              address: app.address(),
              selector: PAINTED[view](tasks),
              mode: view,
            },
            { address: plain.address, selector: PAINTED.plain(), mode: null },
          ]);
          const [o, f] = [median(ours), median(floor)];
          console.log(
            `${view} view, ${tasks} tasks: first paint ${o.toFixed(1)} ms (min ${Math.min(...ours).toFixed(1)}), ` +
              `plain page of the same ${bytes.length} bytes ${f.toFixed(1)} ms (min ${Math.min(...floor).toFixed(1)}); ` +
              `ratio of medians ${(o / f).toFixed(2)}, median of the rounds' ratios ${median(ratios).toFixed(2)} ` +
              `(${ROUNDS} rounds)`,
          );
          table_row(
            `first paint, ${view} view${view === "tabs" ? " with the sidebar" : ""}, ${tasks} tasks`,
            o,
            f,
            "ms",
            `floor: a plain page fetching the same get_state bytes, drawing a screenful of boxes; medians of ${ROUNDS} alternating rounds`,
            { ratio: GOAL },
          );
        }
      } finally {
        plain.close();
      }
    } finally {
      await app.close();
    }
  }
} finally {
  await browser.close();
}

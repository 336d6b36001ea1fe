// The page's first paint: from navigation to the first painted board, in the tabs view (the
// sidebar's rows) and in the lanes view (the cards), at 0 and at 5,000 tasks, in Chromium against
// the real kivo; beside it, its floor from the same run: a plain page, served over loopback, whose
// script (a file of its own, as the page's security policy demands of the page) fetches the same
// get_state bytes with the same headers and draws a box for each project and task that fits in
// the window, as much as a first screen shows. Run by `make bench`.
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { table_row } from "./bench_table.mjs";

const ui = resolve(fileURLToPath(import.meta.url), "../../ui");
const { launch_browser, missing_parts, open_page, seeded_state, start_app } =
  await import(join(ui, "e2e/harness.mjs"));

const RUNS = 9;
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

/** Navigation to first paint of `address`, in a fresh context each run; the first run warms up. */
async function first_paints(browser, address, selector, mode) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    // A bare context: no listeners of the test harness on the page while it is timed.
    const context = await browser.newContext({
      locale: "en",
      viewport: { width: 1440, height: 900 },
    });
    const page = await context.newPage();
    if (mode)
      await page.addInitScript(
        (m) => localStorage.setItem("kivo.mode", m),
        mode,
      );
    await page.addInitScript(watch_paint, selector);
    await page.goto(address);
    const painted = await page.evaluate(() => window.__painted);
    if (i > 0) times.push(painted);
    await context.close();
  }
  return times;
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
          const ours = await first_paints(
            browser,
            app.address(),
            PAINTED[view](tasks),
            view,
          );
          const floor = await first_paints(
            browser,
            plain.address,
            PAINTED.plain(),
            null,
          );
          const [o, f] = [median(ours), median(floor)];
          console.log(
            `${view} view, ${tasks} tasks: first paint ${o.toFixed(1)} ms (min ${Math.min(...ours).toFixed(1)}), ` +
              `plain page of the same ${bytes.length} bytes ${f.toFixed(1)} ms; ratio ${(o / f).toFixed(2)}`,
          );
          table_row(
            `first paint, ${view} view${view === "tabs" ? " with the sidebar" : ""}, ${tasks} tasks`,
            o,
            f,
            "ms",
            "floor: a plain page fetching the same get_state bytes, drawing a screenful of boxes",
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

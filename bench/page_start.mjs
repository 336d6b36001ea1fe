// The page's start-up: from navigation to the first painted projects in Chromium, against the
// real kivo with a board of 40 projects and 400 tasks, beside the bare get_state call that the
// page waits for (its floor), both measured in this run. Run by `make bench`.
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { table_row } from "./bench_table.mjs";

const ui = resolve(fileURLToPath(import.meta.url), "../../ui");
const { launch_browser, missing_parts, open_page, seeded_state, start_app } =
  await import(join(ui, "e2e/harness.mjs"));

const RUNS = 15;

function big_board() {
  const base = seeded_state();
  const [template] = base.projects;
  const [task] = base.tasks;
  const projects = [];
  const tasks = [];
  for (let p = 0; p < 40; p++) {
    projects.push({
      ...template,
      id: `p${p}`,
      name: `project-${p}`,
      location: { kind: "local", path: `/srv/p${p}` },
    });
    for (let t = 0; t < 10; t++) {
      tasks.push({
        ...task,
        id: `p${p}-t${t}`,
        project_id: `p${p}`,
        title: `Task ${t} of project ${p}`,
      });
    }
  }
  return { ...base, projects, tasks };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const missing = missing_parts();
if (missing) {
  console.error(missing);
  process.exit(1);
}

const app = await start_app(big_board());
const browser = await launch_browser();
try {
  const starts = [];
  const calls = [];
  for (let i = 0; i < RUNS; i++) {
    const { page, context } = await open_page(browser, app.address());
    // Navigation start to the frame after the first project row appeared.
    const painted = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const done = () =>
            requestAnimationFrame(() =>
              requestAnimationFrame(() => resolve(performance.now())),
            );
          if (document.querySelector("[data-project]")) return done();
          new MutationObserver((_m, observer) => {
            if (document.querySelector("[data-project]")) {
              observer.disconnect();
              done();
            }
          }).observe(document.body, { childList: true, subtree: true });
        }),
    );
    // The same call the page makes, bare, from the same page.
    const call = await page.evaluate(async () => {
      const token = sessionStorage.getItem("kivo.token");
      const t0 = performance.now();
      const r = await fetch("/ipc/get_state", {
        method: "POST",
        headers: { "X-Kivo-Token": token, "Content-Type": "application/json" },
        body: "{}",
      });
      await r.json();
      return performance.now() - t0;
    });
    if (i > 0) {
      // The first run warms the browser and the back end; it is not counted.
      starts.push(painted);
      calls.push(call);
    }
    await context.close();
  }
  const start = median(starts);
  const floor = median(calls);
  console.log(
    `page start-up (navigation to painted projects), median of ${starts.length}: ${start.toFixed(1)} ms`,
  );
  console.log(
    `bare get_state from the page (floor), median of ${calls.length}: ${floor.toFixed(1)} ms`,
  );
  console.log(`ratio start-up / get_state: ${(start / floor).toFixed(1)}`);
  table_row(
    "page start-up, 400 tasks (navigation to painted projects)",
    start,
    floor,
    "ms",
    "floor: the bare get_state the page waits for",
  );
} finally {
  await browser.close();
  await app.close();
}

// The lanes board in Chromium against the real kivo: the time to render a board of 500 tasks
// beside drawing 500 plain boxes of the same texts (its floor), the time for 100 moves to reach
// the cards through `task-column` events beside the 100 bare `task_move` calls (their floor), and
// the frames while a card is dragged across the lanes beside the frames of the same pointer
// moves with no button pressed (their floor), all measured in this run. Run by `make bench`.
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { table_row } from "./bench_table.mjs";

const ui = resolve(fileURLToPath(import.meta.url), "../../ui");
const { launch_browser, missing_parts, open_page, seeded_state, start_app } =
  await import(join(ui, "e2e/harness.mjs"));

const RUNS = 7;
const TASKS = 500;
const MOVES = 100;
const DRAG_MS = 1500;
const DRAG_GOAL = 1.2;

/**
 * The mean time between frames while the pointer goes to and fro between the first card and the
 * last lane for DRAG_MS, with the button pressed on the card (a drag, let go with Escape so the
 * card stays) or not pressed at all.
 */
async function frames_while_moving(page, pressed) {
  const card = await page.locator(".card").first().boundingBox();
  const lane = await page.locator(".lane").last().boundingBox();
  const from = { x: card.x + card.width / 2, y: card.y + card.height / 2 };
  const to = { x: lane.x + lane.width / 2, y: lane.y + 120 };
  await page.mouse.move(from.x, from.y);
  if (pressed) await page.mouse.down();
  await page.evaluate(() => {
    const frames = [];
    window.__frames = frames;
    const tick = (t) => {
      frames.push(t);
      if (window.__frames === frames) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const t0 = Date.now();
  for (let step = 0; Date.now() - t0 < DRAG_MS; step++) {
    const k = (step % 40) / 40;
    const f = step % 80 < 40 ? k : 1 - k;
    await page.mouse.move(
      from.x + (to.x - from.x) * f,
      from.y + (to.y - from.y) * f,
    );
  }
  const frames = await page.evaluate(() => {
    const kept = window.__frames;
    window.__frames = null;
    return kept;
  });
  if (pressed) {
    if ((await page.locator(".board.dragging").count()) !== 1)
      throw new Error("no drag under way");
    await page.keyboard.press("Escape");
    await page.mouse.up();
  }
  return (frames[frames.length - 1] - frames[0]) / (frames.length - 1);
}

function big_board() {
  const base = seeded_state();
  const [project] = base.projects;
  const [task] = base.tasks;
  const columns = project.board.columns.map((c) => c.id);
  const tasks = [];
  for (let t = 0; t < TASKS; t++) {
    tasks.push({
      ...task,
      id: `t${t}`,
      title: `Task number ${t}`,
      branch: `kivo/task-${t}`,
      column: columns[t % columns.length],
      column_since: 1760000000 + t,
    });
  }
  return { ...base, projects: [project], tasks };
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
  const renders = [];
  const boxes = [];
  const applies = [];
  const calls = [];
  const dragged = [];
  const hovered = [];
  for (let i = 0; i < RUNS; i++) {
    const { page, context } = await open_page(browser, app.address(), {
      locale: "en",
    });
    await page.waitForSelector(".app[data-ready]");
    // Load the board's module once, outside the timing.
    await page.getByRole("button", { name: "Lanes" }).click();
    await page.locator(".card").first().waitFor();
    await page.getByRole("button", { name: "Tabs" }).click();
    await page.locator(".board").waitFor({ state: "detached" });

    const render = await page.evaluate(
      (n) =>
        new Promise((done) => {
          const t0 = performance.now();
          const finish = () =>
            requestAnimationFrame(() =>
              requestAnimationFrame(() => done(performance.now() - t0)),
            );
          new MutationObserver((_m, observer) => {
            if (document.querySelectorAll(".card").length >= n) {
              observer.disconnect();
              finish();
            }
          }).observe(document.body, { childList: true, subtree: true });
          [...document.querySelectorAll("button")]
            .find((b) => b.textContent.trim() === "Lanes")
            .click();
        }),
      TASKS,
    );
    const box = await page.evaluate(
      (n) =>
        new Promise((done) => {
          const t0 = performance.now();
          const holder = document.createElement("div");
          for (let t = 0; t < n; t++) {
            const card = document.createElement("div");
            card.style.cssText =
              "padding:10px;border:1px solid #ccc;margin:4px";
            for (const text of [
              `Task number ${t}`,
              `kivo/task-${t}`,
              "idle",
              "Claude Code · 1 d here",
            ]) {
              const line = document.createElement("div");
              line.textContent = text;
              card.append(line);
            }
            holder.append(card);
          }
          document.body.append(holder);
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              done(performance.now() - t0);
              holder.remove();
            }),
          );
        }),
      TASKS,
    );

    // 100 moves of different cards to a column, seen on the board through the events.
    const target = i % 2 === 0 ? "done" : "review";
    const timed = await page.evaluate(
      async ({ moves, target, run }) => {
        const token = sessionStorage.getItem("kivo.token");
        const move = (id) =>
          fetch("/ipc/task_move", {
            method: "POST",
            headers: {
              "X-Kivo-Token": token,
              "Content-Type": "application/json",
            },
            body: JSON.stringify({ taskId: id, columnId: target }),
          }).then((r) => r.json());
        const ids = Array.from(
          { length: moves },
          (_, k) => `t${(k * 5 + run) % 500}`,
        );
        const lane = () =>
          document.querySelector(`.lane[data-column="${target}"]`);
        const arrived = () =>
          ids.every((id) => lane().querySelector(`[data-task="${id}"]`));
        const t0 = performance.now();
        const seen = new Promise((done) => {
          const check = () =>
            arrived()
              ? done(performance.now() - t0)
              : requestAnimationFrame(check);
          check();
        });
        const c0 = performance.now();
        await Promise.all(ids.map(move));
        const call_ms = performance.now() - c0;
        return { apply: await seen, call: call_ms };
      },
      { moves: MOVES, target, run: i },
    );
    // (The board is still shown from its render above.)
    const drag = await frames_while_moving(page, true);
    const hover = await frames_while_moving(page, false);
    if (i > 0) {
      dragged.push(drag);
      hovered.push(hover);
      renders.push(render);
      boxes.push(box);
      applies.push(timed.apply);
      calls.push(timed.call);
    }
    await context.close();
  }
  const r = median(renders);
  const b = median(boxes);
  const a = median(applies);
  const c = median(calls);
  console.log(
    `lanes board with ${TASKS} tasks, switch to painted cards, median of ${renders.length}: ${r.toFixed(1)} ms`,
  );
  console.log(
    `${TASKS} plain boxes of the same texts (floor): ${b.toFixed(1)} ms; ratio ${(r / b).toFixed(1)}`,
  );
  console.log(
    `${MOVES} moves seen on the cards through task-column events: ${a.toFixed(1)} ms`,
  );
  console.log(
    `${MOVES} bare task_move calls from the page (floor): ${c.toFixed(1)} ms; ratio ${(a / c).toFixed(2)}`,
  );
  table_row(
    `lanes board, ${TASKS} tasks painted`,
    r,
    b,
    "ms",
    "floor: plain boxes of the same texts",
  );
  table_row(
    `${MOVES} moves seen on the cards`,
    a,
    c,
    "ms",
    "floor: the bare task_move calls",
  );
  const [d, h] = [median(dragged), median(hovered)];
  console.log(
    `a card dragged across the lanes, ${TASKS} tasks: ${d.toFixed(1)} ms a frame; the same moves with no drag (floor) ${h.toFixed(1)} ms`,
  );
  table_row(
    `card drag, ${TASKS} tasks (time a frame)`,
    d,
    h,
    "ms",
    "floor: the same pointer moves, no drag",
    {
      ratio: DRAG_GOAL,
    },
  );
} finally {
  await browser.close();
  await app.close();
}

// The canvas in Chromium against the real kivo, with 30 terminal panes (10 of them printing, 10
// agent panes linked in a ring): the time of each frame while a pane is dragged, the canvas is
// panned and Ctrl + wheel zooms it, p50 and p99, beside a bare script that writes the same styles
// to the same boxes frame by frame (the floor: the browser's own cost of moving those boxes: the
// layer of the items, the dot grid, the panes and the links' ports, curves and chips), measured
// in the same page. The browser runs without its frame-rate limit, so that a frame takes as long as
// its work. Run by `make bench`.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { table_row } from "./bench_table.mjs";

const ui = resolve(fileURLToPath(import.meta.url), "../../ui");
const { call, launch_browser, missing_parts, start_app } = await import(
  join(ui, "e2e/harness.mjs")
);

const AGENTS = 10;
const SHELLS = 20;
const PRINTING = 10;
const FRAMES = 120;
const ROUNDS = 6;
/** Long enough for the page to finish what follows a gesture's end. */
const SETTLE_MS = 800;
/** The aim: a frame of ours costs at most this many times the floor's. */
const AIM = 1.3;

const missing = missing_parts();
if (missing) {
  console.error(missing);
  process.exit(1);
}

const scratch = mkdtempSync(join(tmpdir(), "kivo-canvas-bench-"));
const repo = join(scratch, "shop");
mkdirSync(repo);
const git = (...args) =>
  execFileSync("git", ["-c", "user.name=b", "-c", "user.email=b@b", ...args], {
    cwd: repo,
    stdio: "ignore",
  });
git("init", "-q", "-b", "main");
writeFileSync(join(repo, "README.md"), "bench\n");
git("add", ".");
git("commit", "-qm", "first");

// The stand-in agents clear their screens after each report, as full-screen agents redraw.
const app = await start_app(undefined, { env: { STANDIN_CLEAR_SCREEN: "1" } });
const browser = await launch_browser({
  extra: ["--disable-frame-rate-limit", "--disable-gpu-vsync"],
});

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

try {
  const project = (
    await call(app.kivo, "add_project", {
      path: repo,
      distro: null,
      mode: null,
    })
  ).body;
  const tasks = [];
  for (let i = 0; i < AGENTS; i++) {
    const title = `Agent number ${i + 1}`;
    const made = await call(app.kivo, "create_task", {
      input: {
        project_id: project.id,
        prompt: title,
        title,
        agent: "claude",
        branch: null,
      },
    });
    tasks.push(made.body);
  }
  for (let i = 0; i < AGENTS; i++) {
    await call(app.kivo, "link_create", {
      from: tasks[i].id,
      to: tasks[(i + 1) % AGENTS].id,
    });
  }

  const context = await browser.newContext({
    viewport: { width: 1600, height: 1000 },
  });
  const page = await context.newPage();
  await page.goto(app.address());
  await page.evaluate(() => localStorage.setItem("kivo.mode", "canvas"));
  await page.reload();
  await page.waitForSelector(".app[data-ready]");
  // Agent panes through the sidebar, then the shells with the sidebar closed.
  for (const task of tasks) {
    await page
      .locator(`.side li.task[data-task="${task.id}"] button.open`)
      .click();
  }
  await page.keyboard.press("Control+Shift+B");
  for (let i = 0; i < SHELLS; i++) await page.keyboard.press("Control+Shift+T");
  await page.waitForFunction(
    (n) => document.querySelectorAll(".pane.card .xterm").length >= n,
    AGENTS + SHELLS,
  );
  await page.waitForFunction(
    (n) => document.querySelectorAll(".chip").length >= n,
    AGENTS,
  );
  // Ten shells print all the time.
  const shells = page.locator(".pane.card:not([data-task])");
  for (let i = 0; i < PRINTING; i++) {
    await shells
      .nth(i)
      .locator(".xterm")
      .click({ position: { x: 60, y: 60 }, force: true });
    await page.keyboard.type(
      'while :; do echo "$RANDOM line of output $(date +%s%N)"; sleep 0.03; done',
    );
    await page.keyboard.press("Enter");
  }
  // Every pane in view, then a moment for the terminals to settle.
  await page.keyboard.press("Control+0");
  await page.waitForTimeout(1500);

  /**
   * Runs `frames` frames; in each, `step(i)` happens at the start of the frame. Answers the
   * frame times and, for ours, every canvas box's style before the first frame and after each
   * frame: the stage's children and those of the layer that holds the items. The floor starts
   * from the styles ours started from; "restore" puts back those the floor started from.
   */
  const run = (gesture, mode, recorded) =>
    page.evaluate(
      async ({ gesture, mode, frames, recorded }) => {
        const stage = document.querySelector(".stage.canvas");
        const panes = [...stage.querySelectorAll(".pane.card")];
        const boxes = [...stage.querySelectorAll(":scope > *, :scope > .layer > *")];
        const box = stage.getBoundingClientRect();
        const head = panes[panes.length - 1].querySelector(".card-head");
        const hb = head.getBoundingClientRect();
        const pointer = (type, target, x, y) =>
          target.dispatchEvent(
            new PointerEvent(type, {
              bubbles: true,
              cancelable: true,
              pointerId: 7,
              button: 0,
              buttons: type === "pointerup" ? 0 : 1,
              clientX: x,
              clientY: y,
            }),
          );
        const [x0, y0] =
          gesture === "drag"
            ? [hb.left + 40, hb.top + 5]
            : [box.left + 6, box.top + 6];
        const target = gesture === "drag" ? head : stage;
        const at = (i) => {
          const t = (i / frames) * Math.PI * 2;
          return [x0 + Math.sin(t) * 180, y0 + (1 - Math.cos(t)) * 90];
        };
        const put = (styles) => {
          for (let b = 0; b < boxes.length; b++) {
            if (boxes[b].style.cssText !== styles[b]) boxes[b].style.cssText = styles[b];
          }
        };
        const next_frame = () => new Promise((r) => requestAnimationFrame(r));
        const start = boxes.map((b) => b.style.cssText);
        if (mode === "restore") {
          put(recorded.start);
          return { times: [], styles: [], start };
        }
        let step;
        if (mode === "floor") {
          put(recorded.start);
          await next_frame();
          await next_frame();
          // Only the writes themselves are timed: which boxes change in each frame is found
          // beforehand.
          const writes = recorded.styles.map((styles, i) => {
            const before = i === 0 ? recorded.start : recorded.styles[i - 1];
            return styles.flatMap((css, b) => (css === before[b] ? [] : [[boxes[b], css]]));
          });
          step = (i) => {
            for (const [b, css] of writes[i]) b.style.cssText = css;
          };
        } else if (gesture === "zoom") {
          step = (i) =>
            stage.dispatchEvent(
              new WheelEvent("wheel", {
                bubbles: true,
                cancelable: true,
                ctrlKey: true,
                deltaY: i % 40 < 20 ? 20 : -20,
                clientX: box.left + box.width / 2,
                clientY: box.top + box.height / 2,
              }),
            );
        } else {
          pointer("pointerdown", target, x0, y0);
          step = (i) => pointer("pointermove", target, ...at(i + 1));
        }
        const times = [];
        const styles = [];
        await new Promise((done) => {
          let last = null;
          let i = 0;
          const frame = (now) => {
            if (last !== null) {
              times.push(now - last);
              if (mode === "ours")
                styles.push(boxes.map((b) => b.style.cssText));
            }
            last = now;
            if (i === frames) return done();
            step(i);
            i += 1;
            requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        });
        if (mode === "ours" && gesture !== "zoom")
          pointer("pointerup", target, ...at(frames));
        return { times, styles, start };
      },
      { gesture, mode, frames: FRAMES, recorded },
    );

  const figures = [];
  for (const [gesture, label] of [
    ["drag", "dragging a pane"],
    ["pan", "panning"],
    ["zoom", "Ctrl + wheel zooming"],
  ]) {
    // A warm-up, then rounds of ours and of the floor replaying its styles, taken turn about
    // so that the machine's other work weighs on both alike. After each of ours the page is
    // left to finish what it does once a gesture has ended (a zoom lays out and the terminals
    // fit again), so that none of it falls into the floor's frames; after the floor the page
    // gets back the styles it had written.
    await run(gesture, "ours", null);
    await page.waitForTimeout(SETTLE_MS);
    const ours = [];
    const floor = [];
    for (let round = 0; round < ROUNDS; round++) {
      const mine = await run(gesture, "ours", null);
      ours.push(...mine.times);
      await page.waitForTimeout(SETTLE_MS);
      const bare = await run(gesture, "floor", mine);
      floor.push(...bare.times);
      await run(gesture, "restore", bare);
      await page.waitForTimeout(SETTLE_MS);
    }
    for (const p of [50, 99]) {
      const o = pct(ours, p);
      const f = pct(floor, p);
      figures.push([label, p, o, f]);
      console.log(
        `canvas, 30 terminals, ${label}: frame p${p} ${o.toFixed(2)} ms; the same boxes' styles written bare ${f.toFixed(2)} ms; ratio ${(o / f).toFixed(2)}`,
      );
      table_row(
        `canvas, 30 terminals, ${label}: frame p${p}`,
        o,
        f,
        "ms",
        "floor: a bare script writing the same boxes' styles",
        { ratio: AIM },
      );
    }
    await page.keyboard.press("Control+0");
    await page.waitForTimeout(800);
  }
  await context.close();
} finally {
  await browser.close();
  await app.close();
  rmSync(scratch, { recursive: true, force: true });
}

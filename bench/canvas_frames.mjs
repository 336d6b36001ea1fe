// The canvas in Chromium against the real kivo, with 30 terminal panes (10 of them printing, 10
// agent panes linked in a ring): the time of each frame while a pane is dragged, the canvas is
// panned and Ctrl + wheel zooms it, p50 and p99, beside a bare script that gets the same input
// events and writes the same styles and texts to the same boxes frame by frame (the floor: the
// browser's own cost of the input and of moving those boxes: the layer of the items, the dot
// grid, the panes, the links' ports and chips, and the zoom's value), measured in the same page.
// The browser runs without its frame-rate limit, so that a frame takes as long as its work. Run
// by `make bench`.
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
const ROUNDS = 12;
/** Long enough for the page to finish what follows a gesture's end. */
const SETTLE_MS = 1200;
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
  // Every pane in view, then a moment for the terminals to settle. The gestures are made of
  // dispatched events; the real pointer, which the clicks above left over a terminal, goes to
  // the window's corner, off the stage: left there, every frame that moves the cards under it
  // would change what it hovers and show that terminal's scroll bar, whose fading then runs
  // into the frames of the next round, ours or the floor's.
  await page.keyboard.press("Control+0");
  await page.mouse.move(1, 1);
  await page.waitForTimeout(1500);

  /**
   * Runs `frames` frames; in each, `step(i)` happens at the start of the frame. Ours answers to
   * the input events; what it writes to the canvas's boxes (the stage's children and those of the
   * layer that holds the items: their styles, and the texts outside the panes, such as the zoom's
   * value) is noted by a mutation observer, which costs the frame next to nothing, and kept in
   * the page. The floor starts from the boxes as ours started, and in each frame dispatches the
   * same input event to an element that nobody listens to and makes the same writes ours made in
   * that frame; "restore" puts back what the floor started from. Answers the frame times.
   */
  const run = (gesture, mode) =>
    page.evaluate(
      async ({ gesture, mode, frames }) => {
        const stage = document.querySelector(".stage.canvas");
        const panes = [...stage.querySelectorAll(".pane.card")];
        const boxes = [...stage.querySelectorAll(":scope > *, :scope > .layer > *")];
        const box = stage.getBoundingClientRect();
        const head = panes[panes.length - 1].querySelector(".card-head");
        const hb = head.getBoundingClientRect();
        const [x0, y0] =
          gesture === "drag"
            ? [hb.left + 40, hb.top + 5]
            : [box.left + 6, box.top + 6];
        const at = (i) => {
          const t = (i / frames) * Math.PI * 2;
          return [x0 + Math.sin(t) * 180, y0 + (1 - Math.cos(t)) * 90];
        };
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
        const wheel = (target, i) =>
          target.dispatchEvent(
            new WheelEvent("wheel", {
              bubbles: true,
              cancelable: true,
              ctrlKey: true,
              deltaY: i % 40 < 20 ? 20 : -20,
              clientX: box.left + box.width / 2,
              clientY: box.top + box.height / 2,
            }),
          );
        /** Boxes looked into: all but the panes and the layer that holds them. */
        const deep = (b) => !b.matches(".pane, .layer");
        /** The texts outside the panes, in document order. */
        const texts = () =>
          boxes
            .filter(deep)
            .flatMap((b) => {
              const walk = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
              const found = [];
              while (walk.nextNode()) found.push(walk.currentNode);
              return found;
            });
        /** The boxes, and what lies inside those looked into. */
        const styled = boxes.flatMap((b) => (deep(b) ? [b, ...b.querySelectorAll("*")] : [b]));
        /** Where the boxes and texts stand now, to go back to. */
        const snapshot = () => ({
          styles: styled.map((b) => [b, b.style.cssText]),
          texts: texts().map((t) => [t, t.nodeValue]),
        });
        const put = ({ styles, texts }) => {
          for (const [b, css] of styles) if (b.style.cssText !== css) b.style.cssText = css;
          for (const [t, value] of texts) if (t.nodeValue !== value) t.nodeValue = value;
        };
        const next_frame = () => new Promise((r) => requestAnimationFrame(r));
        const frames_of = async (step) => {
          const times = [];
          await new Promise((done) => {
            let last = null;
            let i = 0;
            const frame = (now) => {
              if (last !== null) times.push(now - last);
              last = now;
              if (i === frames) return done();
              step(i);
              i += 1;
              requestAnimationFrame(frame);
            };
            requestAnimationFrame(frame);
          });
          return times;
        };
        const kept = window.__canvas_bench;
        if (mode === "restore") {
          put(kept.floor_start);
          return [];
        }
        if (mode === "floor") {
          kept.floor_start = snapshot();
          put(kept.start);
          await next_frame();
          await next_frame();
          // An element outside the page's own, with no listener of its own.
          const bare = document.createElement("div");
          bare.style.cssText = "position:fixed;left:0;top:0;width:0;height:0";
          document.body.append(bare);
          const times = await frames_of((i) => {
            if (gesture === "zoom") wheel(bare, i);
            else pointer("pointermove", bare, ...at(i + 1));
            for (const [node, value] of kept.writes[i]) {
              if (node.nodeType === Node.TEXT_NODE) node.nodeValue = value;
              else node.style.cssText = value;
            }
          });
          bare.remove();
          return times;
        }
        // Ours, with every style and text change outside the panes noted per frame.
        const start = snapshot();
        const batches = [];
        let batch = [];
        const observer = new MutationObserver((records) => batch.push(...records));
        for (const b of boxes) {
          observer.observe(b, {
            attributes: true,
            attributeFilter: ["style"],
            attributeOldValue: true,
            characterData: deep(b),
            characterDataOldValue: deep(b),
            subtree: deep(b),
          });
        }
        const close_batch = () => {
          batches.push(batch.concat(observer.takeRecords()));
          batch = [];
        };
        const target = gesture === "drag" ? head : stage;
        let step;
        if (gesture === "zoom") {
          step = (i) => {
            if (i > 0) close_batch();
            wheel(stage, i);
          };
        } else {
          pointer("pointerdown", target, x0, y0);
          step = (i) => {
            if (i > 0) close_batch();
            pointer("pointermove", target, ...at(i + 1));
          };
        }
        const times = await frames_of(step);
        close_batch();
        observer.disconnect();
        // The value a node had after frame i is the old value of its next change, else its
        // value now.
        const now_of = (node) =>
          node.nodeType === Node.TEXT_NODE ? node.nodeValue : node.style.cssText;
        const later = new Map();
        const writes = [];
        for (let i = batches.length - 1; i >= 0; i--) {
          const firsts = new Map();
          for (const r of batches[i]) {
            if (!firsts.has(r.target)) firsts.set(r.target, r.oldValue ?? "");
          }
          writes[i] = [...firsts.keys()].map((node) => [
            node,
            later.has(node) ? later.get(node) : now_of(node),
          ]);
          for (const [node, before] of firsts) later.set(node, before);
        }
        if (gesture !== "zoom") pointer("pointerup", target, ...at(frames));
        window.__canvas_bench = { start, writes };
        return times;
      },
      { gesture, mode, frames: FRAMES },
    );

  const figures = [];
  for (const [gesture, label] of [
    ["drag", "dragging a pane"],
    ["pan", "panning"],
    ["zoom", "Ctrl + wheel zooming"],
  ]) {
    // A warm-up run of each, then rounds of ours and of the floor replaying the writes of the
    // last run of ours (every gesture ends where it started), taken turn about so that the
    // machine's other work weighs on both alike, and in turns of order, ours first in one round
    // and the floor first in the next, so that neither is always the one that follows the
    // other. After each run the page is left to finish what it does once a gesture has ended (a
    // zoom lays out and the terminals fit again); after the floor the page gets back the styles
    // and texts it had written.
    const mine = async () => {
      const times = await run(gesture, "ours");
      await page.waitForTimeout(SETTLE_MS);
      return times;
    };
    const bare = async () => {
      const times = await run(gesture, "floor");
      await run(gesture, "restore");
      await page.waitForTimeout(SETTLE_MS);
      return times;
    };
    await mine();
    await bare();
    const ours = [];
    const floor = [];
    for (let round = 0; round < ROUNDS; round++) {
      if (round % 2 === 0) {
        ours.push(...(await mine()));
        floor.push(...(await bare()));
      } else {
        floor.push(...(await bare()));
        ours.push(...(await mine()));
      }
    }
    for (const p of [50, 99]) {
      const o = pct(ours, p);
      const f = pct(floor, p);
      figures.push([label, p, o, f]);
      console.log(
        `canvas, 30 terminals, ${label}: frame p${p} ${o.toFixed(2)} ms; the same input and writes bare ${f.toFixed(2)} ms; ratio ${(o / f).toFixed(2)}`,
      );
      table_row(
        `canvas, 30 terminals, ${label}: frame p${p}`,
        o,
        f,
        "ms",
        "floor: a bare script taking the same input and writing the same styles and texts",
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

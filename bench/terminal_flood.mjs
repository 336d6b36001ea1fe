// The page's terminal emulator in Chromium against the real kivo, each figure beside its floor
// measured in the same run: bytes per second from a shell's program to the page's emulator (from
// the Enter that starts the program to the page showing the line the shell prints after it),
// beside xterm.js writing the same bytes alone in the same page, in pieces of 32 KiB as the back
// end reads them: an emulator of the same columns and rows, settings and renderer as the page's
// pane. Two inputs: a flood of one character, and a log of coloured lines. The shell's output
// post-processing is off (stty -opost; the log's lines end in CR LF), so the pseudo terminal
// passes the bytes as they are and the figure is the road from the pty to the emulator, not the
// kernel's line discipline. A second floor feeds xterm.js the same pieces as the pane must: at
// most 128 KiB a turn, each turn a later task once the last one was processed; the page beside it
// is the price of everything around the emulator, the two floors apart the price of the turns.
// All sides are timed by the page's own clock, so that the driver's round trips count for
// neither: the page's from the Enter that the page handled to the rows that show the shell's
// line after the program, the floor's from its first write to the rows that show its last piece
// (the frame after xterm.js processed it).
// The browser is driven over a bare DevTools pipe (pipe_browser.mjs), not a test driver: a test
// driver records every socket frame's bytes, work the page's user never pays and the floor does
// not pay either.
// Then memory with 20 shells open: the proportional set size of kivo with its shells and of the
// browser's processes, beside 20 bare shells in bare pseudo terminals and the browser with a blank
// page. Run by `make bench` (bench/run.sh).
import { spawn } from "node:child_process";
import {
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { table_row } from "./bench_table.mjs";
import { launch_pipe_browser } from "./pipe_browser.mjs";

const ui = resolve(fileURLToPath(import.meta.url), "../../ui");
const { CHROMIUM, descendants, missing_parts, seeded_state, start_app } =
  await import(join(ui, "e2e/harness.mjs"));

const BYTES = 32 * 1024 * 1024;
// Each round runs the page and the floors one after the other, so that they share the machine's
// load of the moment, the page first in even rounds and last in odd ones, so that none always
// runs in another's wake; the table takes the medians of the rounds, and the note the ratio of
// each round. The first two rounds of each input warm all up (the emulators' code, the shell's
// pipeline, the page cache of the log), one in each order, and are not counted: their ratios
// swing the most.
const WARM_UP_ROUNDS = 2;
const ROUNDS = 9;

// One line of the log: a time, a coloured level, a source place and a message, ended by CR LF.
function log_line(i) {
  const levels = [
    "\x1b[32mINFO\x1b[0m ",
    "\x1b[33mWARN\x1b[0m ",
    "\x1b[36mDEBUG\x1b[0m",
    "\x1b[31mERROR\x1b[0m",
  ];
  const s = String(i % 60).padStart(2, "0");
  const ms = String(i % 1000).padStart(3, "0");
  return (
    `2026-01-01T12:${String(Math.floor(i / 60) % 60).padStart(2, "0")}:${s}.${ms}Z ` +
    `${levels[i % 4]} \x1b[2msrc/server/handlers/request_${i % 37}.ts:${(i * 7) % 500}\x1b[22m ` +
    `request ${i} handled in ${(i * 13) % 97} ms, ${(i * 31) % 4096} bytes\r\n`
  );
}

function make_log(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const line = log_line(i);
    parts.push(line);
    size += Buffer.byteLength(line);
  }
  return Buffer.from(parts.join("")).subarray(0, bytes);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The proportional set size of a process and all its descendants, in MiB.
function pss_of_tree(root) {
  const parent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(
        Number(name),
        Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]),
      );
    } catch {
      // gone meanwhile
    }
  }
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parent) {
      if (!tree.has(pid) && tree.has(ppid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  let kib = 0;
  for (const pid of tree) {
    try {
      const m = /^Pss:\s+(\d+)/m.exec(
        readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"),
      );
      if (m) kib += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024;
}

// The browser's own processes: the descendants of this process that are not kivo's.
function browser_pss(kivo_pid) {
  return (
    pss_of_tree(process.pid) -
    (kivo_pid ? pss_of_tree(kivo_pid) : 0) -
    pss_of_tree_self()
  );
}
function pss_of_tree_self() {
  try {
    const m = /^Pss:\s+(\d+)/m.exec(
      readFileSync(`/proc/self/smaps_rollup`, "utf8"),
    );
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

// 20 bare shells, each in a bare pseudo terminal of its own (a small Python helper holds them).
async function bare_shells_pss(count) {
  const helper = spawn(
    "python3",
    [
      "-c",
      `import os, pty, sys, time
kids = []
for _ in range(${count}):
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
    kids.append((pid, fd))
time.sleep(1.5)
for pid, fd in kids:
    try: os.read(fd, 65536)
    except OSError: pass
print(" ".join(str(p) for p, _ in kids), flush=True)
sys.stdin.read()`,
    ],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  const pids = await new Promise((done) =>
    helper.stdout.once("data", (d) =>
      done(String(d).trim().split(" ").map(Number)),
    ),
  );
  const mib = pids.reduce((sum, pid) => sum + pss_of_tree(pid), 0);
  helper.kill("SIGKILL");
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // ended with its helper
    }
  }
  return mib;
}

const missing = missing_parts();
if (missing) {
  console.error(missing);
  process.exit(1);
}

const folder = mkdtempSync(join(tmpdir(), "kivo-flood-"));
const log = make_log(BYTES);
writeFileSync(join(folder, "log.txt"), log);
const state = seeded_state();
state.projects = [
  {
    ...state.projects[0],
    location: { kind: "local", path: folder },
    git: false,
  },
];
state.tasks = [];
const app = await start_app(state);
const browser = await launch_pipe_browser(CHROMIUM, [
  "--disable-gpu",
  "--disable-quic",
]);
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
try {
  let page = await browser.new_page(app.address(), {
    width: 1440,
    height: 900,
    bypass_csp: true,
  });
  await page.wait_for(() => document.querySelector(".app[data-ready]"));
  await page.press("Control+Shift+T");
  await page.wait_for(() => document.querySelector(".xterm"));
  await pause(500);
  await page.click(".xterm");
  // The pane's columns and rows as its programs see them, for the floor's emulator.
  await page.type("stty size");
  await page.press("Enter");
  const grid = await page.wait_for(() => {
    for (const row of document.querySelectorAll(".xterm-rows > div")) {
      const m = /^(\d+) (\d+)\s*$/.exec(row.textContent ?? "");
      if (m) return { rows: Number(m[1]), cols: Number(m[2]) };
    }
    return null;
  });
  await page.type("stty -opost");
  await page.press("Enter");
  await pause(300);
  await page.add_script(
    readFileSync(join(ui, "node_modules/@xterm/xterm/lib/xterm.js"), "utf8"),
  );

  // The floor copies the page's pane: its place, size, columns and rows, font, line height,
  // scrollback, cursor and focus.
  const pane = await page.evaluate((grid) => {
    const xterm = document.querySelector(".xterm");
    const rows = xterm.querySelector(".xterm-rows");
    const box = xterm.parentElement.getBoundingClientRect();
    const font = getComputedStyle(rows ?? xterm);
    return {
      left: box.left,
      top: box.top,
      width: box.width,
      height: box.height,
      webgl: !rows,
      font_family: font.fontFamily,
      font_size: parseFloat(font.fontSize),
      cols: grid.cols,
      rows: grid.rows,
    };
  }, grid);

  const inputs = {
    flood: {
      command: `head -c ${BYTES} /dev/zero | tr '\\0' 'a'`,
      floor: "flood",
    },
    log: { command: `cat log.txt`, floor: "log" },
  };
  const results = {};
  for (const [name, input] of Object.entries(inputs)) {
    const ours = [];
    const floors = [];
    const in_turns = [];
    // The floor's bytes, made once per input before any clock starts, so that the garbage of
    // making them is not collected inside a timed round.
    await page.evaluate(
      ({ total, kind, line }) => {
        let bytes;
        if (kind === "flood") {
          bytes = new Uint8Array(total).fill(97);
        } else {
          const log_line = new Function(`return (${line})`)();
          const parts = [];
          let size = 0;
          const encoder = new TextEncoder();
          for (let i = 0; size < total; i++) {
            const b = encoder.encode(log_line(i));
            parts.push(b);
            size += b.length;
          }
          bytes = new Uint8Array(size);
          let at = 0;
          for (const p of parts) {
            bytes.set(p, at);
            at += p.length;
          }
          bytes = bytes.subarray(0, total);
        }
        // The same bytes in pieces of 32 KiB, as the back end reads them.
        const pieces = [];
        for (let at = 0; at < total; at += 32768)
          pieces.push(bytes.slice(at, at + 32768));
        window.__kivo_floor_pieces = pieces;
      },
      { total: BYTES, kind: input.floor, line: log_line.toString() },
    );
    await pause(500);

    // The page: from the Enter that the page handled to the rows that show the mark the shell
    // prints on a line of its own once the program ended (the typed line holds its format only).
    const run_page = async (round) => {
      await page.click(".xterm");
      const mark = `kivo-bench-${name}-${round}`;
      await page.type(
        `${input.command}; printf '\\r\\nkivo-bench-%s-%d\\r\\n' ${name} ${round}`,
      );
      await pause(300);
      await page.evaluate((mark) => {
        window.__kivo_page_round = new Promise((done, fail) => {
          let started = null;
          const on_key = (event) => {
            if (event.key === "Enter" && started === null)
              started = event.timeStamp;
          };
          document.addEventListener("keydown", on_key, true);
          const rows = document.querySelector(".xterm-rows");
          // Called after each redraw of the rows: one text of all rows first, so that the page
          // pays little for being watched; the mark's own row only once that text holds it.
          const shown = () =>
            rows.textContent.includes(mark) &&
            [...rows.children].some((row) => row.textContent?.trim() === mark);
          const observer = new MutationObserver(() => {
            if (started === null || !shown()) return;
            const ms = performance.now() - started;
            observer.disconnect();
            document.removeEventListener("keydown", on_key, true);
            clearTimeout(timer);
            done(ms);
          });
          const timer = setTimeout(() => {
            observer.disconnect();
            fail(new Error(`${mark} not shown within 180 s`));
          }, 180_000);
          observer.observe(rows, { childList: true, subtree: true });
        });
      }, mark);
      await page.press("Enter");
      const ms = await page.evaluate(() => window.__kivo_page_round);
      return BYTES / (ms / 1000) / 2 ** 20;
    };

    // The floor: from its first write to the frame after xterm.js processed the last piece, when
    // its rows show it. `in_turns` feeds it as the page's pane does instead of all at once: at
    // most 128 KiB of whole pieces a turn, the next turn a later task of the page once xterm.js
    // processed the last one, so that the price of the turns themselves shows apart.
    const run_floor = async (in_turns) => {
      const ms = await page.evaluate(
        async ({ pane, in_turns }) => {
          const host = document.createElement("div");
          host.style.cssText = `position:fixed;left:${pane.left}px;top:${pane.top}px;width:${pane.width}px;height:${pane.height}px;z-index:1000`;
          document.body.append(host);
          const t = new window.Terminal({
            cols: pane.cols,
            rows: pane.rows,
            scrollback: 5000,
            fontFamily: pane.font_family,
            fontSize: pane.font_size,
            lineHeight: 1.2,
            cursorBlink: true,
          });
          t.open(host);
          // Focused like the page's pane, whose user just typed the command: its cursor blinks
          // and its input element follows the cursor.
          t.focus();
          const pieces = window.__kivo_floor_pieces;
          const t0 = performance.now();
          await new Promise((done) => {
            if (!in_turns) {
              pieces.forEach((p, i) =>
                t.write(p, i === pieces.length - 1 ? done : undefined),
              );
              return;
            }
            const signal = new MessageChannel();
            let next = 0;
            const turn = () => {
              let written = 0;
              while (next < pieces.length && written < 131_072) {
                const p = pieces[next++];
                written += p.length;
                if (next === pieces.length) t.write(p, done);
                else if (written >= 131_072)
                  t.write(p, () => signal.port2.postMessage(null));
                else t.write(p);
              }
            };
            signal.port1.onmessage = turn;
            turn();
          });
          // xterm.js asked for its frame while it wrote: this one runs after it has drawn.
          await new Promise((drawn) => requestAnimationFrame(() => drawn()));
          const ms = performance.now() - t0;
          t.dispose();
          host.remove();
          return ms;
        },
        { pane, in_turns },
      );
      return BYTES / (ms / 1000) / 2 ** 20;
    };

    const sides = [
      ["page", (round) => run_page(round)],
      ["floor", () => run_floor(false)],
      ["turns", () => run_floor(true)],
    ];
    for (let round = 0; round < WARM_UP_ROUNDS + ROUNDS; round++) {
      const speed = {};
      for (const [side, run] of round % 2 === 0
        ? sides
        : [...sides].reverse()) {
        speed[side] = await run(round);
        await pause(500);
      }
      if (round >= WARM_UP_ROUNDS) {
        ours.push(speed.page);
        floors.push(speed.floor);
        in_turns.push(speed.turns);
      }
    }
    await page.evaluate(() => {
      delete window.__kivo_floor_pieces;
    });
    results[name] = { ours, floors };
    const ratios = ours.map((o, i) => o / floors[i]);
    const spread = `${ratios.map((r) => r.toFixed(2)).join(", ")}, median ${median(ratios).toFixed(2)}`;
    const turn_ratios = ours.map((o, i) => o / in_turns[i]);
    const turn_spread = `${turn_ratios.map((r) => r.toFixed(2)).join(", ")}, median ${median(turn_ratios).toFixed(2)}`;
    const renderer = pane.webgl ? "WebGL" : "DOM";
    console.log(
      `${name}: page ${ours.map((x) => x.toFixed(1)).join(", ")} MiB/s; xterm.js alone ${floors.map((x) => x.toFixed(1)).join(", ")} MiB/s; ratios ${spread}; xterm.js alone in 128 KiB turns ${in_turns.map((x) => x.toFixed(1)).join(", ")} MiB/s; ratios ${turn_spread} (${renderer} renderer, ${pane.cols}x${pane.rows})`,
    );
    const input_name =
      name === "flood" ? "a flood of one character" : "a log of coloured lines";
    table_row(
      `page emulator, ${input_name} (32 MiB)`,
      median(ours),
      median(floors),
      "MiB/s",
      `floor: xterm.js alone on the same bytes, size and options (${renderer} renderer); ratio per run ${spread}`,
      { ratio_min: 0.8 },
    );
    table_row(
      `page emulator, ${input_name}, beside xterm.js in 128 KiB turns`,
      median(ours),
      median(in_turns),
      "MiB/s",
      `floor: xterm.js alone on the same bytes, fed as the pane feeds it: at most 128 KiB a turn, each turn a later task once the last one was processed; ratio per run ${turn_spread}`,
    );
  }

  // Memory with 20 shells open.
  for (let i = 1; i < 20; i++) await page.press("Control+Shift+T");
  await page.wait_for(() => document.querySelectorAll(".xterm").length >= 20);
  await pause(2000);
  const shells = descendants(app.kivo.pid).filter((p) =>
    p.endsWith(" bash"),
  ).length;
  const kivo_mib = pss_of_tree(app.kivo.pid);
  const browser_mib = browser_pss(app.kivo.pid);
  await page.close();
  page = await browser.new_page("about:blank", { width: 1440, height: 900 });
  await pause(1500);
  const blank_browser_mib = browser_pss(app.kivo.pid);
  const kivo_alone = pss_of_tree(app.kivo.pid);
  const shells_mib = await bare_shells_pss(20);
  console.log(
    `memory with ${shells} shells: kivo and its shells ${kivo_mib.toFixed(1)} MiB, the browser ${browser_mib.toFixed(1)} MiB; bare shells ${shells_mib.toFixed(1)} MiB, the browser with a blank page ${blank_browser_mib.toFixed(1)} MiB; kivo once they closed ${kivo_alone.toFixed(1)} MiB`,
  );
  table_row(
    "memory with 20 shells open: kivo, its shells and the browser (PSS)",
    kivo_mib + browser_mib,
    shells_mib + blank_browser_mib,
    "MiB",
    "floor: 20 bare shells in bare pseudo terminals and the browser with a blank page",
  );
} finally {
  await browser.close();
  await app.close();
  rmSync(folder, { recursive: true, force: true });
}

// The page's terminal emulator in Chromium against the real kivo, each figure beside its floor
// measured in the same run: bytes per second from a shell's program to the page's emulator (from
// the Enter that starts the program to the page showing the line the shell prints after it),
// beside xterm.js writing the same bytes alone in the same page, in pieces of 32 KiB as the back
// end reads them: an emulator of the same columns and rows, settings and renderer as the page's
// pane. Two inputs: a flood of one character, and a log of coloured lines. The shell's output
// post-processing is off (stty -opost; the log's lines end in CR LF), so the pseudo terminal
// passes the bytes as they are and the figure is the road from the pty to the emulator, not the
// kernel's line discipline.
// The browser is driven over a bare DevTools pipe (pipe_browser.mjs), not a test driver: a test
// driver records every socket frame's bytes, work the page's user never pays and the floor does
// not pay either. The page's figure includes the last frame drawn; the floor's ends when xterm.js
// has processed the last piece.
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
// Each round runs the page and then the floor, so that the two share the machine's load of the
// moment; the table takes the medians of the rounds, and the note the ratio of each round. The
// first round of each input warms both up (the emulators' code, the shell's pipeline, the page
// cache of the log) and is not counted: its ratio swings the most.
const WARM_UP_ROUNDS = 1;
const ROUNDS = 7;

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
    for (let round = 0; round < WARM_UP_ROUNDS + ROUNDS; round++) {
      await page.click(".xterm");
      // The shell prints the mark on a line of its own once the program ended (the typed line
      // holds its format only).
      const mark = `kivo-bench-${round}`;
      await page.type(
        `${input.command}; printf '\\r\\nkivo-bench-%d\\r\\n' ${round}`,
      );
      await pause(300);
      const started = Date.now();
      await page.press("Enter");
      await page.wait_for(
        (mark) =>
          [...document.querySelectorAll(".xterm-rows > div")].some(
            (row) => row.textContent?.trim() === mark,
          ),
        mark,
        180_000,
      );
      const page_speed = BYTES / ((Date.now() - started) / 1000) / 2 ** 20;
      await pause(500);

      const ms = await page.evaluate(
        async ({ total, pane, kind, line }) => {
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
          // The same bytes in pieces of 32 KiB, made before the clock starts.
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
          const pieces = [];
          for (let at = 0; at < total; at += 32768)
            pieces.push(bytes.slice(at, at + 32768));
          const t0 = performance.now();
          await new Promise((done) => {
            pieces.forEach((p, i) =>
              t.write(p, i === pieces.length - 1 ? done : undefined),
            );
          });
          const ms = performance.now() - t0;
          t.dispose();
          host.remove();
          return ms;
        },
        { total: BYTES, pane, kind: input.floor, line: log_line.toString() },
      );
      if (round >= WARM_UP_ROUNDS) {
        ours.push(page_speed);
        floors.push(BYTES / (ms / 1000) / 2 ** 20);
      }
      await pause(300);
    }
    results[name] = { ours, floors };
    const ratios = ours.map((o, i) => o / floors[i]);
    const spread = `${ratios.map((r) => r.toFixed(2)).join(", ")}, median ${median(ratios).toFixed(2)}`;
    console.log(
      `${name}: page ${ours.map((x) => x.toFixed(1)).join(", ")} MiB/s; xterm.js alone ${floors.map((x) => x.toFixed(1)).join(", ")} MiB/s; ratios ${spread} (${pane.webgl ? "WebGL" : "DOM"} renderer, ${pane.cols}x${pane.rows})`,
    );
    table_row(
      `page emulator, ${name === "flood" ? "a flood of one character" : "a log of coloured lines"} (32 MiB)`,
      median(ours),
      median(floors),
      "MiB/s",
      `floor: xterm.js alone on the same bytes, size and options (${pane.webgl ? "WebGL" : "DOM"} renderer); ratio per run ${spread}`,
      { ratio_min: 0.8 },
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

// Test harness for the page in a real browser: starts the real `kivo --serve` with its data in a
// temporary folder, checks that it serves the page of ui/dist, and drives Debian's Chromium.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const UI_DIR = resolve(here, "..");
export const REPO_DIR = resolve(UI_DIR, "..");
export const DIST_DIR = join(UI_DIR, "dist");

/** The kivo executable: $KIVO_EXE, else the CI build's. */
export const KIVO_EXE = resolve(REPO_DIR, process.env.KIVO_EXE ?? "build/ci/apps/desktop/kivo");

/** The stand-in coding agents of the CI build. */
export const AGENTS_DIR = resolve(
  REPO_DIR,
  process.env.KIVO_AGENTS_DIR ?? "build/ci/tests/agents/bin",
);

/** The browser: $CHROMIUM, else Debian's. */
export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

/** Why the browser tests cannot run on this machine, or null when they can. */
export function missing_parts() {
  if (!existsSync(KIVO_EXE)) return `kivo is not built (${KIVO_EXE}); build it or set KIVO_EXE`;
  if (!existsSync(CHROMIUM))
    return `no Chromium at ${CHROMIUM}; install Debian's chromium or set CHROMIUM`;
  if (!existsSync(join(DIST_DIR, "index.html")))
    return "the page is not built (run npm run build in ui/)";
  return null;
}

/**
 * A fresh data folder, with a state.json when `state` is given. It is also kivo's HOME, whose
 * login profile puts the stand-in agents first on PATH (terminals start login shells). `prefix`
 * begins its name (one with a blank makes a HOME whose paths need quoting).
 */
export function make_data_dir(state, prefix = "kivo-page-") {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  writeFileSync(join(dir, ".bash_profile"), `export PATH="${AGENTS_DIR}:$PATH"\n`);
  if (state) writeFileSync(join(dir, "state.json"), JSON.stringify(state, null, 2));
  return dir;
}

/**
 * Starts `kivo --serve` on `data_dir` and waits for its page address. The answer's stop() ends
 * the process (and waits for it); a process left running is killed when the test process exits.
 * `exe` runs another kivo file (a copy that an update replaces, say).
 */
export async function start_kivo(data_dir, env = {}, exe = KIVO_EXE) {
  const child = spawn(exe, ["--serve"], {
    env: {
      ...process.env,
      ...env,
      KIVO_DATA_DIR: data_dir,
      HOME: data_dir,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const kill = () => child.kill("SIGKILL");
  process.once("exit", kill);
  let stderr = "";
  let out = "";
  child.stderr.on("data", (d) => (stderr += d));
  const address = await new Promise((resolve_address, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`kivo printed no address in 15 s: ${stderr}`)),
      15000,
    );
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n").find((l) => l.startsWith("http://"));
      if (line) {
        clearTimeout(timer);
        resolve_address(line.trim());
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`kivo ended (${code}) before printing its address: ${stderr}`));
    });
  });
  const url = new URL(address);
  const exited = new Promise((r) => child.once("exit", r));
  return {
    address,
    pid: child.pid,
    origin: url.origin,
    port: Number(url.port),
    token: new URLSearchParams(url.hash.slice(1)).get("t"),
    data_dir,
    stderr: () => stderr,
    stdout: () => out,
    exited: () => child.exitCode !== null || child.signalCode !== null,
    async stop() {
      process.removeListener("exit", kill);
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
      await exited;
      clearTimeout(timer);
    },
  };
}

/** The processes running below `pid` (children, their children...), as "pid command" lines. */
export function descendants(pid) {
  const parent_of = new Map();
  const name_of = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const fields = stat.slice(close + 2).split(" ");
      if (fields[0] === "Z") continue;
      parent_of.set(Number(entry), Number(fields[1]));
      name_of.set(Number(entry), stat.slice(stat.indexOf("(") + 1, close));
    } catch {
      // ended while being read
    }
  }
  const below = (p) => {
    for (let q = parent_of.get(p); q !== undefined; q = parent_of.get(q))
      if (q === pid) return true;
    return false;
  };
  return [...parent_of.keys()].filter(below).map((p) => `${p} ${name_of.get(p)}`);
}

/** Sends one command to kivo as the page does. */
export async function call(kivo, command, args = {}, headers = {}) {
  const response = await fetch(`${kivo.origin}/ipc/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "X-Kivo-Token": kivo.token, "Content-Type": "application/json", ...headers },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  let body = text;
  try {
    body = JSON.parse(text);
  } catch {
    // plain text (a refusal)
  }
  return { status: response.status, body };
}

/** True when kivo serves the page built in ui/dist from its embedded assets. */
export async function serves_built_page(kivo) {
  try {
    const response = await fetch(`${kivo.origin}/index.html`);
    if (response.status !== 200) return false;
    const served = Buffer.from(await response.arrayBuffer());
    return served.equals(readFileSync(join(DIST_DIR, "index.html")));
  } catch {
    return false;
  }
}

/**
 * A running kivo serving the page from its embedded assets, and the address the page is opened
 * at. Fails when kivo carries another build of the page than ui/dist (rebuild kivo). `env`
 * adds to kivo's environment (a folder of stand-in programs first on PATH, say); `prefix` begins
 * the name of its data folder and HOME; `exe` runs another kivo file (a copy an update replaces).
 */
export async function start_app(state, { env = {}, prefix, exe = KIVO_EXE } = {}) {
  const data_dir = make_data_dir(state, prefix);
  let kivo = await start_kivo(data_dir, env, exe);
  if (!(await serves_built_page(kivo))) {
    await kivo.stop();
    rmSync(data_dir, { recursive: true, force: true });
    throw new Error(
      `${KIVO_EXE} does not carry the page built in ui/dist: rebuild kivo after building the page`,
    );
  }
  return {
    get kivo() {
      return kivo;
    },
    /** The page address with this start's token. */
    address: () => kivo.address,
    page_origin: () => kivo.origin,
    /** Ends kivo (the page stays open). */
    stop_kivo: () => kivo.stop(),
    /** Starts kivo again on the same data folder: same port, new token. */
    async restart_kivo() {
      await kivo.stop();
      kivo = await start_kivo(data_dir, env, exe);
      return kivo;
    },
    async close() {
      await kivo.stop();
      rmSync(data_dir, { recursive: true, force: true });
    },
  };
}

/** Headless Chromium from Debian, with the flags this machine needs and any `extra` ones. */
export function launch_browser({ extra = [] } = {}) {
  const args = [
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    ...extra,
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args });
}

/**
 * Opens a page that records its console errors, failed requests and CSP violations; the
 * answer's `problems()` lists them.
 */
export async function open_page(browser, address, { locale = "pt-BR", viewport } = {}) {
  const context = await browser.newContext({
    locale,
    viewport: viewport ?? { width: 1440, height: 900 },
  });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("response", (r) => {
    if (r.status() >= 400) problems.push(`HTTP ${r.status()} ${r.url()}`);
  });
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  const requests = [];
  page.on("request", (r) => requests.push(r));
  // Leaving a page while agents run asks first: the tests leave (a reload is their choice), and
  // the question is counted.
  const leaving = [];
  page.on("dialog", (d) => {
    if (d.type() !== "beforeunload") return d.dismiss();
    leaving.push(Date.now());
    return d.accept();
  });
  // Everything the back end sends over the WebSocket, terminal output included; the binary
  // frames also as they came: channel id, index and bytes. And the text frames the page sends.
  let received = "";
  const binary = [];
  const sent = [];
  page.on("websocket", (ws) => {
    ws.on("framesent", (f) => {
      if (typeof f.payload === "string") sent.push(f.payload);
    });
    ws.on("framereceived", (f) => {
      if (typeof f.payload === "string") {
        received += f.payload;
        return;
      }
      received += f.payload.toString("latin1");
      if (f.payload.length >= 8) {
        binary.push({
          channel: f.payload.readUInt32LE(0),
          index: f.payload.readUInt32LE(4),
          bytes: f.payload.subarray(8),
        });
      }
    });
  });
  await page.goto(address);
  return {
    context,
    page,
    requests,
    received: () => received,
    binary: () => binary,
    sent: () => sent,
    problems: () => [...problems],
    asked_to_leave: () => leaving.length,
  };
}

/**
 * What the browser tests of one `describe` block share: Chromium launched before its tests, with
 * git's test identity, and a scratch folder named kivo-<prefix>-…; both gone after them. Call it
 * inside the block. `browser` and `folders` are there once the tests run; `with_page(state,
 * body, options)` starts kivo on `state`, opens the page at `options.locale` (else the block's)
 * and `options.viewport` (in the view mode `options.mode`, kept in local storage, when given),
 * waits until it is ready and runs `body` with the app and the opened page (and what
 * `options.before_open(app)` answers, run before the page opens); then the page and kivo are
 * closed. `options.env` and `options.prefix` go to start_app. With
 * `no_page_errors`, an error thrown on the page fails the test.
 */
export function page_suite(prefix, { locale = "en", no_page_errors = false } = {}) {
  let browser;
  let folders;
  before(async () => {
    use_test_git_identity();
    browser = await launch_browser();
    folders = mkdtempSync(join(tmpdir(), `kivo-${prefix}-`));
  });
  after(async () => {
    await browser?.close();
    rmSync(folders, { recursive: true, force: true });
  });
  return {
    get browser() {
      return browser;
    },
    get folders() {
      return folders;
    },
    async with_page(state, body, options = {}) {
      const app = await start_app(state, { env: options.env, prefix: options.prefix });
      try {
        const made = options.before_open ? await options.before_open(app) : {};
        const opened = await open_page(browser, app.address(), {
          locale: options.locale ?? locale,
          viewport: options.viewport,
        });
        if (options.mode) {
          await opened.page.evaluate((m) => localStorage.setItem("kivo.mode", m), options.mode);
          await opened.page.reload();
        }
        await opened.page.waitForSelector(".app[data-ready]");
        await body({ app, ...made, ...opened });
        if (no_page_errors) {
          // (Refused calls show as failed requests: the browser has no message box, for one.)
          const thrown = opened.problems().filter((p) => p.startsWith("page error"));
          assert.deepEqual(thrown, [], "nothing thrown on the page");
        }
        await opened.context.close();
      } finally {
        await app.close();
      }
    },
  };
}

/** A board with one git project and one started task in the "progress" column. */
export function seeded_state() {
  const columns = [
    { id: "backlog", name: "", color: "#9aa3b2", rule: "note" },
    { id: "progress", name: "", color: "#9ec0f5", rule: "working" },
    { id: "waiting", name: "", color: "#f2b661", rule: "waiting" },
    { id: "review", name: "", color: "#7dd3a8", rule: "done" },
    { id: "done", name: "", color: "#6b7380", rule: null },
  ];
  const task = (id, title, column) => ({
    id,
    project_id: "p-shop",
    title,
    prompt: title,
    branch: `kivo/${id}`,
    worktree: `/home/dev/kivo/shop/${id}`,
    agent: "claude",
    port: 3101,
    install_deps: false,
    created_at: 1760000000,
    started: true,
    own_session: true,
    draft: null,
    column,
    column_since: 1760000000,
    pinned: false,
    pr: null,
    in_project: false,
  });
  return {
    projects: [
      {
        id: "p-shop",
        name: "shop-web",
        location: { kind: "local", path: "/home/dev/shop-web" },
        base_branch: "main",
        git: true,
        board: { columns },
      },
      {
        id: "p-notes",
        name: "notes",
        location: { kind: "wsl", distro: "Ubuntu", path: "/home/dev/notes" },
        base_branch: "main",
        git: false,
        board: { columns },
      },
    ],
    tasks: [
      task("t-checkout", "Checkout with Pix", "progress"),
      task("t-review", "Order page copy", "review"),
    ],
    settings: {},
    links: [],
    links_paused: false,
  };
}

/**
 * kivo runs with its data folder as HOME, so git there has no identity of its own: the tests give
 * the commits it makes (a project's first commit on "init", merges) one through the environment.
 */
export function use_test_git_identity() {
  for (const k of ["AUTHOR", "COMMITTER"]) {
    process.env[`GIT_${k}_NAME`] ??= "Kivo Test";
    process.env[`GIT_${k}_EMAIL`] ??= "test@kivo.invalid";
  }
}

/** A stand-in program in `bin`: a shell script that logs "<name> <args>" and runs `body`. */
export function standin(bin, name, body) {
  const file = join(bin, name);
  writeFileSync(
    file,
    `#!/bin/sh\nprintf '%s\\t%s\\n' "${name}" "$*" >> "${join(bin, "calls.log")}"\n${body}\n`,
  );
  chmodSync(file, 0o755);
}

/** The arguments of every run of the stand-in `name` in `bin`, oldest first. */
export function calls_of(bin, name) {
  const log = join(bin, "calls.log");
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8")
    .split("\n")
    .filter((l) => l.startsWith(`${name}\t`))
    .map((l) => l.slice(name.length + 1));
}

/**
 * Opens `address` in a new page of `context`, in the view `mode`, and answers the page and its
 * first frame: once an element matching `holds` is drawn and the frame that holds it has painted
 * (before any later task runs), the box of each element matching `container` and of the `items`
 * drawn inside it, as { top, bottom, items: [{ top, bottom }] }.
 */
export async function first_frame(context, address, { mode, holds, container, items }) {
  const page = await context.newPage();
  await page.addInitScript((m) => localStorage.setItem("kivo.mode", m), mode);
  await page.addInitScript((q) => {
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom };
    };
    window.__first_frame = new Promise((resolve) => {
      const seen = new MutationObserver(() => {
        if (!document.querySelector(q.holds)) return;
        seen.disconnect();
        const read = () =>
          [...document.querySelectorAll(q.container)].map((c) => ({
            ...box(c),
            items: [...c.querySelectorAll(q.items)].map(box),
          }));
        requestAnimationFrame(() => setTimeout(() => resolve(read()), 0));
      });
      seen.observe(document, { childList: true, subtree: true });
    });
  }, { holds, container, items });
  await page.goto(address);
  return { page, boxes: await page.evaluate(() => window.__first_frame) };
}

/**
 * Waits until `check` answers something true (its answer), at most `ms`; the failure names
 * `what` (a text, or a function that gives one at the time).
 */
export async function until(what, check, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) {
      throw new Error(`waited ${ms} ms for ${typeof what === "function" ? what() : what}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** A git repository with one commit in `dir` (made when missing). */
export function git_repository(dir) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "README.md"), "hello\n");
  const run = (...args) =>
    execFileSync("git", ["-c", "user.name=t", "-c", "user.email=t@t", ...args], {
      cwd: dir,
      stdio: "ignore",
    });
  run("init", "-q", "-b", "main");
  run("add", ".");
  run("commit", "-qm", "first");
  return dir;
}

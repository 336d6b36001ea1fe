// A flood of terminal output in Chromium against the real kivo: bytes per second from a shell's
// program to the page's emulator (measured by the page's own acknowledgements, from the Enter
// that starts the program), beside xterm.js writing the same bytes alone in the same page (the
// floor): an emulator of the same size, settings and renderer as the page's pane, so that the
// ratio is the cost of the road from the pty to the emulator; and the bytes each rendered frame
// carried in both. Then the page's JavaScript heap with 20 open terminals beside the same page
// with none. Run by hand: node bench/terminal_flood.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ui = resolve(fileURLToPath(import.meta.url), "../../ui");
const { launch_browser, missing_parts, seeded_state, start_app } = await import(
  join(ui, "e2e/harness.mjs")
);

const FLOOD_BYTES = 32 * 1024 * 1024;
const TURN = 131_072;

const missing = missing_parts();
if (missing) {
  console.error(missing);
  process.exit(1);
}

const folder = mkdtempSync(join(tmpdir(), "kivo-flood-"));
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
const browser = await launch_browser();
try {
  const context = await browser.newContext({
    bypassCSP: true,
    viewport: { width: 1440, height: 900 },
  });
  const page = await context.newPage();
  let shown = 0;
  page.on("request", (r) => {
    if (r.url().endsWith("/ipc/pty_shown"))
      shown += JSON.parse(r.postData() ?? "{}").bytes ?? 0;
  });
  await page.goto(app.address());
  await page.waitForSelector(".app[data-ready]");
  const heap = async () => {
    const cdp = await context.newCDPSession(page);
    await cdp.send("HeapProfiler.collectGarbage");
    // Chromium reports its metrics only once the domain is enabled.
    await cdp.send("Performance.enable");
    const { metrics } = await cdp.send("Performance.getMetrics");
    await cdp.detach();
    return metrics.find((m) => m.name === "JSHeapUsedSize").value / 2 ** 20;
  };
  await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
  const heap_empty = await heap();

  await page.keyboard.press("Control+Shift+T");
  const term = page.locator(".xterm").first();
  await term.waitFor();
  await page.waitForTimeout(500);
  await term.click();
  await page.keyboard.type(`head -c ${FLOOD_BYTES} /dev/zero | tr '\\0' 'a'`);
  await page.waitForTimeout(500);
  // Frames the page renders meanwhile: the bytes each frame carries tell the page's turns of at
  // most 128 KiB from the floor's 12 ms slices of parsing.
  const count_frames = () =>
    page.evaluate(() => {
      window.__frames = 0;
      const tick = () => {
        if (window.__frames < 0) return;
        window.__frames += 1;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
  const frames_counted = () =>
    page.evaluate(() => {
      const n = window.__frames;
      window.__frames = -1;
      return n;
    });
  shown = 0;
  await count_frames();
  const started = Date.now();
  await page.keyboard.press("Enter");
  while (shown < FLOOD_BYTES - TURN) {
    if (Date.now() - started > 120_000)
      throw new Error(`only ${shown} bytes shown in 120 s`);
    await page.waitForTimeout(20);
  }
  const page_rate = FLOOD_BYTES / ((Date.now() - started) / 1000);
  const page_frames = await frames_counted();

  // The floor copies the page's pane: its size, font, line height, scrollback and renderer.
  const pane = await page.evaluate(() => {
    const xterm = document.querySelector(".xterm");
    const rows = xterm.querySelector(".xterm-rows");
    const box = xterm.parentElement.getBoundingClientRect();
    const font = getComputedStyle(
      rows ?? xterm.querySelector(".xterm-helper-textarea") ?? xterm,
    );
    return {
      left: box.left,
      top: box.top,
      width: box.width,
      height: box.height,
      webgl: !rows, // the DOM renderer draws into .xterm-rows; the WebGL one removes them
      font_family: font.fontFamily,
      font_size: parseFloat(font.fontSize),
    };
  });
  await page.addScriptTag({
    path: join(ui, "node_modules/@xterm/xterm/lib/xterm.js"),
  });
  if (pane.webgl) {
    await page.addScriptTag({
      path: join(ui, "node_modules/@xterm/addon-webgl/lib/addon-webgl.js"),
    });
  }
  await count_frames();
  const floor_ms = await page.evaluate(
    async ({ total, pane }) => {
      const host = document.createElement("div");
      host.style.cssText = `position:fixed;left:${pane.left}px;top:${pane.top}px;width:${pane.width}px;height:${pane.height}px;z-index:1000`;
      document.body.append(host);
      const t = new window.Terminal({
        scrollback: 5000,
        fontFamily: pane.font_family,
        fontSize: pane.font_size,
        lineHeight: 1.2,
        cursorBlink: true,
      });
      t.open(host);
      if (pane.webgl) t.loadAddon(new window.WebglAddon.WebglAddon());
      const chunk = new Uint8Array(32 * 1024).fill(97);
      const t0 = performance.now();
      await new Promise((done) => {
        for (let sent = 0; sent < total; sent += chunk.length) {
          t.write(chunk, sent + chunk.length >= total ? done : undefined);
        }
      });
      const ms = performance.now() - t0;
      t.dispose();
      host.remove();
      return ms;
    },
    { total: FLOOD_BYTES, pane },
  );
  const floor_rate = FLOOD_BYTES / (floor_ms / 1000);
  const floor_frames = await frames_counted();

  for (let i = 1; i < 20; i++) await page.keyboard.press("Control+Shift+T");
  await page.waitForFunction(
    () => document.querySelectorAll(".xterm").length >= 20,
  );
  await page.waitForTimeout(1000);
  const heap_20 = await heap();

  const mb = (r) => (r / 2 ** 20).toFixed(1);
  console.log(
    `output to emulator: ${mb(page_rate)} MiB/s  xterm.js alone: ${mb(floor_rate)} MiB/s  ratio ${(page_rate / floor_rate).toFixed(2)}  (${pane.webgl ? "WebGL" : "DOM"} renderer)`,
  );
  const per_frame = (frames) => FLOOD_BYTES / Math.max(frames, 1) / 1024;
  console.log(
    `bytes per rendered frame: ${per_frame(page_frames).toFixed(0)} KiB  xterm.js alone: ${per_frame(floor_frames).toFixed(0)} KiB  ratio ${(per_frame(page_frames) / per_frame(floor_frames)).toFixed(2)}`,
  );
  console.log(
    `JS heap with 20 terminals: ${heap_20.toFixed(1)} MiB  with none: ${heap_empty.toFixed(1)} MiB  ratio ${(heap_20 / heap_empty).toFixed(2)}`,
  );
  await context.close();
} finally {
  await browser.close();
  await app.close();
  rmSync(folder, { recursive: true, force: true });
}

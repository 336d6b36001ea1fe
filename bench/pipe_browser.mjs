// Headless Chromium driven over the DevTools protocol on a pipe, with no domain switched on but
// what a command uses: unlike a test driver, it does not record the page's requests and socket
// frames (every frame's bytes encoded and shipped to the driver), so a page that streams a lot
// pays only for its own work.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** Chromium at `executable` with `args`; answers the browser once its pipe is open. */
export async function launch_pipe_browser(executable, args = []) {
  const profile = mkdtempSync(join(tmpdir(), "kivo-bench-chromium-"));
  const flags = [
    "--headless",
    "--remote-debugging-pipe",
    `--user-data-dir=${profile}`,
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-timer-throttling",
    "--disable-renderer-backgrounding",
    "--disable-backgrounding-occluded-windows",
    ...args,
  ];
  if (process.getuid?.() === 0) flags.push("--no-sandbox");
  flags.push("about:blank");
  const child = spawn(executable, flags, {
    stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"],
  });
  const kill = () => child.kill("SIGKILL");
  process.once("exit", kill);
  child.once("exit", () => process.off("exit", kill));
  const browser = new PipeBrowser(child, profile);
  await browser.send("Target.getTargets");
  return browser;
}

/**
 * PipeBrowser: the browser process and its protocol pipe.
 *
 * Lifecycle: made by launch_pipe_browser; close() ends the process and removes its profile.
 */
class PipeBrowser {
  #child;
  #profile;
  #next = 1;
  #waiting = new Map();
  #buffer = "";

  constructor(child, profile) {
    this.#child = child;
    this.#profile = profile;
    child.stdio[4].setEncoding("utf8");
    child.stdio[4].on("data", (text) => this.#read(text));
    child.once("exit", () => {
      for (const { fail } of this.#waiting.values())
        fail(new Error("the browser ended"));
      this.#waiting.clear();
    });
  }

  /** One protocol command, to the browser or to an attached session. */
  send(method, params = {}, sessionId = undefined) {
    const id = this.#next++;
    const message = { id, method, params, ...(sessionId ? { sessionId } : {}) };
    return new Promise((done, fail) => {
      this.#waiting.set(id, { done, fail });
      this.#child.stdio[3].write(`${JSON.stringify(message)}\0`);
    });
  }

  /** A new page of `width` x `height` CSS pixels at `url`, loaded. */
  async new_page(url, { width, height, bypass_csp = false }) {
    const { targetId } = await this.send("Target.createTarget", {
      url: "about:blank",
    });
    const { sessionId } = await this.send("Target.attachToTarget", {
      targetId,
      flatten: true,
    });
    const page = new PipePage(this, sessionId);
    await page.send("Emulation.setDeviceMetricsOverride", {
      width,
      height,
      deviceScaleFactor: 1,
      mobile: false,
    });
    await page.send("Emulation.setFocusEmulationEnabled", { enabled: true });
    if (bypass_csp) await page.send("Page.setBypassCSP", { enabled: true });
    await page.send("Page.navigate", { url });
    await page.wait_for(() => document.readyState === "complete");
    return page;
  }

  /** Ends the browser (asked first, killed after 5 s) and removes its profile. */
  async close() {
    const ended = new Promise((done) => {
      if (this.#child.exitCode !== null || this.#child.signalCode !== null)
        done();
      else this.#child.once("exit", done);
    });
    this.send("Browser.close").catch(() => undefined);
    const timer = setTimeout(() => this.#child.kill("SIGKILL"), 5000);
    await ended;
    clearTimeout(timer);
    // Its helper processes may still be writing the profile as they end.
    rmSync(this.#profile, {
      recursive: true,
      force: true,
      maxRetries: 10,
      retryDelay: 100,
    });
  }

  #read(text) {
    this.#buffer += text;
    for (
      let end = this.#buffer.indexOf("\0");
      end >= 0;
      end = this.#buffer.indexOf("\0")
    ) {
      const message = JSON.parse(this.#buffer.slice(0, end));
      this.#buffer = this.#buffer.slice(end + 1);
      const waiting =
        message.id === undefined ? undefined : this.#waiting.get(message.id);
      if (!waiting) continue;
      this.#waiting.delete(message.id);
      if (message.error) waiting.fail(new Error(`${message.error.message}`));
      else waiting.done(message.result);
    }
  }
}

const modifier_bits = { Alt: 1, Control: 2, Meta: 4, Shift: 8 };
const named_keys = {
  Enter: { code: "Enter", keyCode: 13, text: "\r" },
};

/** PipePage: one page of a PipeBrowser, its scripts, keys and mouse. */
class PipePage {
  #browser;
  #session;

  constructor(browser, session) {
    this.#browser = browser;
    this.#session = session;
  }

  send(method, params = {}) {
    return this.#browser.send(method, params, this.#session);
  }

  /** Closes the page. */
  async close() {
    const { targetInfo } = await this.send("Target.getTargetInfo");
    await this.#browser.send("Target.closeTarget", {
      targetId: targetInfo.targetId,
    });
  }

  /** The value of `fn(arg)` in the page, awaited when it is a promise. */
  async evaluate(fn, arg = undefined) {
    const { result, exceptionDetails } = await this.send("Runtime.evaluate", {
      expression: `(${fn})(${JSON.stringify(arg)})`,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) {
      throw new Error(
        exceptionDetails.exception?.description ?? exceptionDetails.text,
      );
    }
    return result.value;
  }

  /** Polls `fn(arg)` until it is truthy and answers it; throws after `ms`. */
  async wait_for(fn, arg = undefined, ms = 30_000) {
    const started = Date.now();
    for (;;) {
      const value = await this.evaluate(fn, arg).catch(() => undefined);
      if (value) return value;
      if (Date.now() - started > ms)
        throw new Error(`not true within ${ms} ms: ${fn}`);
      await new Promise((done) => setTimeout(done, 10));
    }
  }

  /** Runs a script file's text in the page. */
  async add_script(source) {
    const { exceptionDetails } = await this.send("Runtime.evaluate", {
      expression: source,
    });
    if (exceptionDetails) throw new Error(exceptionDetails.text);
  }

  /** A key press: "Enter", a letter or "Control+Shift+T". */
  async press(combination) {
    const parts = combination.split("+");
    const key = parts.pop();
    const modifiers = parts.reduce(
      (bits, name) => bits | modifier_bits[name],
      0,
    );
    const named = named_keys[key];
    const upper = key.toUpperCase();
    const event = named
      ? {
          key,
          code: named.code,
          windowsVirtualKeyCode: named.keyCode,
          text: named.text,
        }
      : {
          key: modifiers & modifier_bits.Shift ? upper : key.toLowerCase(),
          code: `Key${upper}`,
          windowsVirtualKeyCode: upper.charCodeAt(0),
        };
    const text = modifiers & ~modifier_bits.Shift ? undefined : event.text;
    await this.send("Input.dispatchKeyEvent", {
      type: "keyDown",
      modifiers,
      ...event,
      text,
    });
    await this.send("Input.dispatchKeyEvent", {
      type: "keyUp",
      modifiers,
      ...event,
    });
  }

  /** Text typed into the focused element, as an input method commits it. */
  async type(text) {
    await this.send("Input.insertText", { text });
  }

  /** A left click at the centre of the first element matching `selector`. */
  async click(selector) {
    const at = await this.wait_for((selector) => {
      const box = document.querySelector(selector)?.getBoundingClientRect();
      return box && box.width > 0
        ? { x: box.x + box.width / 2, y: box.y + box.height / 2 }
        : null;
    }, selector);
    for (const type of ["mousePressed", "mouseReleased"]) {
      await this.send("Input.dispatchMouseEvent", {
        type,
        ...at,
        button: "left",
        clickCount: 1,
      });
    }
  }
}

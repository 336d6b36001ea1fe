// Dictation in Chromium against the real kivo, whose test catalogue (KIVO_TEST_VOICE) offers
// the tiny whisper model from a loopback HTTPS server with a certificate made for the test, and
// whose fake microphone plays a WAV file: the offer and its download, recording and the text
// pasted without Enter into the tab active when recording began, silence, a refused
// microphone, presses that must start one recorder only, and web previews kept from the
// microphone.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launch_browser, open_page, seeded_state, start_app } from "./harness.mjs";
import {
  fake_microphone,
  JFK_WAV,
  missing_voice_parts,
  start_voice_fixture,
  write_silent_wav,
} from "./voice_fixture.mjs";

const missing = missing_voice_parts();

describe("dictation", { skip: missing ?? false }, () => {
  let voice, catalogue, silent;
  before(async () => {
    voice = await start_voice_fixture();
    catalogue = voice.catalogue();
    silent = join(voice.scratch, "silent.wav");
    write_silent_wav(silent);
  });
  after(async () => voice?.close());

  /**
   * A board with one project in a plain folder holding `files`; `task` adds a plain shell's
   * task in that folder.
   */
  function board(files = {}, task = false) {
    const dir = join(mkdtempSync(join(voice.scratch, "project-")), "shop");
    mkdirSync(dir, { recursive: true });
    for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
    const state = seeded_state();
    state.projects = [{ ...state.projects[0], location: { kind: "local", path: dir }, git: false }];
    const [seeded] = state.tasks;
    state.tasks = task
      ? [{ ...seeded, agent: "shell", branch: "", worktree: dir, in_project: true }]
      : [];
    return state;
  }

  /**
   * Runs `body` on a page of a fresh kivo whose fake microphone plays `wav`; `granted` false
   * leaves the microphone to the browser's own (refusing) prompt.
   */
  async function with_dictation(
    { wav = JFK_WAV, granted = true, installed = false, files = {}, task = false },
    body,
  ) {
    const browser = await launch_browser({ extra: fake_microphone(wav, granted) });
    const state = board(files, task);
    const app = await start_app(state, { env: { KIVO_TEST_VOICE: catalogue } });
    try {
      if (installed) voice.install(app.kivo.data_dir);
      const opened = await open_page(browser, app.address(), { locale: "en" });
      const { page } = opened;
      // Every microphone stream the page opens, to see that each is stopped.
      await page.evaluate(() => {
        window.__streams = [];
        const open = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
        navigator.mediaDevices.getUserMedia = async (c) => {
          const stream = await open(c);
          window.__streams.push(stream);
          return stream;
        };
      });
      await page.waitForSelector(".app[data-ready]");
      await body({ app, dir: state.projects[0].location.path, ...opened });
      await opened.context.close();
    } finally {
      await app.close();
      await browser.close();
    }
  }

  /** Opens a shell tab and waits for its terminal. */
  async function open_shell(page) {
    const before = await page.locator(".strip .tab").count();
    await page.keyboard.press("Control+Shift+T");
    await page.locator(".strip .tab").nth(before).waitFor();
    await page.locator(".stage > .layer > .pane[data-tab]:not(.hidden) .xterm").waitFor();
    return page.locator(".strip .tab").nth(before).getAttribute("data-tab");
  }

  const talk = (page) => page.locator(".voice-btn");
  const toast_text = async (page) => (await page.locator(".toast").innerText()).trim();
  const streams_ended = (page) =>
    page.evaluate(() =>
      window.__streams.map((s) => s.getTracks().every((t) => t.readyState === "ended")),
    );

  it("offers the model, shows the download, records by itself and pastes into the tab active when recording began, without Enter", async () =>
    with_dictation({}, async ({ page, requests }) => {
      const first = await open_shell(page);
      await open_shell(page);
      await page.locator(`.strip .tab[data-tab="${first}"]`).click();
      await talk(page).click();
      const offer = page.getByRole("dialog", { name: "Speech to text on your computer" });
      await offer.waitFor();
      assert.equal(
        await offer
          .getByRole("radio", { name: /Balanced · recommended\s*190 MB/ })
          .getAttribute("aria-checked"),
        "true",
      );
      assert.match(await offer.getByRole("radio", { name: /Light/ }).innerText(), /60 MB/);
      // Not now closes it; Talk opens it again.
      await offer.getByRole("button", { name: "Not now" }).click();
      await offer.waitFor({ state: "detached" });
      await talk(page).click();
      await offer.waitFor();

      const hold = voice.hold();
      await offer.getByRole("button", { name: "Download and record" }).click();
      await hold.reached;
      // Half the model has been sent: its share shows on the button and in the offer.
      await page.waitForFunction(() =>
        /^\s*[1-9]\d?%\s*$/.test(document.querySelector(".voice-btn")?.textContent ?? ""),
      );
      await offer.getByText(/Downloading the model… [1-9] of 8 MB/).waitFor();
      assert.equal(await offer.getByRole("radio", { name: /Light/ }).isDisabled(), true);
      hold.release();
      await page.locator(".voice-btn.rec").waitFor();
      await offer.waitFor({ state: "detached" });
      assert.equal(await talk(page).getAttribute("aria-pressed"), "true");

      // Another tab becomes active while recording; the text still goes to the first.
      const second = await page.locator(".strip .tab").nth(1).getAttribute("data-tab");
      await page.locator(`.strip .tab[data-tab="${second}"]`).click();
      await page.waitForTimeout(2500);
      assert.match(await talk(page).innerText(), /0:0[2-3]/);
      const answered = page.waitForResponse((r) => r.url().endsWith("/ipc/voice_transcribe"));
      await talk(page).click();
      const text = await (await answered).json();
      assert.equal(typeof text, "string");
      assert.notEqual(text.trim(), "", "the tiny model answers a word");
      await page.locator(".voice-btn:not(.busy):not(.rec)").waitFor();
      const writes = requests
        .filter((r) => r.url().endsWith("/ipc/pty_write"))
        .map((r) => JSON.parse(r.postData()));
      const pasted = writes.filter((w) => w.data.includes(text));
      assert.equal(pasted.length, 1, JSON.stringify(writes));
      assert.equal(pasted[0].id, first);
      assert.doesNotMatch(pasted[0].data, /[\r\n]/, "no Enter is pressed");
      assert.deepEqual(await streams_ended(page), [true]);
      // The model is installed now: Talk records at once.
      await talk(page).click();
      await page.locator(".voice-btn.rec").waitFor();
      await talk(page).click();
      await page.locator(".voice-btn:not(.busy):not(.rec)").waitFor();
    }));

  it("a held Ctrl+Shift+Space or a double press starts one recorder, and every track ends at stop", async () =>
    with_dictation({ installed: true }, async ({ page }) => {
      await open_shell(page);
      await page.keyboard.down("Control");
      await page.keyboard.down("Shift");
      for (let i = 0; i < 4; i++) await page.keyboard.down(" "); // the repeats of a held key
      await page.keyboard.up(" ");
      await page.keyboard.up("Shift");
      await page.keyboard.up("Control");
      await page.locator(".voice-btn.rec").waitFor();
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => window.__streams.length), 1);
      await page.keyboard.press("Control+Shift+Space");
      await page.locator(".voice-btn:not(.busy):not(.rec)").waitFor();
      assert.deepEqual(await streams_ended(page), [true]);

      await talk(page).dblclick();
      await page.locator(".voice-btn.rec").waitFor();
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => window.__streams.length), 2);
      await talk(page).click();
      await page.locator(".voice-btn:not(.busy):not(.rec)").waitFor();
      assert.deepEqual(await streams_ended(page), [true, true]);
    }));

  it("pastes into a note at its caret, without a line break", async () =>
    with_dictation(
      { installed: true, files: { "plano.md": "Hello world\n" } },
      async ({ page, dir }) => {
        await open_shell(page);
        await page.getByRole("button", { name: "New", exact: true }).click();
        await page.getByRole("menuitem", { name: /Open Markdown from the folder/ }).click();
        await page.getByRole("menuitem", { name: "plano.md" }).click();
        const box = page.getByRole("textbox", { name: "plano.md", exact: true });
        await box.waitFor();
        await box.click();
        await box.evaluate((el) => el.setSelectionRange(6, 6)); // after "Hello "
        await talk(page).click();
        await page.locator(".voice-btn.rec").waitFor();
        await page.waitForTimeout(1500);
        const answered = page.waitForResponse((r) => r.url().endsWith("/ipc/voice_transcribe"));
        await talk(page).click();
        const text = await (await answered).json();
        assert.notEqual(text.trim(), "");
        await page.locator(".voice-btn:not(.busy):not(.rec)").waitFor();
        assert.equal(await box.inputValue(), `Hello ${text}world\n`);
        const deadline = Date.now() + 5000;
        while (readFileSync(join(dir, "plano.md"), "utf8") !== `Hello ${text}world\n`) {
          assert.ok(Date.now() < deadline, "the note is saved with the text");
          await page.waitForTimeout(100);
        }
      },
    ));

  it("the settings dialog shows the installed model and deletes it", async () =>
    with_dictation({ installed: true }, async ({ page, app }) => {
      const file = join(
        app.kivo.data_dir,
        ".local/share/dev.kivo.desktop/whisper/tiny-balanced.bin",
      );
      await page.keyboard.press("Control+,");
      const dialog = page.getByRole("dialog", { name: "Settings" });
      await dialog.getByText("Balanced, 8 MB on this computer.").waitFor();
      await dialog.getByRole("button", { name: "Delete", exact: true }).click();
      await page.locator(".toast").getByText("Voice model deleted.").waitFor();
      assert.equal(await dialog.getByText("Voice model").count(), 0, "the row is gone at once");
      assert.equal(existsSync(file), false);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      // With no model the dialog has no row; Talk offers the download again.
      await page.keyboard.press("Control+,");
      await dialog.getByText("App", { exact: true }).waitFor();
      await page.waitForTimeout(300);
      assert.equal(await dialog.getByText("Voice model").count(), 0);
    }));

  it("silence answers voice.nothing as an ordinary toast", async () =>
    with_dictation({ wav: silent, installed: true }, async ({ page, requests }) => {
      await open_shell(page);
      await talk(page).click();
      await page.locator(".voice-btn.rec").waitFor();
      await page.waitForTimeout(1200);
      await talk(page).click();
      await page.locator(".toast").getByText("Nothing was understood.").waitFor();
      assert.equal(await page.locator(".toast.bad").count(), 0, "not an error");
      assert.equal(requests.filter((r) => r.url().endsWith("/ipc/pty_write")).length, 0);
    }));

  it("a web preview gets no microphone, though the browser grants the page its own", async () => {
    const site = createServer((_req, res) =>
      res.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><p>site</p>"),
    );
    await new Promise((r) => site.listen(0, "127.0.0.2", r));
    try {
      await with_dictation({ installed: true, task: true }, async ({ page }) => {
        await open_shell(page);
        await page.locator(".modes .mode", { hasText: "Canvas" }).click();
        await page.locator(".toolbar").getByRole("button", { name: "Preview" }).click();
        const preview = page.locator(".preview");
        await preview.locator(".address").click();
        const field = preview.getByLabel("Preview address");
        await field.fill(`http://127.0.0.2:${site.address().port}/`);
        await field.press("Enter");
        await page.frameLocator(".preview iframe").getByText("site").waitFor();
        const frame = page.frames().find((f) => f.url().startsWith("http://127.0.0.2"));
        const ask = () =>
          navigator.mediaDevices.getUserMedia({ audio: true }).then(
            (stream) => {
              for (const track of stream.getTracks()) track.stop();
              return "granted";
            },
            (error) => error.name,
          );
        assert.equal(await frame.evaluate(ask), "NotAllowedError");
        assert.equal(await page.evaluate(ask), "granted");
      });
    } finally {
      site.close();
    }
  });

  it("a refused microphone answers voice.denied and records nothing", async () =>
    with_dictation({ granted: false, installed: true }, async ({ page }) => {
      await open_shell(page);
      await talk(page).click();
      await page.locator(".toast").getByText("Kivo has no access to the microphone.").waitFor();
      assert.equal(await page.locator(".voice-btn.rec").count(), 0);
      assert.match(await toast_text(page), /privacy settings/);
    }));
});

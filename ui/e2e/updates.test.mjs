// The update banner in Chromium against a copy of the real kivo (a test build, which takes its
// update endpoint and key from the environment): a loopback manifest with notes in both
// languages, a package signed with a key made here, a failed download and its retry, the
// progress, a second press that is ignored, and the file replaced and relaunched.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  KIVO_EXE,
  launch_browser,
  missing_parts,
  open_page,
  seeded_state,
  start_app,
  until,
} from "./harness.mjs";
import { kivo_copy, update_server } from "./update_server.mjs";

const missing = missing_parts();

// The new "version": a script that writes down that it ran, and with which arguments, padded so
// that its download takes a while.
const PACKAGE = Buffer.concat([
  Buffer.from('#!/bin/sh\nprintf "%s\\n" "$@" > "$KIVO_DATA_DIR/relaunched"\nexit 0\n'),
  Buffer.alloc(2 * 1024 * 1024, "#"),
]);

describe("the update banner", { skip: missing ?? false }, () => {
  let browser;
  let folder;
  let server;
  before(async () => {
    browser = await launch_browser();
    folder = mkdtempSync(join(tmpdir(), "kivo-update-"));
    server = await update_server({
      notes: "- Quadros mais rápidos\n- Pix no checkout\n---\n- Faster boards\n- Pix at checkout",
      package_bytes: PACKAGE,
      failures: 1,
    });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    rmSync(folder, { recursive: true, force: true });
  });

  it("offers the version with its notes by language, retries a failed download, shows the progress, ignores a second press, and replaces and relaunches kivo", async () => {
    const exe = kivo_copy(folder);
    const seen = server.seen;
    const built = statSync(KIVO_EXE);
    const app = await start_app(seeded_state(), {
      exe,
      env: server.env,
    });
    try {
      const { page, context } = await open_page(browser, app.address(), { locale: "pt-BR" });
      await page.waitForSelector(".app[data-ready]");
      // The automatic check, 4 s after the start.
      const banner = page.getByRole("status", { name: "Kivo 0.9.0 disponível" });
      await banner.waitFor({ timeout: 15000 });
      assert.equal(seen.manifest, 1);
      assert.deepEqual(await banner.locator("li").allInnerTexts(), [
        "Quadros mais rápidos",
        "Pix no checkout",
      ]);
      await banner.getByText("Você está na 0.8.6").waitFor();

      // The notes follow the language, live from the settings dialog.
      await page.keyboard.press("Control+,");
      await page.getByRole("dialog", { name: "Configurações" }).getByLabel("Idioma").selectOption("en");
      const english = page.locator(".banner", { hasText: "Kivo 0.9.0 is available" });
      await english.waitFor();
      assert.deepEqual(await english.locator("li").allInnerTexts(), [
        "Faster boards",
        "Pix at checkout",
      ]);
      await page.keyboard.press("Escape");
      await banner.waitFor();

      // The first download fails: the banner offers a retry.
      await banner.getByRole("button", { name: "Atualizar" }).click();
      await banner.getByText("A atualização falhou").waitFor();
      assert.deepEqual(seen, { manifest: 1, package: 1 });

      // The retry asks the endpoint again (the failed install emptied the pending update).
      await banner.getByRole("button", { name: "Tentar de novo" }).click();
      const downloading = banner.getByText(/^Baixando \d+%$/);
      await downloading.waitFor();
      assert.equal(seen.manifest, 2);
      const percents = new Set();
      let last_text = "";
      // A second press while downloading, from the settings dialog, does nothing.
      await page.keyboard.press("Control+,");
      const dialog = page.getByRole("dialog", { name: "Configurações" });
      await dialog.getByRole("button", { name: "Atualizar 0.9.0" }).click();
      await page.keyboard.press("Escape");
      await until(() => `the installing step (the banner: ${last_text})`, async () => {
        const text = await banner.innerText().catch(() => "");
        const m = text.match(/Baixando (\d+)%/);
        if (m) percents.add(Number(m[1]));
        last_text = text || last_text;
        return text.includes("Instalando… a Kivo vai reabrir");
      });
      assert.ok(percents.size >= 2, `progress seen: ${[...percents]}`);
      assert.deepEqual(seen, { manifest: 2, package: 2 });

      // The file was replaced by the package and started with kivo's own arguments.
      const relaunched = join(app.kivo.data_dir, "relaunched");
      await until("the relaunch", () => existsSync(relaunched));
      assert.equal(readFileSync(relaunched, "utf8"), "--serve\n");
      assert.ok(readFileSync(exe).equals(PACKAGE), "the copy holds the package");
      const after_build = statSync(KIVO_EXE);
      assert.deepEqual([after_build.ino, after_build.size], [built.ino, built.size]);
      await context.close();
    } finally {
      await app.close();
    }
  });
});

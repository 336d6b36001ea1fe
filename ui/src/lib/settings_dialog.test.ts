// The settings dialog's state on a recording page: live apply, OK with the hooks' removal only
// when they were turned off, Cancel, and Cancel after an OK that reached the back end.
import { beforeEach, describe, expect, it } from "vitest";
import { language } from "./i18n.svelte";
import { DEFAULT_SETTINGS, type Settings } from "./records";
import { default_agent_choices, SettingsDialogState } from "./settings_dialog.svelte";

function rig(fail: { save?: string; hooks?: string } = {}, start: Partial<Settings> = {}) {
  let page: Settings = { ...DEFAULT_SETTINGS, ...start };
  const log: string[] = [];
  const toasts: [string, boolean][] = [];
  let hold: Promise<void> | null = null;
  const state = new SettingsDialogState({
    current: () => page,
    adopt: (s) => {
      page = { ...page, ...s };
      log.push(`adopt ${s.language}`);
    },
    change: async (s) => {
      page = { ...page, ...s };
      log.push(`save ${s.language} hooks=${s.agent_hooks}`);
      if (hold) await hold;
      if (fail.save) throw fail.save;
    },
    save: async (s) => void log.push(`save ${s.language} hooks=${s.agent_hooks}`),
    remove_hooks: async () => {
      log.push("remove_hooks");
      if (fail.hooks) throw fail.hooks;
    },
    saved: (text, bad) => void toasts.push([text, bad]),
  });
  return {
    state,
    log,
    toasts,
    page: () => page,
    hold_saves: () => {
      let release!: () => void;
      hold = new Promise<void>((r) => (release = r));
      return release;
    },
  };
}

beforeEach(() => {
  language.lang = "pt";
});

describe("SettingsDialogState", () => {
  it("applies every change at once and saves nothing until OK", async () => {
    const r = rig();
    r.state.set("language", "en");
    r.state.set("term_font_size", 16);
    expect(r.page().term_font_size).toBe(16);
    expect(r.log).toEqual(["adopt auto", "adopt en", "adopt en"]);
    expect(await r.state.ok()).toBe(true);
    expect(r.log.at(-1)).toBe("save en hooks=true");
    expect(r.toasts).toEqual([["Configurações salvas.", false]]);
  });

  it("removes the hooks only when OK turns them from on to off", async () => {
    for (const [start, steps, removes] of [
      [true, [false], true],
      [true, [false, true], false],
      [false, [false], false],
      [false, [true, false], false],
    ] as const) {
      const r = rig({}, { agent_hooks: start });
      for (const value of steps) r.state.set("agent_hooks", value);
      await r.state.ok();
      expect([start, steps, r.log.includes("remove_hooks")]).toEqual([start, steps, removes]);
    }
  });

  it("a failed save or removal keeps the dialog open with its values, and OK again retries", async () => {
    const r = rig({ hooks: "Ubuntu: permission denied" });
    r.state.set("agent_hooks", false);
    expect(await r.state.ok()).toBe(false);
    expect(r.toasts).toEqual([["Ubuntu: permission denied", true]]);
    expect(r.state.working.agent_hooks).toBe(false);
    await r.state.ok();
    expect(r.log.filter((l) => l === "remove_hooks")).toHaveLength(2);
  });

  it("Cancel puts the opening settings back and sends nothing when OK never ran", () => {
    const r = rig({}, { language: "pt" });
    r.state.set("language", "en");
    r.state.cancel();
    expect(r.page().language).toBe("pt");
    expect(r.log.filter((l) => l.startsWith("save"))).toEqual([]);
  });

  it("Cancel after an OK that reached the back end sends the opening settings", async () => {
    const r = rig({ save: "não deu para salvar" }, { language: "pt" });
    r.state.set("language", "en");
    await r.state.ok();
    r.state.cancel();
    await Promise.resolve();
    expect(r.log.filter((l) => l.startsWith("save"))).toEqual([
      "save en hooks=true",
      "save pt hooks=true",
    ]);
    expect(r.page().language).toBe("pt");
  });

  it("Cancel during OK restores after that OK's calls, and the OK shows nothing", async () => {
    const r = rig({}, { language: "pt" });
    const release = r.hold_saves();
    r.state.set("language", "en");
    const ok = r.state.ok();
    r.state.cancel();
    expect(r.page().language).toBe("pt");
    release();
    await ok;
    await Promise.resolve();
    expect(r.log.filter((l) => l.startsWith("save"))).toEqual([
      "save en hooks=true",
      "save pt hooks=true",
    ]);
    expect(r.toasts).toEqual([]);
  });

  it("offers Gemini CLI only while it is the default agent", () => {
    expect(default_agent_choices("gemini")).toEqual([
      "claude",
      "codex",
      "antigravity",
      "opencode",
      "copilot",
      "gemini",
      "shell",
    ]);
    expect(default_agent_choices("codex")).not.toContain("gemini");
  });
});

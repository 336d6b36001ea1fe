// Both text tables hold the same keys with texts and placeholders in each pair; the lookup,
// list phrases, language choice and task titles follow the current language.
import { afterEach, describe, expect, it } from "vitest";
import {
  format_list,
  language,
  not_windows_table,
  resolve_language,
  task_title,
  text_table,
  translate,
  translate_on,
  type TextKey,
} from "./i18n.svelte";

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
const unique = (names: string[]) => [...new Set(names)];

afterEach(() => {
  language.lang = "pt";
});

describe("the text tables", () => {
  const pt = text_table("pt");
  const en = text_table("en");

  it("hold the same keys", () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(pt).sort());
    expect(Object.keys(pt).length).toBeGreaterThanOrEqual(443);
  });

  it("have a text for every key, in both languages", () => {
    const empty = Object.entries({ ...pt }).filter(
      ([k, v]) => v.trim() === "" || en[k as TextKey].trim() === "",
    );
    expect(empty).toEqual([]);
  });

  it("use the same placeholder names in each pair", () => {
    const differ = Object.keys(pt).filter((k) => {
      const key = k as TextKey;
      return unique(placeholders(pt[key])).join() !== unique(placeholders(en[key])).join();
    });
    expect(differ).toEqual([]);
  });

  it("write the ellipsis as one character and separate confirmations by one blank line", () => {
    for (const table of [pt, en]) {
      expect(Object.values(table).filter((t) => t.includes("..."))).toEqual([]);
      for (const key of [
        "ask.removeProject",
        "ask.removeProjectTasks",
        "ask.deleteTask",
        "ask.deleteTaskMulti",
        "ask.deleteTaskPlain",
      ] as const) {
        expect(table[key].split("\n\n")).toHaveLength(2);
      }
    }
  });
});

describe("translate", () => {
  it("fills the parameters in the current language", () => {
    expect(translate("raias.count", { n: 3, k: 1 })).toBe("3 tarefas · 1 trabalhando");
    language.lang = "en";
    expect(translate("raias.count", { n: 3, k: 1 })).toBe("3 tasks · 1 working");
  });

  it("fills a placeholder used twice in both places", () => {
    const text = translate("new.when.hint", { base: "main", task: "Login" });
    expect(text).not.toContain("{base}");
    expect(text.split("main")).toHaveLength(3);
  });

  it("writes 0 as 0 and leaves placeholders without parameters as written", () => {
    expect(translate("bar.agents", { n: 0 })).toBe("0 agentes rodando");
    expect(translate("bar.agents")).toBe("{n} agentes rodando");
  });

  it("shows a key that no table holds as the key, in both languages", () => {
    expect(translate("nope.missing" as TextKey)).toBe("nope.missing");
    language.lang = "en";
    expect(translate("nope.missing" as TextKey)).toBe("nope.missing");
  });

  it("inserts values as they are, even ones that look like replacement patterns", () => {
    expect(translate("tabs.emptyProject", { p: "a$&b$1" })).toBe(
      "Nenhum terminal aberto em a$&b$1.",
    );
  });
});

describe("format_list", () => {
  it.each<["pt" | "en", string[], string]>([
    ["pt", ["api", "web", "docs"], "api, web e docs"],
    ["en", ["api", "web", "docs"], "api, web, and docs"],
    ["pt", ["api", "web"], "api e web"],
    ["en", ["api", "web"], "api and web"],
    ["pt", ["api"], "api"],
    ["en", [], ""],
  ])("%s %o", (lang, items, phrase) => {
    language.lang = lang;
    expect(format_list(items)).toBe(phrase);
  });
});

describe("resolve_language", () => {
  it.each([
    ["auto", "pt-BR", "pt"],
    ["auto", "pt-PT", "pt"],
    ["auto", "en-US", "en"],
    ["auto", "en-GB", "en"],
    ["auto", "es-ES", "en"],
    ["", "PT-br", "pt"],
    ["fr", "pt-BR", "pt"],
    ["en", "pt-BR", "en"],
    ["pt", "en-US", "pt"],
  ])("%s with the browser at %s", (setting, browser, lang) => {
    expect(resolve_language(setting, browser)).toBe(lang);
  });
});

describe("task_title", () => {
  it("is the title, the word for a new task when it is empty, and empty without a task", () => {
    expect(task_title({ title: "Login" })).toBe("Login");
    expect(task_title({ title: "" })).toBe("Nova tarefa");
    language.lang = "en";
    expect(task_title({ title: "" })).toBe("New task");
    expect(task_title(null)).toBe("");
  });
});

describe("texts that name the system", () => {
  it("name Windows there and the system elsewhere, in both languages", () => {
    expect(Object.keys(not_windows_table("en")).sort()).toEqual(
      Object.keys(not_windows_table("pt")).sort(),
    );
    for (const key of Object.keys(not_windows_table("pt")) as TextKey[]) {
      expect(Object.hasOwn(text_table("pt"), key)).toBe(true);
      for (const lang of ["pt", "en"] as const) {
        language.lang = lang;
        expect(translate_on("windows", key)).toBe(translate(key));
        expect(translate_on("windows", key)).toContain("Windows");
        expect(translate_on("linux", key)).not.toContain("Windows");
      }
    }
    language.lang = "pt";
    expect(translate_on("linux", "set.lang.auto")).toBe("Igual ao sistema");
    expect(translate_on("linux", "upd.current", { v: "1" })).toBe("Você está na 1");
  });
});

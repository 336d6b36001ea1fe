import { afterEach, describe, expect, it } from "vitest";
import { language } from "./i18n.svelte";
import { open_failure_text } from "./open_in";

describe("open failures", () => {
  const before = language.lang;
  afterEach(() => (language.lang = before));
  it.each([
    ["en", "FOLDER_GONE", "This task's folder no longer exists."],
    ["en", " VSCODE_MISSING\n", "VS Code was not found. Install it and try again."],
    ["pt", "FOLDER_GONE", "A pasta desta tarefa não existe mais."],
    ["pt", "VSCODE_MISSING", "O VS Code não foi encontrado. Instale-o e tente de novo."],
    ["en", "tarefa ainda não começou", "tarefa ainda não começou"],
    ["en", "VS Code: exit code: 1", "VS Code: exit code: 1"],
    ["en", "folder_gone", "folder_gone"],
  ])("%s: %j shows as %j", (lang, answer, shown) => {
    language.lang = lang as "pt" | "en";
    expect(open_failure_text(answer)).toBe(shown);
  });
});

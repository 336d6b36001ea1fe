// The page's language and its texts: the current language, key-to-text lookup with parameters,
// list phrases, the language setting's resolution and a task's display title.
import { en, en_not_windows } from "./i18n/en";
import { pt, pt_not_windows, type TextKey } from "./i18n/pt";

export type { TextKey } from "./i18n/pt";
export type Lang = "pt" | "en";
export type TextParams = Readonly<Record<string, string | number>>;

/** The browser's language tag, read where the page runs (empty where there is none). */
function browser_language(): string {
  return typeof navigator === "undefined" ? "" : (navigator.language ?? "");
}

/** The language setting ("pt", "en", "auto" or anything else) to the language the page shows. */
export function resolve_language(setting: string, browser: string = browser_language()): Lang {
  if (setting === "pt" || setting === "en") return setting;
  return browser.toLowerCase().startsWith("pt") ? "pt" : "en";
}

/** The current language. Views that draw texts follow it as soon as it changes. */
export class LanguageState {
  #lang = $state<Lang>(resolve_language("auto"));

  get lang(): Lang {
    return this.#lang;
  }

  set lang(value: Lang) {
    this.#lang = value;
  }

  /** The document language that goes with it. */
  get document_lang(): string {
    return this.#lang === "en" ? "en" : "pt-BR";
  }
}

export const language = new LanguageState();

const tables: Readonly<Record<Lang, Readonly<Record<TextKey, string>>>> = { pt, en };

/** The table of a language, for checks and tools. */
export function text_table(lang: Lang): Readonly<Record<TextKey, string>> {
  return tables[lang];
}

/**
 * The text of `key` in the current language with every `{name}` replaced by its parameter.
 * A key neither table holds shows as the key; a placeholder without a parameter stays as written.
 */
export function translate(key: TextKey, params: TextParams = {}): string {
  const table: Readonly<Record<string, string>> = tables[language.lang === "en" ? "en" : "pt"];
  return fill(Object.hasOwn(table, key) ? table[key] : key, params);
}

function fill(text: string, params: TextParams): string {
  for (const [name, value] of Object.entries(params)) {
    // split/join, not replaceAll: a value may hold "$&" and the like, which must stay as written.
    text = text.split(`{${name}}`).join(String(value));
  }
  return text;
}

const not_windows: Readonly<Record<Lang, Partial<Record<TextKey, string>>>> = {
  pt: pt_not_windows,
  en: en_not_windows,
};

/** The texts that name Windows there, and the system elsewhere, for the snapshot's `platform`. */
export function not_windows_table(lang: Lang): Partial<Record<TextKey, string>> {
  return not_windows[lang];
}

/** As translate, with the text a key has on the platform the back end runs on. */
export function translate_on(platform: string, key: TextKey, params: TextParams = {}): string {
  const own = platform === "windows" ? undefined : not_windows[language.lang][key];
  return own === undefined ? translate(key, params) : fill(own, params);
}

const list_formats = new Map<Lang, Intl.ListFormat>();

/** The names as one phrase: "a, b e c" in Portuguese, "a, b, and c" in English. */
export function format_list(items: readonly string[]): string {
  const lang = language.lang === "en" ? "en" : "pt";
  let format = list_formats.get(lang);
  if (!format) {
    format = new Intl.ListFormat(lang === "en" ? "en" : "pt-BR", {
      style: "long",
      type: "conjunction",
    });
    list_formats.set(lang, format);
  }
  return format.format(items);
}

/** The title a task is shown with: its own, or the word for a new task when it has none. */
export function task_title(task: { readonly title: string } | null | undefined): string {
  if (!task) return "";
  return task.title !== "" ? task.title : translate("side.newTask");
}

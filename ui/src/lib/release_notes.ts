// The lines the update banner shows of a release's notes: the part of the user's language, as
// bullets or as sentences.
import type { Lang } from "./i18n.svelte";

/** A line holding only "---" (blanks around it allowed) parts the Portuguese and English notes. */
const LANGUAGE_RULE = /\r?\n[^\S\r\n]*---[^\S\r\n]*\r?\n/;

const BULLET = /^[-•]\s+/;

/** Where a paragraph is cut into sentences: blanks after ".", "!" or "?" before a capital. */
const SENTENCE_GAP = /(?<=[.!?])\s+(?=\p{Lu})/u;

export function split_release_notes(notes: string, lang: Lang): string[] {
  const parts = notes.split(LANGUAGE_RULE);
  const english = parts.length > 1 && parts[1].trim() !== "" ? parts[1] : null;
  const text = (lang === "en" && english !== null ? english : parts[0]).trim();
  const lines = text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
  if (lines.length > 1 || (lines.length === 1 && BULLET.test(lines[0]))) {
    return lines.map((line) => line.replace(BULLET, ""));
  }
  return text
    .split(SENTENCE_GAP)
    .map((sentence) => sentence.trim())
    .filter((sentence) => sentence !== "");
}

// The command palette's entries and its search: folding, filtering word by word and ranking.
import type { TaskStatus } from "./records";

export interface PaletteEntry {
  /** Unique in the list. */
  readonly id: string;
  /** The translated group name. */
  readonly group: string;
  readonly label: string;
  readonly hint?: string;
  /** Keys written with "+" between them; shown, not handled by the palette. */
  readonly kbd?: string;
  readonly dot?: TaskStatus;
  readonly run: () => void;
}

const COMBINING_MARKS = /[\u0300-\u036f]/g;

/** The text as searched: decomposed, accents dropped, lower case. */
export function fold(text: string): string {
  return text.normalize("NFD").replace(COMBINING_MARKS, "").toLowerCase();
}

/** An entry with its folded texts, made once per entry list. */
export interface SearchRow {
  readonly entry: PaletteEntry;
  readonly label: string;
  readonly haystack: string;
}

export function search_rows(entries: readonly PaletteEntry[]): SearchRow[] {
  return entries.map((entry) => {
    const label = fold(entry.label);
    return { entry, label, haystack: `${label} ${fold(entry.hint ?? "")} ${fold(entry.group)}` };
  });
}

/** The words of a query, folded. */
export function query_words(query: string): string[] {
  return fold(query)
    .split(/\s+/)
    .filter((w) => w !== "");
}

/**
 * The entries every word occurs in, those whose label starts with the first word first, then
 * those whose label holds it elsewhere, then the rest; equal ranks keep the list's order.
 */
export function filter_rows(rows: readonly SearchRow[], query: string): PaletteEntry[] {
  const words = query_words(query);
  if (words.length === 0) return rows.map((r) => r.entry);
  const first = words[0];
  const ranked: PaletteEntry[][] = [[], [], []];
  for (const row of rows) {
    if (!words.every((w) => row.haystack.includes(w))) continue;
    const at = row.label.indexOf(first);
    ranked[at === 0 ? 0 : at > 0 ? 1 : 2].push(row.entry);
  }
  return ranked.flat();
}

/** The key caps of a key combination. */
export function key_caps(kbd: string | undefined): string[] {
  return kbd ? kbd.split("+") : [];
}

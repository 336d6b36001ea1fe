// The text edits of the notes editor as pure functions: line ends as the file keeps them, the
// toolbar's prefixes and wraps, and Enter continuing a list.

/** An edit: the range to replace, the text put there, and the selection afterwards. */
export interface TextEdit {
  readonly from: number;
  readonly to: number;
  readonly insert: string;
  readonly select_from: number;
  readonly select_to: number;
}

/** The file's text as the editor holds it (LF only), and the line end to write it back with. */
export function editor_text(file: string): { text: string; line_end: "\n" | "\r\n" } {
  return {
    text: file.replace(/\r\n?/g, "\n"),
    line_end: file.includes("\r\n") ? "\r\n" : "\n",
  };
}

/** The editor's text as the file is written: its line ends as the file had them. */
export function file_text(text: string, line_end: "\n" | "\r\n"): string {
  return line_end === "\n" ? text : text.replace(/\n/g, "\r\n");
}

function line_around(text: string, at: number): { start: number; end: number } {
  const start = text.lastIndexOf("\n", at - 1) + 1;
  const next = text.indexOf("\n", at);
  return { start, end: next < 0 ? text.length : next };
}

const LINE_MARKER = /^(?:#{1,6}\s+|\s*(?:[-*+]|\d+[.)])\s+(?:\[[ xX]\]\s*)?)/;

/**
 * Toggles a line prefix ("## ", "- ", "- [ ] ") on the line that holds the caret: the line
 * without its heading or list marker, with the prefix unless the line began with it.
 */
export function toggle_prefix(text: string, caret: number, prefix: string): TextEdit {
  const { start, end } = line_around(text, caret);
  const line = text.slice(start, end);
  const bare = line.replace(LINE_MARKER, "");
  const insert = line.startsWith(prefix) ? bare : prefix + bare;
  const at = start + insert.length;
  return { from: start, to: end, insert, select_from: at, select_to: at };
}

/** Wraps the selection in `mark`; an empty selection gets `word`, which is left selected. */
export function wrap(text: string, from: number, to: number, mark: string, word: string): TextEdit {
  const inner = from === to ? word : text.slice(from, to);
  const insert = mark + inner + mark;
  const select_from = from + mark.length;
  return { from, to, insert, select_from, select_to: select_from + inner.length };
}

/** "[selection](https://)", the selection or `word` as its text; "https://" is left selected. */
export function link(text: string, from: number, to: number, word: string): TextEdit {
  const label = from === to ? word : text.slice(from, to);
  const insert = `[${label}](https://)`;
  const select_from = from + label.length + 3;
  return { from, to, insert, select_from, select_to: select_from + "https://".length };
}

const LIST_HEAD = /^(\s*)(?:([-*+])|(\d+)([.)]))(\s+)(\[[ xX]\](?:\s+|$))?(.*)$/;

/**
 * Enter at `caret` (an empty selection): on a list item, a new line with the same indentation,
 * spacing and bullet, or the number plus one, and an open task box when the item had one; on an
 * item without text and nothing after the caret, the marker is removed instead, ending the list.
 * Null where Enter is an ordinary line break.
 */
export function continue_list(text: string, caret: number): TextEdit | null {
  const { start, end } = line_around(text, caret);
  const head = LIST_HEAD.exec(text.slice(start, caret));
  if (!head) return null;
  const [, indent, bullet, number, delimiter, spacing, box, item] = head;
  if (item.trim() === "" && text.slice(caret, end).trim() === "") {
    return { from: start, to: caret, insert: "", select_from: start, select_to: start };
  }
  const marker = bullet ?? `${BigInt(number) + 1n}${delimiter}`;
  const insert = `\n${indent}${marker}${spacing}${box ? "[ ] " : ""}`;
  const at = caret + insert.length;
  return { from: caret, to: caret, insert, select_from: at, select_to: at };
}

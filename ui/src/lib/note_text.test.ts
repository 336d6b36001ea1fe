import { describe, expect, it } from "vitest";
import {
  continue_list,
  editor_text,
  file_text,
  link,
  toggle_prefix,
  wrap,
  type TextEdit,
} from "./note_text";

function run(text: string, edit: TextEdit | null): string {
  if (!edit) return text;
  return text.slice(0, edit.from) + edit.insert + text.slice(edit.to);
}

describe("line ends", () => {
  it("hold LF in the editor and give a CR LF note its CR LF back", () => {
    expect(editor_text("a\r\nb\r\n")).toEqual({ text: "a\nb\n", line_end: "\r\n" });
    expect(editor_text("a\nb\rc")).toEqual({ text: "a\nb\nc", line_end: "\n" });
    expect(file_text("a\nb\n", "\r\n")).toBe("a\r\nb\r\n");
    expect(file_text("a\nb\n", "\n")).toBe("a\nb\n");
  });
});

describe("toggle_prefix", () => {
  it.each([
    ["plain", "## ", "## plain"],
    ["## Title", "## ", "Title"],
    ["# Title", "## ", "## Title"],
    ["- item", "## ", "## item"],
    ["- item", "- ", "item"],
    ["1. item", "- ", "- item"],
    ["  * [x] done", "- ", "- done"],
    ["- [ ] task", "- [ ] ", "task"],
    ["- task", "- [ ] ", "- [ ] task"],
  ])("%j with %j", (line, prefix, result) => {
    const text = `before\n${line}\nafter`;
    const edit = toggle_prefix(text, 9, prefix);
    expect(run(text, edit)).toBe(`before\n${result}\nafter`);
    expect(edit.select_from).toBe(7 + result.length);
  });
});

describe("wrap and link", () => {
  it("wraps the selection, or puts the word in and selects it", () => {
    const text = "a word here";
    const edit = wrap(text, 2, 6, "**", "bold");
    expect(run(text, edit)).toBe("a **word** here");
    expect([edit.select_from, edit.select_to]).toEqual([4, 8]);
    const empty = wrap(text, 2, 2, "*", "italic");
    expect(run(text, empty)).toBe("a *italic*word here");
    expect(run(text, empty).slice(empty.select_from, empty.select_to)).toBe("italic");
  });

  it("links the selection and selects the address to type", () => {
    const text = "see docs";
    const edit = link(text, 4, 8, "text");
    const out = run(text, edit);
    expect(out).toBe("see [docs](https://)");
    expect(out.slice(edit.select_from, edit.select_to)).toBe("https://");
    expect(run("", link("", 0, 0, "texto"))).toBe("[texto](https://)");
  });
});

describe("continue_list", () => {
  it.each([
    ["- [x] done", "- [x] done\n- [ ] "],
    ["3) item", "3) item\n4) "],
    ["  9. nine", "  9. nine\n  10. "],
    ["*   wide", "*   wide\n*   "],
    ["+ [ ] open", "+ [ ] open\n+ [ ] "],
    ["- ", ""],
    ["  - [ ] ", ""],
    ["12. ", ""],
  ])("Enter after %j", (line, result) => {
    expect(run(line, continue_list(line, line.length))).toBe(result);
  });

  it("is no list step outside a list, and keeps the marker when text follows the caret", () => {
    expect(continue_list("plain line", 10)).toBeNull();
    expect(continue_list("-no space", 9)).toBeNull();
    const text = "- rest";
    expect(run(text, continue_list(text, 2))).toBe("- \n- rest");
  });
});

import { describe, expect, it } from "vitest";
import { split_release_notes } from "./release_notes";

describe("split_release_notes", () => {
  const both = "- Faster boards\n- Pix at checkout\n  ---  \r\n- Quadros mais rápidos\n• Pix\n";

  it("gives the part of each language, bullets stripped", () => {
    const notes = "- Quadros rápidos\n- Pix no checkout\n---\n- Faster boards\n- Pix at checkout";
    expect(split_release_notes(notes, "pt")).toEqual(["Quadros rápidos", "Pix no checkout"]);
    expect(split_release_notes(notes, "en")).toEqual(["Faster boards", "Pix at checkout"]);
    expect(split_release_notes(both, "en")).toEqual(["Quadros mais rápidos", "Pix"]);
  });

  it("shows the Portuguese lines in English when nothing but blanks follows the rule", () => {
    expect(split_release_notes("- Um\n- Dois\n---\n   \n", "en")).toEqual(["Um", "Dois"]);
  });

  it("cuts a paragraph into sentences only before a capital letter", () => {
    expect(
      split_release_notes("Boards load faster. Pix works! it also fixes the footer.", "en"),
    ).toEqual(["Boards load faster.", "Pix works! it also fixes the footer."]);
    expect(split_release_notes("Mais rápido. Édipo chegou?  Útil.", "pt")).toEqual([
      "Mais rápido.",
      "Édipo chegou?",
      "Útil.",
    ]);
  });

  it.each([
    ["a single bulleted line", "• Only this", ["Only this"]],
    ["a dash without a blank is no bullet", "-5 % on fees.", ["-5 % on fees."]],
    ["empty notes", "", []],
    ["blank notes", " \n \n", []],
    ["lines keep their order, blanks dropped", "One\n\n Two \n", ["One", "Two"]],
  ])("%s", (_name, notes, lines) => {
    expect(split_release_notes(notes, "pt")).toEqual(lines);
  });
});

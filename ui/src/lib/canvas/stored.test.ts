// What comes back of `kivo.canvas.v1`: good values as stored, damaged ones without their bad
// parts, and the stored text of a canvas.
import { describe, expect, it } from "vitest";
import { canvas_text, parse_canvas, type StoredCanvas } from "./stored";

const note = (id: unknown, more: Record<string, unknown> = {}) => ({
  id,
  text: "hi",
  x: 1,
  y: 2,
  w: 260,
  h: 200,
  ...more,
});

describe("parse_canvas", () => {
  it.each([
    ["nothing stored", null],
    ["text that is not JSON", "{notes: ["],
    ["a number", "5"],
    ["a list", "[1, 2]"],
    ["null", "null"],
    ["a text", '"canvas"'],
  ])("restores nothing from %s", (_name, text) => {
    expect(parse_canvas(text)).toEqual({ notes: [], pan: { x: 0, y: 0 }, zoom: 1 });
  });

  it.each([
    ["a zoom of 5", { zoom: 5 }, 1.6],
    ["a zoom of 0.1", { zoom: 0.1 }, 0.4],
    ["a zoom as text", { zoom: "2" }, 1],
    ["no zoom", {}, 1],
    ["a zoom of 0.75", { zoom: 0.75 }, 0.75],
  ])("takes %s as zoom %s", (_name, stored, zoom) => {
    expect(parse_canvas(JSON.stringify(stored)).zoom).toBe(zoom);
  });

  it.each([
    ["no pan", {}, { x: 0, y: 0 }],
    ["a pan of one number", { pan: { x: 5 } }, { x: 0, y: 0 }],
    ["a pan of texts", { pan: { x: "5", y: "6" } }, { x: 0, y: 0 }],
    ["a pan that is a list", { pan: [5, 6] }, { x: 0, y: 0 }],
    ["a pan of two numbers", { pan: { x: -40, y: 12.5 } }, { x: -40, y: 12.5 }],
  ])("takes %s as %j", (_name, stored, pan) => {
    expect(parse_canvas(JSON.stringify(stored)).pan).toEqual(pan);
  });

  it("keeps good notes and drops every bad one", () => {
    const stored = {
      notes: [
        note("note-a"),
        "a text",
        null,
        [1, 2],
        note(7),
        note(""),
        note("note-a", { text: "the same id again" }),
        note("note-b", { x: "1" }),
        note("note-c", { w: null }),
        note("note-d", { h: undefined }),
        note("note-e", { text: 42 }),
        note("note-f", { y: -30.5 }),
      ],
      pan: { x: 3, y: 4 },
      zoom: 1.2,
    };
    // A place written as 1e999 reads as Infinity and is dropped too.
    const text = JSON.stringify(stored).replace(
      '],"pan"',
      ',{"id":"note-g","text":"","x":1e999,"y":0,"w":1,"h":1}],"pan"',
    );
    const back = parse_canvas(text);
    expect(back.notes.map((n) => n.id)).toEqual(["note-a", "note-e", "note-f"]);
    expect(back.notes[0]).toEqual(note("note-a"));
    expect(back.notes[1].text).toBe("");
    expect(back.pan).toEqual({ x: 3, y: 4 });
    expect(back.zoom).toBe(1.2);
  });

  it("takes a notes value that is not a list as no notes", () => {
    expect(parse_canvas(JSON.stringify({ notes: { a: 1 }, zoom: 1.1 }))).toEqual({
      notes: [],
      pan: { x: 0, y: 0 },
      zoom: 1.1,
    });
  });

  it("reads back what it wrote", () => {
    const canvas: StoredCanvas = {
      notes: [{ ...note("note-x", { text: "line 1\nline 2 \u{1F600}" }), id: "note-x" }],
      pan: { x: -5, y: 9 },
      zoom: 0.8,
    };
    expect(parse_canvas(canvas_text(canvas))).toEqual(canvas);
  });
});

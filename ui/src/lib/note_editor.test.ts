// One note's editing state against a recording back end: autosave after the last edit, the
// save queue's stamps, conflicts, holds, reloads, line ends, a note that never loaded, and the
// last save that keeps edits aside.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AUTOSAVE_MS, HOLD_RETRY_MS, NoteEditorState } from "./note_editor.svelte";

interface Write {
  name: string;
  text: string;
  expected: string | null;
}

function rig(file = "hello", options: { read_fails?: boolean } = {}) {
  const files = new Map<string, string>([["notas.md", file]]);
  let stamp = 1;
  const stamps = new Map<string, string>([["notas.md", "s1"]]);
  const writes: Write[] = [];
  const errors: string[] = [];
  const toasts: [string, boolean][] = [];
  /** The code that writes of notas.md fail with, if any. */
  let write_error: string | null = null;
  let read_gate: Promise<void> = Promise.resolve();
  let name = "notas.md";
  const note = new NoteEditorState({
    io: {
      read: async (n) => {
        await read_gate;
        if (options.read_fails) throw "MD_ENCODING";
        return { text: files.get(n) ?? "", stamp: stamps.get(n) ?? null };
      },
      write: async (n, text, expected) => {
        writes.push({ name: n, text, expected });
        if (write_error && n === "notas.md") throw write_error;
        if (expected !== null && stamps.get(n) !== expected) throw "MD_CHANGED";
        files.set(n, text);
        stamps.set(n, `s${++stamp}`);
        return stamps.get(n) ?? null;
      },
      create: async (base) => {
        let n = `${base}.md`;
        for (let i = 2; files.has(n); i++) n = `${base}-${i}.md`;
        files.set(n, "");
        return { name: n, path: `/p/${n}` };
      },
    },
    name: () => name,
    on_error: (e) => void errors.push(String(e)),
    toast: (text, bad) => void toasts.push([text, bad]),
    text: (key, n) => `${key}:${n}`,
  });
  return {
    note,
    files,
    stamps,
    writes,
    errors,
    toasts,
    rename: (to: string) => (name = to),
    fail_writes: (code: string | null) => (write_error = code),
    gate_reads: (gate: Promise<void>) => (read_gate = gate),
    outside_write: (text: string) => {
      files.set(name, text);
      stamps.set(name, `outside${++stamp}`);
    },
  };
}

async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe("NoteEditorState", () => {
  it("sends one write a second after the last of a burst of edits, with the read's stamp", async () => {
    const r = rig();
    await r.note.load();
    for (const text of ["h", "he", "hel", "hell"]) {
      r.note.edit(text);
      await settle(300);
    }
    expect(r.note.status).toBe("saving");
    expect(r.writes).toEqual([]);
    await settle(AUTOSAVE_MS);
    expect(r.writes).toEqual([{ name: "notas.md", text: "hell", expected: "s1" }]);
    expect(r.note.status).toBe("saved");
    r.note.edit("hello!");
    await r.note.save();
    expect(r.writes[1]).toEqual({ name: "notas.md", text: "hello!", expected: "s2" });
  });

  it("queues writes in order, each with the stamp the one before answered", async () => {
    const r = rig();
    await r.note.load();
    r.note.edit("a");
    const first = r.note.save();
    r.note.edit("ab");
    const second = r.note.save();
    await Promise.all([first, second]);
    expect(r.writes.map((w) => [w.text, w.expected])).toEqual([
      ["a", "s1"],
      ["ab", "s2"],
    ]);
  });

  it("a note read with CR LF is written with CR LF, while the editor holds LF", async () => {
    const r = rig("a\r\nb\r\n");
    await r.note.load();
    expect(r.note.text).toBe("a\nb\n");
    r.note.edit("a\nb\nc\n");
    await r.note.save();
    expect(r.files.get("notas.md")).toBe("a\r\nb\r\nc\r\n");
  });

  it("takes no edits before it loaded, and never writes a note that did not load", async () => {
    let open: () => void = () => undefined;
    const r = rig("from disk");
    r.gate_reads(new Promise<void>((resolve) => (open = resolve)));
    const loading = r.note.load();
    expect(r.note.edit("typed while loading")).toBe(false);
    open();
    await loading;
    expect(r.note.text).toBe("from disk");
    await r.note.save();
    expect(r.writes).toEqual([]);

    const broken = rig("x", { read_fails: true });
    await broken.note.load();
    expect(broken.errors).toEqual(["MD_ENCODING"]);
    expect(broken.note.edit("y")).toBe(false);
    await broken.note.save(true);
    await broken.note.save_last();
    expect(broken.writes).toEqual([]);
  });

  it("a change outside gives a conflict that autosaves skip; keep mine writes without the stamp", async () => {
    const r = rig();
    await r.note.load();
    r.outside_write("agent's text");
    r.note.edit("mine");
    await settle(AUTOSAVE_MS);
    expect(r.note.status).toBe("conflict");
    expect(r.errors).toEqual([]);
    r.note.edit("mine, more");
    await settle(AUTOSAVE_MS);
    expect(r.writes).toHaveLength(1);
    expect(r.note.status).toBe("conflict");
    await r.note.save(true);
    expect(r.writes[1]).toEqual({ name: "notas.md", text: "mine, more", expected: null });
    expect(r.note.status).toBe("saved");
  });

  it("reload brings the other text back when forced, and otherwise never over edits", async () => {
    const r = rig();
    await r.note.load();
    r.outside_write("agent's text");
    r.note.edit("mine");
    await r.note.reload();
    expect(r.note.text).toBe("mine");
    await r.note.save();
    expect(r.note.status).toBe("conflict");
    await r.note.reload(true);
    expect([r.note.text, r.note.status, r.note.dirty]).toEqual(["agent's text", "saved", false]);
    r.outside_write("newer");
    await r.note.reload();
    expect(r.note.text).toBe("newer");
  });

  it("a read that an edit overtook is dropped", async () => {
    let open: () => void = () => undefined;
    const r = rig();
    await r.note.load();
    r.outside_write("outside");
    r.gate_reads(new Promise<void>((resolve) => (open = resolve)));
    const reading = r.note.reload();
    await settle();
    r.note.edit("typed meanwhile");
    open();
    await reading;
    expect(r.note.text).toBe("typed meanwhile");
  });

  it("while held, saves wait and then go under the new name", async () => {
    const r = rig();
    await r.note.load();
    r.note.edit("x");
    r.note.set_held(true);
    void r.note.save();
    await settle(HOLD_RETRY_MS * 2);
    expect(r.writes).toEqual([]);
    r.rename("plano.md");
    r.note.set_held(false);
    await settle(HOLD_RETRY_MS);
    expect(r.writes.map((w) => w.name)).toEqual(["plano.md"]);
  });

  it("a failed write shows its error once and keeps the edits for the next try", async () => {
    const r = rig();
    await r.note.load();
    r.fail_writes("MD_IO");
    r.note.edit("x");
    await r.note.save();
    expect([r.note.status, r.note.dirty, r.errors]).toEqual(["failed", true, ["MD_IO"]]);
    r.fail_writes(null);
    await r.note.save();
    expect([r.note.status, r.files.get("notas.md")]).toEqual(["saved", "x"]);
  });

  it("the last save of a note in conflict keeps the edits in a sibling note", async () => {
    const r = rig();
    await r.note.load();
    r.outside_write("agent's text");
    r.note.edit("mine");
    await r.note.save();
    await r.note.save_last();
    expect(r.files.get("notas.md")).toBe("agent's text");
    expect(r.files.get("notas-conflict.md")).toBe("mine");
    expect(r.toasts).toEqual([["md.savedAside:notas-conflict.md", false]]);
  });

  it("the last save keeps edits aside when the note cannot be written, and says when they are lost", async () => {
    const io = rig();
    await io.note.load();
    io.note.edit("mine");
    io.fail_writes("MD_IO");
    await io.note.save_last();
    expect(io.files.get("notas-conflict.md")).toBe("mine");
    expect(io.errors).toEqual([]);

    const gone = rig();
    await gone.note.load();
    gone.note.edit("mine");
    gone.fail_writes("MD_GONE");
    await gone.note.save_last();
    expect(gone.toasts).toEqual([["md.notSaved:notas.md", true]]);
    expect(gone.files.has("notas-conflict.md")).toBe(false);
  });
});

// The window-wide rules: where the browser's own context menu may open, and what a file drop
// pastes into which pane.
import { describe, expect, it } from "vitest";
import type { DragDropEvent } from "./bridge/host";
import type { Location } from "./records";
import { native_menu_allowed, paste_for_drop } from "./window_events";

describe("native_menu_allowed", () => {
  document.body.innerHTML = `
    <input id="text"><input id="search" type="search"><input id="box" type="checkbox">
    <textarea id="area"></textarea><div id="edit" contenteditable="true"><b id="inner">x</b></div>
    <div class="xterm"><div id="term"></div></div><button id="button">b</button>
    <div id="plain">text</div>`;
  const at = (id: string) => document.getElementById(id);
  it.each([
    ["a text input", "text", "", true],
    ["a search input", "search", "", true],
    ["a check box", "box", "", false],
    ["a text area", "area", "", true],
    ["inside an editable element", "inner", "", true],
    ["inside a terminal", "term", "", true],
    ["a button", "button", "", false],
    ["plain text", "plain", "", false],
    ["plain text with a selection", "plain", "text", true],
  ])("%s", (_, id, selection, expected) => {
    expect(native_menu_allowed(at(id), selection)).toBe(expected);
  });
});

describe("paste_for_drop", () => {
  const wsl: Location = { kind: "wsl", distro: "Ubuntu", path: "/home/dev/shop" };
  const local: Location = { kind: "local", path: "/home/dev/shop" };
  const drop = (over: Partial<DragDropEvent> = {}): DragDropEvent => ({
    type: "drop",
    paths: ["\\\\wsl.localhost\\Ubuntu\\home\\dev\\a.png", "C:\\My Files\\b.txt"],
    position: { x: 200, y: 100 },
    ...over,
  });
  const seen: [number, number][] = [];
  const target_at = (location: Location | null) => (x: number, y: number) => {
    seen.push([x, y]);
    return location ? { tab_id: "term-1", location } : null;
  };

  it("pastes converted paths, the one with a blank quoted, each followed by a blank", () => {
    seen.length = 0;
    const paste = paste_for_drop(drop(), {
      blocked: false,
      pixel_ratio: 2,
      target_at: target_at(wsl),
    });
    expect(paste).toEqual({ id: "term-1", text: "/home/dev/a.png '/mnt/c/My Files/b.txt' " });
    expect(seen).toEqual([[100, 50]]);
  });

  it("a local location keeps POSIX paths and quotes what a shell would read", () => {
    const paste = paste_for_drop(drop({ paths: ["/tmp/x y", "/tmp/plain"] }), {
      blocked: false,
      pixel_ratio: 1,
      target_at: target_at(local),
    });
    expect(paste?.text).toBe("'/tmp/x y' /tmp/plain ");
  });

  it.each([
    ["a hover", drop({ type: "over" }), false, wsl],
    ["a drop while a dialog is open", drop(), true, wsl],
    ["a drop without paths", drop({ paths: [] }), false, wsl],
    ["a drop outside any pane", drop(), false, null],
  ])("%s pastes nothing", (_, event, blocked, location) => {
    expect(
      paste_for_drop(event, { blocked, pixel_ratio: 1, target_at: target_at(location) }),
    ).toBeNull();
  });
});

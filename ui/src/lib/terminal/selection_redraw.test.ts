import { Terminal } from "@xterm/xterm";
import { describe, expect, it } from "vitest";
import {
  selection_redraws,
  skip_empty_selection_redraws,
  type SelectionRedraws,
} from "./selection_redraw";

type Cell = [number, number] | undefined;

/** A renderer entry that records the redraws it was handed. */
function recorder(): SelectionRedraws & { seen: [Cell, Cell][] } {
  const seen: [Cell, Cell][] = [];
  return {
    seen,
    handleSelectionChanged(start, end) {
      seen.push([start, end]);
    },
  };
}

describe("skip_empty_selection_redraws", () => {
  // Each case: the redraws asked for in turn, and which of them reach the renderer.
  const cases: { name: string; asked: [Cell, Cell][]; passed: number[] }[] = [
    {
      name: "scrolling with nothing selected",
      asked: [
        [undefined, undefined],
        [undefined, undefined],
      ],
      passed: [],
    },
    {
      name: "a click leaves start and end at one cell",
      asked: [
        [
          [3, 4],
          [3, 4],
        ],
        [
          [3, 4],
          [3, 4],
        ],
      ],
      passed: [],
    },
    { name: "a press not yet dragged", asked: [[[3, 4], undefined]], passed: [] },
    {
      name: "a selection is drawn, moved on every scroll and cleared once",
      asked: [
        [undefined, undefined],
        [
          [0, 1],
          [5, 1],
        ],
        [
          [0, 0],
          [5, 0],
        ],
        [undefined, undefined],
        [undefined, undefined],
      ],
      passed: [1, 2, 3],
    },
    {
      name: "a selection shrunk to a click clears what was drawn",
      asked: [
        [
          [0, 1],
          [0, 2],
        ],
        [
          [2, 2],
          [2, 2],
        ],
        [
          [2, 2],
          [2, 2],
        ],
      ],
      passed: [0, 1],
    },
  ];
  for (const { name, asked, passed } of cases) {
    it(name, () => {
      const target = recorder();
      skip_empty_selection_redraws(target);
      for (const [start, end] of asked) target.handleSelectionChanged(start, end, false);
      expect(target.seen).toEqual(passed.map((i) => asked[i]));
    });
  }
});

describe("selection_redraws", () => {
  it("finds the entry of an emulator that is open, and none of anything else", () => {
    const host = document.createElement("div");
    document.body.append(host);
    const term = new Terminal();
    term.open(host);
    expect(selection_redraws(term)).not.toBeNull();
    expect(selection_redraws({})).toBeNull();
    expect(selection_redraws(null)).toBeNull();
    term.dispose();
    host.remove();
  });
});

// The three ways the work area shows the tasks, the one the page opens on, and the lanes board's
// own chunk, which loads the first time it is needed.
import { read_choice } from "../lib/storage";

export type ViewMode = "tabs" | "lanes" | "canvas";

/** Where the view mode the user last chose is kept. */
export const MODE_KEY = "kivo.mode";

/** The mode the page opens on: the last one chosen, else the tabs. */
export function stored_view_mode(): ViewMode {
  return read_choice<ViewMode>(MODE_KEY, ["tabs", "lanes", "canvas"], "tabs");
}

type BoardModule = typeof import("./BoardView.svelte");

let board_view: BoardModule["default"] | null = null;

/** Loads the lanes board's component (one module, however often asked for). */
export function load_board(): Promise<BoardModule> {
  return import("./BoardView.svelte").then((module) => {
    board_view = module.default;
    return module;
  });
}

/** The lanes board's component once its chunk has loaded; null before. */
export function loaded_board(): BoardModule["default"] | null {
  return board_view;
}

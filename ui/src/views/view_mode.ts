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

/** The lanes board's component (one module, however often asked for). */
export const load_board = () => import("./BoardView.svelte");

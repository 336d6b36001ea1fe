// The three ways the work area shows the tasks, and the one the page opens on.
import { read_choice } from "../lib/storage";

export type ViewMode = "tabs" | "lanes" | "canvas";

/** Where the view mode the user last chose is kept. */
export const MODE_KEY = "kivo.mode";

/** The mode the page opens on: the last one chosen, else the tabs. */
export function stored_view_mode(): ViewMode {
  return read_choice<ViewMode>(MODE_KEY, ["tabs", "lanes", "canvas"], "tabs");
}

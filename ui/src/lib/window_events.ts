// Window-wide listeners of the page: the browser's own context menu kept to text places, and
// files dropped on a pane pasted as paths for that pane's location.
import type { DragDropEvent } from "./bridge/host";
import type { Location } from "./records";
import { quote_path_for_location } from "./paths";

/** Whether the browser's own menu may open for a right click on `target`. */
export function native_menu_allowed(target: EventTarget | null, selected_text: string): boolean {
  if (selected_text !== "") return true;
  if (!(target instanceof Element)) return false;
  if (target.closest(".xterm, textarea, [contenteditable=''], [contenteditable='true']")) {
    return true;
  }
  const input = target.closest("input");
  if (!input) return false;
  const text_types = ["text", "search", "url", "email", "password", "tel", "number", ""];
  return text_types.includes(input.getAttribute("type")?.toLowerCase() ?? "");
}

/** Suppresses the browser's context menu outside text places; the answer removes the listener. */
export function install_context_menu_rule(win: Window): () => void {
  const on_menu = (event: MouseEvent) => {
    const selected = win.getSelection()?.toString() ?? "";
    if (!native_menu_allowed(event.target, selected)) event.preventDefault();
  };
  win.addEventListener("contextmenu", on_menu);
  return () => win.removeEventListener("contextmenu", on_menu);
}

/** The text a drop pastes: every path quoted for the location, joined and ended by a blank. */
export function drop_text(paths: readonly string[], location: Location): string {
  return paths.map((p) => `${quote_path_for_location(p, location)} `).join("");
}

export interface DropTarget {
  readonly tab_id: string;
  readonly location: Location;
}

/**
 * The in-page paste a file drop makes, or null when it makes none: only real drops (not
 * hovers), with paths, outside dialogs, on a pane whose tab belongs to a known project.
 */
export function paste_for_drop(
  event: DragDropEvent,
  options: {
    readonly blocked: boolean;
    readonly pixel_ratio: number;
    /** The pane's tab and its project's location at a point of the page, if any. */
    readonly target_at: (x: number, y: number) => DropTarget | null;
  },
): { id: string; text: string } | null {
  if (event.type !== "drop" || options.blocked || event.paths.length === 0) return null;
  const ratio = options.pixel_ratio > 0 ? options.pixel_ratio : 1;
  const target = options.target_at(event.position.x / ratio, event.position.y / ratio);
  if (!target) return null;
  return { id: target.tab_id, text: drop_text(event.paths, target.location) };
}

// The lanes drawer's rules that do not depend on the page: its stored and effective width, the
// width a resize gesture gives, and which task (if any) it shows.
import type { Task } from "./records";
import { read_number } from "./storage";
import type { ViewMode } from "../views/view_mode";

export const DRAWER_KEY = "kivo.drawerW";
export const DRAWER_DEFAULT = 440;
const DRAWER_MIN = 320;
/** What the drawer always leaves of the window for the board. */
const BOARD_KEEP = 380;

/** Heights of the drawer's head and foot; the pane area lies between them. */
export const DRAWER_HEAD = 118;
export const DRAWER_FOOT = 58;
/** Height of the behind-base box when the drawer shows one. */
export const BEHIND_BOX = 40;
/** The pane area leaves this much of the drawer's width for the resize grip. */
export const DRAWER_GRIP_SPACE = 7;

/** The stored width, or the default when it is missing, 0 or not a number. */
export function stored_drawer_width(): number {
  return read_number(DRAWER_KEY, DRAWER_DEFAULT);
}

/** The width the drawer takes in a window this wide; 320 wins over the board's share. */
export function drawer_width(stored: number, window_width: number): number {
  return Math.max(DRAWER_MIN, Math.min(stored, window_width - BOARD_KEEP));
}

/** The stored width after the grip moved from `start_x` to `x`, given the width at the press. */
export function resized_width(
  start_width: number,
  start_x: number,
  x: number,
  window_width: number,
): number {
  return Math.round(
    Math.min(window_width - BOARD_KEEP, Math.max(DRAWER_MIN, start_width + start_x - x)),
  );
}

export interface DrawerInputs {
  mode: ViewMode;
  open: boolean;
  selected: Task | undefined;
  lanes_project_id: string | undefined;
  /** The task id of the active tab, null when no tab is active or it has no task. */
  active_tab_task: string | null;
}

/** The task the drawer shows: the selected, started task of the lanes project whose tab is active. */
export function drawer_task(inputs: DrawerInputs): Task | undefined {
  const { mode, open, selected, lanes_project_id, active_tab_task } = inputs;
  if (mode !== "lanes" || !open || !selected) return undefined;
  if (selected.draft !== null || selected.project_id !== lanes_project_id) return undefined;
  return active_tab_task === selected.id ? selected : undefined;
}

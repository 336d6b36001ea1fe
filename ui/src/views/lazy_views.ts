// The views the first screen does not draw (dialogs, menus, the palette, the lanes drawer, the
// notes editor, the canvas): each is a chunk of its own, code and styles, loaded the first time
// it opens, and all of them once the page has painted, so that each then opens at once. The lanes
// board loads only when the lanes first show.
import { when_idle } from "../lib/after_paint";
import { Lazy } from "../lib/lazy.svelte";

const lazy_default = <T>(load: () => Promise<{ default: T }>) =>
  new Lazy(() => load().then((module) => module.default));

export const lazy_views = {
  add_project: lazy_default(() => import("./AddProjectDialog.svelte")),
  new_task: lazy_default(() => import("./NewTaskDialog.svelte")),
  diff: lazy_default(() => import("./DiffDialog.svelte")),
  settings: lazy_default(() => import("./SettingsDialog.svelte")),
  voice_model_row: lazy_default(() => import("./VoiceModelRow.svelte")),
  voice_offer: lazy_default(() => import("./VoiceOffer.svelte")),
  palette: lazy_default(() => import("./CommandPalette.svelte")),
  task_menu: lazy_default(() => import("./TaskMenu.svelte")),
  new_menu: lazy_default(() => import("./NewMenu.svelte")),
  lanes_drawer: lazy_default(() => import("./LanesDrawer.svelte")),
  notes_editor: lazy_default(() => import("./NotesEditor.svelte")),
  canvas: new Lazy(() => import("./canvas/canvas_parts")),
};

// The lanes board, loaded when the lanes first show, not after the first paint.
export const lazy_board = lazy_default(() => import("./BoardView.svelte"));

/**
 * Loads every view in lazy_views that is not loaded yet, one view to an idle moment, so that the
 * frames after the first do not wait on it; a view that fails loads when it opens. The answer
 * stops the loads not started yet.
 */
export function preload_views(): () => void {
  return when_idle(
    Object.values(lazy_views).map((view) => () => void view.load().catch(() => undefined)),
  );
}

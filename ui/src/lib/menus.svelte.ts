// The page's popup menus (the New menu, the task menu, the task panel's "more" menus): at most
// one is open, and a press outside them or Escape closes it.

export type PopupKind = "new" | "task" | "more";

export interface TaskMenu {
  readonly task_id: string;
  readonly x: number;
  readonly y: number;
  /** The id that "rename" edits: the task's own row, or the agent tab it was opened from. */
  readonly rename_id: string;
}

/** Marks the menus and the buttons that open them, which a press does not count as outside. */
export const POPUP_ATTR = "data-popup";

export class PopupMenus {
  #open = $state<PopupKind | null>(null);
  #task = $state<TaskMenu | null>(null);
  #new_at = $state<{ x: number; y: number } | null>(null);

  get open(): PopupKind | null {
    return this.#open;
  }
  get task_menu(): TaskMenu | null {
    return this.#open === "task" ? this.#task : null;
  }
  get new_menu_at(): { x: number; y: number } | null {
    return this.#open === "new" ? this.#new_at : null;
  }

  /** Opens or closes the New menu at the given place; any other menu closes. */
  toggle_new(at: { x: number; y: number }): void {
    if (this.#open === "new") {
      this.close_all();
      return;
    }
    this.#new_at = at;
    this.#open = "new";
  }

  open_task_menu(menu: TaskMenu): void {
    this.#task = menu;
    this.#open = "task";
  }

  /** A menu of another view (the task panel's) opened: the others close. */
  opened(kind: PopupKind): void {
    this.#open = kind;
  }

  close_all(): void {
    this.#open = null;
    this.#task = null;
    this.#new_at = null;
  }
}

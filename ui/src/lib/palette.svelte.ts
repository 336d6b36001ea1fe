// The command palette's state: open or closed, the query, the rows it leaves and the selected
// row, and the keys of its search field.
import { filter_rows, search_rows, type PaletteEntry } from "./palette";

/**
 * PaletteState: one per page.
 *
 * Lifecycle: open() starts with an empty query and the first row selected; close() (Escape, the
 * backdrop, Ctrl+K, running a row) calls `on_close`. The entries come from the shell and change
 * while it is open; the selection always stays on a row that is listed.
 */
export class PaletteState {
  #open = $state(false);
  #query = $state("");
  #selected = $state(0);
  readonly #entries: () => readonly PaletteEntry[];
  readonly #on_close: () => void;
  // Folded once per entry list, so that a keystroke only filters.
  readonly #search = $derived.by(() => search_rows(this.#entries()));
  readonly rows: readonly PaletteEntry[] = $derived.by(() => filter_rows(this.#search, this.#query));

  constructor(entries: () => readonly PaletteEntry[], on_close: () => void) {
    this.#entries = entries;
    this.#on_close = on_close;
  }

  get is_open(): boolean {
    return this.#open;
  }

  get query(): string {
    return this.#query;
  }

  set query(text: string) {
    this.#query = text;
    this.#selected = 0;
  }

  /** The selected position, within the rows as they are now (0 with none). */
  get selected(): number {
    return Math.min(this.#selected, Math.max(0, this.rows.length - 1));
  }

  set selected(index: number) {
    if (index >= 0 && index < this.rows.length) this.#selected = index;
  }

  open(): void {
    this.#query = "";
    this.#selected = 0;
    this.#open = true;
  }

  close(): void {
    if (!this.#open) return;
    this.#open = false;
    this.#on_close();
  }

  toggle(): void {
    if (this.#open) this.close();
    else this.open();
  }

  /** Moves the selection by one row, wrapping at both ends. */
  move(step: 1 | -1): void {
    const n = this.rows.length;
    if (n === 0) return;
    this.#selected = (this.selected + step + n) % n;
  }

  /** Closes the palette, then runs the row at `index` (nothing when there is no such row). */
  run(index: number = this.selected): void {
    const entry = this.rows[index];
    if (!entry) return;
    this.close();
    entry.run();
  }

  /** A key in the search field; true when the palette took it (the key goes no further). */
  key(key: string): boolean {
    switch (key) {
      case "ArrowDown":
        this.move(1);
        return true;
      case "ArrowUp":
        this.move(-1);
        return true;
      case "Enter":
        this.run();
        return true;
      case "Escape":
        this.close();
        return true;
      default:
        return false;
    }
  }
}

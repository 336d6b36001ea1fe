// Keeps the emulator from drawing its rows twice a frame while output scrolls: it asks for a
// selection redraw on every scroll, and its default renderer answers one by drawing every row,
// even when there was no selection before and is none after, so that the drawing shows nothing
// new; the frame's own drawing of the scrolled rows follows anyway.

type Cell = [number, number];

/** The emulator's part that hands selection changes to its renderer. */
export interface SelectionRedraws {
  handleSelectionChanged(start: Cell | undefined, end: Cell | undefined, columns: boolean): void;
}

/** The emulator's own selection redraw entry, when this emulator has one. */
export function selection_redraws(term: unknown): SelectionRedraws | null {
  const service = (term as { _core?: { _renderService?: unknown } } | null)?._core?._renderService;
  if (!service || typeof (service as SelectionRedraws).handleSelectionChanged !== "function")
    return null;
  return service as SelectionRedraws;
}

/** Whether a selection from `start` to `end` covers anything: a click leaves both at one cell. */
function covers(start: Cell | undefined, end: Cell | undefined): boolean {
  return start !== undefined && end !== undefined && (start[0] !== end[0] || start[1] !== end[1]);
}

/**
 * Passes a selection redraw on only when a selection is shown now or was shown before (which the
 * redraw then clears); a redraw from no selection to no selection is dropped. No selection is no
 * start or end, a start alone (a press not yet dragged), or an end at the start (a click).
 */
export function skip_empty_selection_redraws(target: SelectionRedraws): void {
  const redraw = target.handleSelectionChanged.bind(target);
  let shown = false;
  target.handleSelectionChanged = (start, end, columns) => {
    const selected = covers(start, end);
    if (!selected && !shown) return;
    shown = selected;
    redraw(start, end, columns);
  };
}

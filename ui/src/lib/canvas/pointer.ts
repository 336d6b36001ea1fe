// Pointer drags of the canvas: the pressed element captures the pointer, so that no frame or
// other element takes it, and the drag ends on release, on cancel, when the capture is lost or
// when the window loses focus; and the wheel on the stage, which zooms with Ctrl and pans.
import type { CanvasState } from "./canvas.svelte";
import { WHEEL_RATE } from "./geometry";

export interface PointerFollow {
  move(event: PointerEvent): void;
  /** `released` is true for a button release, false for a cancel, a lost capture or a blur. */
  end(released: boolean, event: PointerEvent | null): void;
}

/**
 * Follows the pointer of a press until the drag ends; the answer ends it early (as cancelled).
 * The listeners sit on the window in the capture phase: captured events pass there on their way
 * to the capturing element.
 */
export function follow_pointer(
  press: PointerEvent,
  element: Element,
  follow: PointerFollow,
): () => void {
  try {
    element.setPointerCapture(press.pointerId);
  } catch {
    // No such active pointer (a synthetic press): the window still sees its moves.
  }
  let done = false;
  const mine = (e: PointerEvent) => e.pointerId === press.pointerId;
  const finish = (released: boolean, event: PointerEvent | null) => {
    if (done) return;
    done = true;
    window.removeEventListener("pointermove", on_move, true);
    window.removeEventListener("pointerup", on_up, true);
    window.removeEventListener("pointercancel", on_cancel, true);
    window.removeEventListener("lostpointercapture", on_lost, true);
    window.removeEventListener("blur", on_blur);
    try {
      if (element.hasPointerCapture(press.pointerId))
        element.releasePointerCapture(press.pointerId);
    } catch {
      // Already released.
    }
    follow.end(released, event);
  };
  const on_move = (e: PointerEvent) => {
    if (mine(e)) follow.move(e);
  };
  const on_up = (e: PointerEvent) => {
    if (mine(e)) finish(true, e);
  };
  const on_cancel = (e: PointerEvent) => {
    if (mine(e)) finish(false, e);
  };
  const on_lost = (e: PointerEvent) => {
    if (mine(e) && e.target === element) finish(false, e);
  };
  const on_blur = () => finish(false, null);
  window.addEventListener("pointermove", on_move, true);
  window.addEventListener("pointerup", on_up, true);
  window.addEventListener("pointercancel", on_cancel, true);
  window.addEventListener("lostpointercapture", on_lost, true);
  window.addEventListener("blur", on_blur);
  return () => finish(false, null);
}

/**
 * The wheel on the stage, caught before any item: with Ctrl it zooms around the pointer (and the
 * page itself neither scrolls nor zooms); over the empty surface it pans; over an item it is the
 * item's.
 */
export function canvas_wheel(
  event: WheelEvent,
  stage_box: () => DOMRect,
  canvas: CanvasState,
  empty: (target: EventTarget | null) => boolean,
): void {
  if (event.ctrlKey) {
    event.preventDefault();
    event.stopPropagation();
    const box = stage_box();
    canvas.wheel_zoom_to(
      canvas.zoom * Math.exp(-event.deltaY * WHEEL_RATE),
      event.clientX - box.left,
      event.clientY - box.top,
    );
    return;
  }
  if (!empty(event.target)) return;
  event.preventDefault();
  canvas.pan_by(-event.deltaX, -event.deltaY);
}

/**
 * A primary-button press on an item's head ("move") or grip ("resize"): the press goes no
 * further, the item comes to the top and follows the pointer until the drag ends.
 */
export function press_item(
  event: PointerEvent,
  canvas: CanvasState,
  id: string,
  kind: "move" | "resize",
): void {
  if (event.button !== 0) return;
  event.preventDefault();
  event.stopPropagation();
  const drag = canvas.begin_item_drag(id, kind);
  if (!drag) return;
  const x0 = event.clientX;
  const y0 = event.clientY;
  follow_pointer(event, event.currentTarget as Element, {
    move: (e) => drag.move(e.clientX - x0, e.clientY - y0, e.altKey),
    end: () => drag.end(),
  });
}

/**
 * The handlers of a sticky note's or a preview's head: a press moves the item, a double click
 * maximizes or restores it, except a double click on what `keep` selects (the head's own
 * fields). Spread on the head element.
 */
export function item_head(canvas: CanvasState, id: string, keep?: string) {
  return {
    onpointerdown: (event: PointerEvent) => press_item(event, canvas, id, "move"),
    ondblclick: (event: MouseEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (keep && target?.closest(keep)) return;
      canvas.toggle_maximize(id);
    },
  };
}

/**
 * The inline style of an item's box in the layer (which carries the pan), laid out at the zoom
 * given and stacked by its place in the order.
 */
export function item_style(
  place: { x: number; y: number; w: number; h: number },
  zoom: number,
  z_index: number,
): string {
  return (
    `left:${place.x * zoom}px;top:${place.y * zoom}px;` +
    `width:${place.w * zoom}px;height:${place.h * zoom}px;z-index:${z_index}`
  );
}

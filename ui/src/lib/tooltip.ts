// The page's one tooltip: an action that shows a short text under an element after a pause.
import { fromAction } from "svelte/attachments";

const SHOW_DELAY_MS = 450;
const EDGE_PX = 8;
const GAP_PX = 8;

let tip_element: HTMLElement | null = null;

/** The shared tooltip element, made on first use. */
function tip(): HTMLElement {
  if (tip_element && tip_element.isConnected) return tip_element;
  const element = document.createElement("div");
  element.className = "kivo-tip";
  element.setAttribute("role", "tooltip");
  document.body.appendChild(element);
  tip_element = element;
  return element;
}

function hide(): void {
  tip_element?.classList.remove("on");
}

export interface TooltipAction {
  update(text: string): void;
  destroy(): void;
}

/** The tooltip as an attachment of a component's element: `{@attach tip_on(() => text)}`. */
export const tip_on = (text: () => string) => fromAction(tooltip, text);

/** Shows the tooltip's text under `element` (above it when there is no room below). */
function place(element: HTMLElement, text: string): void {
  const box = tip();
  box.textContent = text;
  const rect = element.getBoundingClientRect();
  const width = box.offsetWidth;
  const height = box.offsetHeight;
  const max_left = window.innerWidth - EDGE_PX - width;
  const left = Math.max(EDGE_PX, Math.min(rect.left + rect.width / 2 - width / 2, max_left));
  const below = rect.bottom + GAP_PX;
  const top = below + height <= window.innerHeight ? below : rect.top - GAP_PX - height;
  box.style.left = `${Math.round(left)}px`;
  box.style.top = `${Math.round(top)}px`;
  box.classList.add("on");
}

/** Attaches a tooltip to `element`; the element gets the text as its label when it has none. */
export function tooltip(element: HTMLElement, text: string): TooltipAction {
  let current = text;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let shown = false;

  if (!element.hasAttribute("aria-label")) element.setAttribute("aria-label", text);

  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const show = () => {
    timer = null;
    if (!element.isConnected || current === "") return;
    place(element, current);
    shown = true;
  };

  const enter = () => {
    cancel();
    timer = setTimeout(show, SHOW_DELAY_MS);
  };
  const leave = () => {
    cancel();
    if (shown) hide();
    shown = false;
  };

  element.addEventListener("pointerenter", enter);
  element.addEventListener("pointerleave", leave);
  element.addEventListener("pointerdown", leave);

  return {
    update(text: string) {
      current = text;
    },
    destroy() {
      // A pending timer must not show a tooltip for an element that is gone.
      cancel();
      if (shown) hide();
      shown = false;
      element.removeEventListener("pointerenter", enter);
      element.removeEventListener("pointerleave", leave);
      element.removeEventListener("pointerdown", leave);
    },
  };
}

/**
 * The tooltip of every element inside `container` that carries its text in `data-tip`, from one
 * set of listeners on the container: a list of many rows costs one, not one per row. Each such
 * element names itself with its own aria-label.
 */
export function tips_within(container: HTMLElement): { destroy(): void } {
  let target: HTMLElement | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let shown = false;

  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const leave = () => {
    cancel();
    if (shown) hide();
    shown = false;
    target = null;
  };
  const tipped = (node: EventTarget | null): HTMLElement | null =>
    node instanceof Element ? (node.closest("[data-tip]") as HTMLElement | null) : null;

  const over = (event: PointerEvent) => {
    const element = tipped(event.target);
    if (element === target) return;
    leave();
    if (!element || !container.contains(element)) return;
    target = element;
    timer = setTimeout(() => {
      timer = null;
      const text = element.dataset.tip ?? "";
      if (!element.isConnected || text === "") return;
      place(element, text);
      shown = true;
    }, SHOW_DELAY_MS);
  };
  const out = (event: PointerEvent) => {
    if (target && tipped(event.relatedTarget) !== target) leave();
  };

  container.addEventListener("pointerover", over);
  container.addEventListener("pointerout", out);
  container.addEventListener("pointerdown", leave);
  return {
    destroy() {
      leave();
      container.removeEventListener("pointerover", over);
      container.removeEventListener("pointerout", out);
      container.removeEventListener("pointerdown", leave);
    },
  };
}

/** tips_within as an attachment: `{@attach tips_inside()}`. */
export const tips_inside = () => fromAction(tips_within);

// The tooltip shows after its pause, under the element, and never for an element that is gone;
// a list's one listener shows the tooltip of whichever of its elements the pointer is over.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { tips_within, tooltip } from "./tooltip";

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = "";
});
afterEach(() => vi.useRealTimers());

const tip = () => document.querySelector<HTMLElement>(".kivo-tip");

function button(label?: string) {
  const b = document.createElement("button");
  if (label) b.setAttribute("aria-label", label);
  document.body.appendChild(b);
  return b;
}

describe("tooltip", () => {
  it("shows the current text 450 ms after the pointer enters, and hides on leave", () => {
    const b = button();
    const action = tooltip(b, "Settings");
    b.dispatchEvent(new Event("pointerenter"));
    vi.advanceTimersByTime(449);
    expect(tip()?.classList.contains("on") ?? false).toBe(false);
    action.update("Settings · Ctrl+,");
    vi.advanceTimersByTime(1);
    expect(tip()?.classList.contains("on")).toBe(true);
    expect(tip()?.textContent).toBe("Settings · Ctrl+,");
    expect(tip()?.getAttribute("role")).toBe("tooltip");
    b.dispatchEvent(new Event("pointerleave"));
    expect(tip()?.classList.contains("on")).toBe(false);
  });

  it("a pointer press cancels the pending tooltip", () => {
    const b = button();
    tooltip(b, "x");
    b.dispatchEvent(new Event("pointerenter"));
    b.dispatchEvent(new Event("pointerdown"));
    vi.advanceTimersByTime(1000);
    expect(tip()?.classList.contains("on") ?? false).toBe(false);
  });

  it("destroy cancels the pending timer: no tooltip for an element that is gone", () => {
    const b = button();
    const action = tooltip(b, "x");
    b.dispatchEvent(new Event("pointerenter"));
    vi.advanceTimersByTime(200);
    // The element may linger (an outro still plays); the destroyed action must not show.
    action.destroy();
    vi.advanceTimersByTime(1000);
    expect(tip()?.classList.contains("on") ?? false).toBe(false);
  });

  it("labels an element without a label, and keeps a label it has", () => {
    const plain = button();
    tooltip(plain, "Close");
    expect(plain.getAttribute("aria-label")).toBe("Close");
    const labelled = button("Fechar");
    tooltip(labelled, "Close · Ctrl+W");
    expect(labelled.getAttribute("aria-label")).toBe("Fechar");
  });

  it("one tooltip element serves every element", () => {
    const a = button();
    const b = button();
    tooltip(a, "a");
    tooltip(b, "b");
    a.dispatchEvent(new Event("pointerenter"));
    vi.advanceTimersByTime(450);
    b.dispatchEvent(new Event("pointerenter"));
    vi.advanceTimersByTime(450);
    expect(document.querySelectorAll(".kivo-tip")).toHaveLength(1);
    expect(tip()?.textContent).toBe("b");
  });
});

describe("tips_within", () => {
  const over = (target: Element, related: Element | null = null) =>
    target.dispatchEvent(new MouseEvent("pointerover", { bubbles: true, relatedTarget: related }));
  const out = (target: Element, related: Element | null) =>
    target.dispatchEvent(new MouseEvent("pointerout", { bubbles: true, relatedTarget: related }));

  function list() {
    const ul = document.createElement("ul");
    ul.innerHTML =
      '<li><button data-tip="Delete task" aria-label="Delete task: a"><svg><path/></svg></button></li>' +
      '<li><button data-tip="Remove project" aria-label="Remove project: b"></button></li><li class="plain"></li>';
    document.body.appendChild(ul);
    const [first, second] = ul.querySelectorAll("button");
    return { ul, first, second, plain: ul.querySelector(".plain")! };
  }

  it("shows the text of the element under the pointer, from a child of it too, and follows the pointer", () => {
    const { ul, first, second } = list();
    const listener = tips_within(ul);
    over(first.querySelector("path")!);
    vi.advanceTimersByTime(450);
    expect(tip()?.classList.contains("on")).toBe(true);
    expect(tip()?.textContent).toBe("Delete task");
    // Moving within the element keeps it; moving to the next one waits its own pause.
    out(first.querySelector("path")!, first);
    expect(tip()?.classList.contains("on")).toBe(true);
    out(first, second);
    over(second, first);
    expect(tip()?.classList.contains("on")).toBe(false);
    vi.advanceTimersByTime(450);
    expect(tip()?.textContent).toBe("Remove project");
    listener.destroy();
    expect(tip()?.classList.contains("on")).toBe(false);
  });

  it("shows nothing for a place without a text, a press, or an element gone before its pause", () => {
    const { ul, first, second, plain } = list();
    tips_within(ul);
    over(plain);
    vi.advanceTimersByTime(1000);
    over(first);
    first.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    vi.advanceTimersByTime(1000);
    over(second, first);
    second.remove();
    vi.advanceTimersByTime(1000);
    expect(tip()?.classList.contains("on") ?? false).toBe(false);
  });
});

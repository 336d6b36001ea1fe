// The dialog frame asks its owner to close on Escape, a press on the backdrop or its close
// button, never on a press inside; the page's own confirmation answers with the button pressed.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it } from "vitest";
import ConfirmDialog from "./ConfirmDialog.svelte";
import { confirm_in_page } from "./tip";

afterEach(() => {
  document.body.innerHTML = "";
});

function open_confirm() {
  const answers: boolean[] = [];
  const dialog = mount(ConfirmDialog, {
    target: document.body,
    props: {
      message: "Remover?\n\nNada é apagado.",
      title: "Kivo",
      kind: "warning",
      okLabel: "Remover",
      cancelLabel: "Cancelar",
      onAnswer: (ok: boolean) => answers.push(ok),
    },
  });
  flushSync();
  return { dialog, answers };
}

const press = (element: Element) =>
  element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));

describe("Modal", () => {
  it("is a labelled modal dialog", () => {
    const { dialog } = open_confirm();
    const frame = document.querySelector('[role="dialog"]');
    expect(frame?.getAttribute("aria-modal")).toBe("true");
    expect(frame?.getAttribute("aria-label")).toBe("Kivo");
    unmount(dialog);
  });

  it("Escape, the backdrop and the close button close it; a press inside does not", () => {
    const { dialog, answers } = open_confirm();
    press(document.querySelector(".message")!);
    expect(answers).toEqual([]);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(answers).toEqual([false]);
    unmount(dialog);

    const second = open_confirm();
    press(document.querySelector(".backdrop")!);
    expect(second.answers).toEqual([false]);
    unmount(second.dialog);

    const third = open_confirm();
    document.querySelector<HTMLButtonElement>("header button")!.click();
    expect(third.answers).toEqual([false]);
    unmount(third.dialog);
  });
});

describe("confirm_in_page", () => {
  it("is true exactly for the OK button, and leaves nothing behind", async () => {
    const yes = confirm_in_page("Apagar?", { okLabel: "Apagar", cancelLabel: "Cancelar" });
    flushSync();
    const ok = [...document.querySelectorAll("button")].find((b) => b.textContent === "Apagar")!;
    ok.click();
    await expect(yes).resolves.toBe(true);
    flushSync();
    expect(document.querySelector('[role="dialog"]')).toBeNull();

    const no = confirm_in_page("Apagar?", { okLabel: "Apagar", cancelLabel: "Cancelar" });
    flushSync();
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Cancelar")!.click();
    await expect(no).resolves.toBe(false);
  });
});

describe("ConfirmDialog", () => {
  it("draws the OK of a warning (a deletion, a removal) as danger, of an information as primary", () => {
    for (const [kind, look] of [
      ["warning", "danger"],
      ["error", "danger"],
      ["info", "primary"],
    ] as const) {
      const dialog = mount(ConfirmDialog, {
        target: document.body,
        props: {
          message: "?",
          title: "Kivo",
          kind,
          okLabel: "OK",
          cancelLabel: "Cancelar",
          onAnswer: () => undefined,
        },
      });
      flushSync();
      const ok = [...document.querySelectorAll("button")].find((b) => b.textContent === "OK")!;
      expect([
        kind,
        [...ok.classList].filter((c) => c !== "btn" && !c.startsWith("svelte-")),
      ]).toEqual([kind, [look]]);
      unmount(dialog);
    }
  });
});

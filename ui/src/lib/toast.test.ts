// The toast: 4 s, errors 9 s, a new one replaces the current and restarts the time; it fades
// for 150 ms before it is gone (at once under reduced motion); in canvas mode it sits higher.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import ToastView from "../views/ToastView.svelte";
import { ToastState } from "./toast.svelte";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
});

describe("ToastState", () => {
  it("two failures in a row show only the second, for 9 s from it, then fade for 150 ms", () => {
    vi.useFakeTimers();
    const toast = new ToastState();
    toast.show("first", true);
    vi.advanceTimersByTime(5000);
    toast.show("second", true);
    expect(toast.current).toEqual({ text: "second", bad: true, n: 2, leaving: false });
    vi.advanceTimersByTime(8999);
    expect(toast.current?.leaving).toBe(false);
    vi.advanceTimersByTime(1);
    expect(toast.current).toEqual({ text: "second", bad: true, n: 2, leaving: true });
    vi.advanceTimersByTime(149);
    expect(toast.current?.text).toBe("second");
    vi.advanceTimersByTime(1);
    expect(toast.current).toBeNull();
  });

  it("a new toast while one fades shows in full for its own 4 s", () => {
    vi.useFakeTimers();
    const toast = new ToastState();
    toast.show("saved");
    vi.advanceTimersByTime(4050);
    expect(toast.current?.leaving).toBe(true);
    toast.show("again");
    vi.advanceTimersByTime(3999);
    expect(toast.current).toEqual({ text: "again", bad: false, n: 2, leaving: false });
    vi.advanceTimersByTime(151);
    expect(toast.current).toBeNull();
  });

  it("goes at once under reduced motion", () => {
    vi.useFakeTimers();
    vi.stubGlobal("matchMedia", (q: string) => ({ matches: q.includes("reduce") }));
    const toast = new ToastState();
    toast.show("saved");
    vi.advanceTimersByTime(4000);
    expect(toast.current).toBeNull();
  });
});

describe("ToastView", () => {
  it.each([
    [{ text: "Feito.", bad: false, n: 1, leaving: false }, false, ["toast"]],
    [{ text: "falhou", bad: true, n: 2, leaving: false }, true, ["toast bad over-toolbar"]],
    [{ text: "falhou", bad: true, n: 2, leaving: true }, false, ["toast bad leaving"]],
    [null, true, []],
  ])("%j with over_toolbar %s is %j", (toast, over_toolbar, shown) => {
    const view = mount(ToastView, { target: document.body, props: { toast, over_toolbar } });
    flushSync();
    const classes = [...document.querySelectorAll('[role="status"]')].map((e) =>
      [...e.classList].filter((c) => !c.startsWith("svelte-")).join(" "),
    );
    expect(classes).toEqual(shown);
    unmount(view);
  });
});

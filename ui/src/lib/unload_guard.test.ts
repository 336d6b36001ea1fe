// Leaving a browser tab asks first while agents run; the window never asks.
import { describe, expect, it } from "vitest";
import { guard_unload, in_window } from "./unload_guard";

function fake_target() {
  const handlers = new Set<(e: BeforeUnloadEvent) => void>();
  return {
    handlers,
    addEventListener: (_: string, h: (e: BeforeUnloadEvent) => void) => handlers.add(h),
    removeEventListener: (_: string, h: (e: BeforeUnloadEvent) => void) => handlers.delete(h),
    unload() {
      let prevented = false;
      const event = {
        preventDefault: () => (prevented = true),
        returnValue: undefined as unknown,
      } as unknown as BeforeUnloadEvent;
      for (const h of handlers) h(event);
      return prevented;
    },
  };
}

describe("guard_unload", () => {
  it("asks only while agents run, and stops when removed", () => {
    let agents = 0;
    const target = fake_target();
    const remove = guard_unload(() => agents, false, target as unknown as Window);
    expect(target.unload()).toBe(false);
    agents = 2;
    expect(target.unload()).toBe(true);
    remove();
    expect(target.handlers.size).toBe(0);
  });

  it("never asks in the window", () => {
    const target = fake_target();
    guard_unload(() => 3, true, target as unknown as Window);
    expect(target.handlers.size).toBe(0);
  });

  it("knows the window by its User-Agent", () => {
    expect(in_window("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 KivoWindow/0.8.6")).toBe(
      true,
    );
    expect(in_window("Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36")).toBe(false);
  });
});

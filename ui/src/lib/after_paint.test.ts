// Work put off until the page has painted: after the frame, once, with a fallback and a cancel.
import { afterEach, describe, expect, it, vi } from "vitest";
import { after_paint } from "./after_paint";

const wait = (ms: number) => new Promise((done) => setTimeout(done, ms));

describe("after_paint", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("runs the work once, after the next frame and not before it", async () => {
    const order: string[] = [];
    let runs = 0;
    after_paint(() => {
      runs++;
      order.push("work");
    }, 50);
    requestAnimationFrame(() => order.push("frame"));
    expect(runs).toBe(0);
    await wait(120);
    expect(order).toEqual(["frame", "work"]);
    expect(runs).toBe(1);
  });

  it("runs after the fallback where no frame comes, and never once cancelled", async () => {
    vi.stubGlobal("requestAnimationFrame", () => 0);
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    let late = 0;
    let cancelled = 0;
    after_paint(() => late++, 30);
    after_paint(() => cancelled++, 30)();
    await wait(10);
    expect(late).toBe(0);
    await wait(60);
    expect([late, cancelled]).toEqual([1, 0]);
  });
});

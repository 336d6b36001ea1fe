// Work put off until the page has painted: after the frame, once, with a fallback and a cancel;
// and work put off until the page is idle, one piece to each idle moment.
import { afterEach, describe, expect, it, vi } from "vitest";
import { after_paint, idle_after_paint, when_idle } from "./after_paint";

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

describe("when_idle", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("runs one piece in each idle moment, in order, and none once cancelled", () => {
    const moments: (() => void)[] = [];
    const timeouts: number[] = [];
    vi.stubGlobal("requestIdleCallback", (run: () => void, options?: { timeout: number }) => {
      timeouts.push(options?.timeout ?? 0);
      return moments.push(run);
    });
    vi.stubGlobal("cancelIdleCallback", (handle: number) => {
      moments[handle - 1] = () => undefined;
    });
    const ran: string[] = [];
    const stop = when_idle([() => ran.push("a"), () => ran.push("b"), () => ran.push("c")], 500);
    expect(ran).toEqual([]);
    moments.shift()?.();
    expect(ran).toEqual(["a"]);
    moments.shift()?.();
    expect(ran).toEqual(["a", "b"]);
    stop();
    for (const moment of moments.splice(0)) moment();
    expect(ran).toEqual(["a", "b"]);
    expect(timeouts).toEqual([500, 500, 500]);
  });

  it("runs the pieces on timers where the web view has no idle wait", async () => {
    vi.stubGlobal("requestIdleCallback", undefined);
    vi.stubGlobal("cancelIdleCallback", undefined);
    const ran: number[] = [];
    when_idle([() => ran.push(1), () => ran.push(2)]);
    expect(ran).toEqual([]);
    await wait(20);
    expect(ran).toEqual([1, 2]);
    const left: number[] = [];
    when_idle([() => left.push(1)])();
    await wait(20);
    expect(left).toEqual([]);
  });
});

describe("idle_after_paint", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("waits for the frame, then for idle moments; cancelled, it runs nothing more", async () => {
    const moments: (() => void)[] = [];
    vi.stubGlobal("requestIdleCallback", (run: () => void) => moments.push(run));
    vi.stubGlobal("cancelIdleCallback", (handle: number) => {
      moments[handle - 1] = () => undefined;
    });
    const ran: string[] = [];
    const stop = idle_after_paint([() => ran.push("a"), () => ran.push("b")]);
    requestAnimationFrame(() => ran.push("frame"));
    await wait(60);
    expect(ran).toEqual(["frame"]);
    moments[0]();
    expect(ran).toEqual(["frame", "a"]);
    stop();
    moments[1]();
    expect(ran).toEqual(["frame", "a"]);
    // Cancelled before the frame, nothing runs at all.
    const none: number[] = [];
    idle_after_paint([() => none.push(1)])();
    await wait(60);
    expect(moments).toHaveLength(2);
    expect(none).toEqual([]);
  });
});

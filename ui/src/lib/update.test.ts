// The page's updater on recorded commands and fake timers: when checks run and what they leave,
// the install's progress and its guards, the retry after a failed install and the notes' save.
import { afterEach, describe, expect, it, vi } from "vitest";
import { Channel, ChannelRegistry } from "./bridge/channel";
import { BridgeError } from "./bridge/host";
import type { UpdateProgress } from "./records";
import { CHECK_EVERY_MS, FIRST_CHECK_MS, UpdateState } from "./update.svelte";

afterEach(() => vi.useRealTimers());

interface Pending {
  command: string;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

function rig(over: Partial<{ auto_update: boolean; packaged: boolean; loaded: boolean }> = {}) {
  const env = { auto_update: true, packaged: false, loaded: true, ...over };
  const calls: string[] = [];
  const pending: Pending[] = [];
  const registry = new ChannelRegistry();
  let channel: Channel<UpdateProgress> | null = null;
  const updates = new UpdateState({
    invoke: <T>(command: string) => {
      calls.push(command);
      return new Promise<T>((resolve, reject) =>
        pending.push({ command, resolve: resolve as (v: unknown) => void, reject }),
      );
    },
    channel: (onmessage) => (channel = new Channel(onmessage, registry)),
    app_version: async () => "0.8.6",
    auto_update: () => env.auto_update,
    packaged: () => env.packaged,
    loaded: () => env.loaded,
    save_notes: async () => void calls.push("save_notes"),
  });
  /** Answers the oldest call still waiting. */
  const answer = async (value: unknown, fail = false) => {
    const call = pending.shift()!;
    if (fail) call.reject(value);
    else call.resolve(value);
    await vi.advanceTimersByTimeAsync(0);
    return call.command;
  };
  const send = (message: UpdateProgress) => channel!.receive(sent++, message);
  let sent = 0;
  return { updates, calls, env, answer, send, waiting: () => pending.length };
}

const OFFER = { version: "0.9.0", notes: "- Faster" };

describe("UpdateState checks", () => {
  it("checks 4 s after the start, then every 6 hours, and stops with the page", async () => {
    vi.useFakeTimers();
    const r = rig();
    const stop = r.updates.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.updates.current).toBe("0.8.6");
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS - 1);
    expect(r.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.calls).toEqual(["update_check"]);
    await r.answer(null);
    expect(r.updates.phase).toBe("idle");
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    expect(r.calls).toEqual(["update_check", "update_check"]);
    await r.answer(OFFER);
    expect([r.updates.available, r.updates.offered]).toEqual([OFFER, true]);
    stop();
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS * 2);
    expect(r.calls).toHaveLength(2);
  });

  it("an automatic check waits for the snapshot, and none runs with auto_update off", async () => {
    vi.useFakeTimers();
    const r = rig({ loaded: false });
    r.updates.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    expect(r.calls).toEqual([]);
    r.env.loaded = true;
    r.env.auto_update = false;
    r.updates.snapshot_loaded();
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    expect(r.calls).toEqual([]);
    void r.updates.check_for_update(true);
    expect(r.calls).toEqual(["update_check"]);
  });

  it("a late snapshot runs the check that fell due", async () => {
    vi.useFakeTimers();
    const r = rig({ loaded: false });
    r.updates.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    r.env.loaded = true;
    r.updates.snapshot_loaded();
    expect(r.calls).toEqual(["update_check"]);
    r.updates.snapshot_loaded();
    expect(r.calls).toEqual(["update_check"]);
  });

  it.each([
    ["manual, none", true, null, false, "uptodate"],
    ["manual, failed", true, "offline", true, "error"],
    ["automatic, none", false, null, false, "idle"],
    ["automatic, failed", false, "offline", true, "idle"],
  ] as const)("%s ends in %s", async (_name, manual, value, fail, phase) => {
    vi.useFakeTimers();
    const r = rig();
    void r.updates.check_for_update(manual);
    expect(r.updates.phase).toBe("checking");
    await r.answer(value, fail);
    expect(r.updates.phase).toBe(phase);
  });

  it("a store install sends no check of any kind", async () => {
    const r = rig({ packaged: true });
    await Promise.all([r.updates.check_for_update(true), r.updates.check_for_update(false)]);
    expect(r.calls).toEqual([]);
    expect(r.updates.store).toBe(true);
  });

  it("a check brings a dismissed banner back", async () => {
    vi.useFakeTimers();
    const r = rig();
    void r.updates.check_for_update(true);
    await r.answer(OFFER);
    r.updates.dismiss();
    expect(r.updates.offered).toBe(false);
    void r.updates.check_for_update(false);
    await r.answer(OFFER);
    expect(r.updates.offered).toBe(true);
  });
});

describe("UpdateState install", () => {
  async function offered() {
    vi.useFakeTimers();
    const r = rig();
    void r.updates.check_for_update(true);
    await r.answer(OFFER);
    return r;
  }

  it("saves the notes, then downloads with progress; messages without a total leave it", async () => {
    const r = await offered();
    void r.updates.install_update();
    expect(r.updates.phase).toBe("downloading");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.calls).toEqual(["update_check", "save_notes", "update_install"]);
    r.send({ got: 250, total: 1000 });
    expect(r.updates.progress).toBe(0.25);
    r.send({ got: 900, total: null });
    r.send({ got: 900, total: 0 });
    expect(r.updates.progress).toBe(0.25);
    r.send({ got: 2000, total: 1000 });
    expect(r.updates.progress).toBe(1);
    r.send({ finished: true });
    expect(r.updates.phase).toBe("installing");
    await r.answer(null);
    expect(r.updates.phase).toBe("installing");
  });

  it("ignores a second install and any check while downloading", async () => {
    const r = await offered();
    void r.updates.install_update();
    await vi.advanceTimersByTimeAsync(0);
    r.send({ got: 10, total: 100 });
    await r.updates.install_update();
    await r.updates.check_for_update(true);
    await r.updates.check_for_update(false);
    expect(r.calls.filter((c) => c.startsWith("update_"))).toEqual(["update_check", "update_install"]);
    expect([r.updates.phase, r.updates.progress]).toEqual(["downloading", 0.1]);
  });

  it("after a failed install, the retry checks first and installs only what it offers", async () => {
    const r = await offered();
    void r.updates.install_update();
    await vi.advanceTimersByTimeAsync(0);
    await r.answer("Download request failed with status: 500", true);
    expect(r.updates.phase).toBe("error");

    void r.updates.install_update();
    expect(r.calls.at(-1)).toBe("update_check");
    await r.answer(OFFER);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.calls.slice(-2)).toEqual(["save_notes", "update_install"]);
    expect(r.updates.phase).toBe("downloading");
    await r.answer("bad signature", true);

    // The retry's check finds nothing: no install is sent and the banner goes.
    void r.updates.install_update();
    await r.answer(null);
    expect(r.calls.at(-1)).toBe("update_check");
    expect([r.updates.phase, r.updates.available, r.waiting()]).toEqual(["uptodate", null, 0]);
  });

  it("the back end going away once the package is in is the restart, not a failure", async () => {
    const gone = () => new BridgeError("the back end is not answering", "unreachable");
    let r = await offered();
    void r.updates.install_update();
    await vi.advanceTimersByTimeAsync(0);
    r.send({ got: 100, total: 100 });
    r.send({ finished: true });
    await r.answer(gone(), true);
    expect(r.updates.phase).toBe("installing");

    // Gone in the middle of the download: that is a failure.
    r = await offered();
    void r.updates.install_update();
    await vi.advanceTimersByTimeAsync(0);
    r.send({ got: 10, total: 100 });
    await r.answer(gone(), true);
    expect(r.updates.phase).toBe("error");
  });

  it("does nothing without an update", async () => {
    const r = rig();
    await r.updates.install_update();
    expect(r.calls).toEqual([]);
  });
});

// The socket that lives in a worker, from the page's side: frames batched in arrival order, a
// lone frame at once, every frame before the close, and the WebSocket behaviour the connection
// relies on.
import { describe, expect, it } from "vitest";
import {
  BATCH_GAP_MS,
  FrameBatcher,
  WorkerSocket,
  type BatchClock,
  type Frame,
  type SocketCommand,
  type SocketReport,
  type SocketThread,
} from "./worker_socket";

/** A clock whose time moves only when told, and runs what falls due. */
function test_clock() {
  let now = 0;
  let due: { at: number; run: () => void } | null = null;
  const clock: BatchClock = {
    now: () => now,
    later: (run, ms) => (due = { at: now + ms, run }),
    cancel: (timer) => {
      if (due === timer) due = null;
    },
  };
  const advance = (ms: number) => {
    now += ms;
    if (due && due.at <= now) {
      const { run } = due;
      due = null;
      run();
    }
  };
  return { clock, advance, pending: () => due !== null };
}

describe("FrameBatcher", () => {
  it("hands a frame after a quiet spell at once and gathers a burst into one batch per gap", () => {
    const { clock, advance } = test_clock();
    const batches: Frame[][] = [];
    const batcher = new FrameBatcher((frames) => batches.push(frames), clock);

    batcher.push("echo");
    expect(batches).toEqual([["echo"]]);

    const bytes = new ArrayBuffer(8);
    advance(1);
    batcher.push("a");
    batcher.push(bytes);
    advance(1);
    batcher.push("c");
    expect(batches).toHaveLength(1);
    advance(BATCH_GAP_MS - 2);
    expect(batches).toEqual([["echo"], ["a", bytes, "c"]]);

    advance(BATCH_GAP_MS * 10);
    batcher.push("later");
    expect(batches.at(-1)).toEqual(["later"]);
  });

  it("take_all hands back what is held and cancels the pending batch", () => {
    const { clock, advance, pending } = test_clock();
    const batches: Frame[][] = [];
    const batcher = new FrameBatcher((frames) => batches.push(frames), clock);
    batcher.push("first");
    batcher.push("second");
    batcher.push("third");
    expect(pending()).toBe(true);
    expect(batcher.take_all()).toEqual(["second", "third"]);
    expect(pending()).toBe(false);
    advance(BATCH_GAP_MS);
    expect(batches).toEqual([["first"]]);
  });
});

class StandInThread implements SocketThread {
  commands: SocketCommand[] = [];
  onreport: ((report: SocketReport) => void) | null = null;
  ended = 0;
  post(command: SocketCommand): void {
    this.commands.push(command);
  }
  end(): void {
    this.ended += 1;
  }
  report(report: SocketReport): void {
    this.onreport?.(report);
  }
}

function open_socket() {
  const thread = new StandInThread();
  const socket = new WorkerSocket("ws://127.0.0.1:1/ws?t=x", thread);
  const seen: string[] = [];
  socket.onopen = () => seen.push("open");
  socket.onmessage = (e) =>
    seen.push(typeof e.data === "string" ? e.data : `${(e.data as ArrayBuffer).byteLength} bytes`);
  socket.onclose = () => seen.push("close");
  return { thread, socket, seen };
}

describe("WorkerSocket", () => {
  it("opens through its thread and sends only while open", () => {
    const { thread, socket, seen } = open_socket();
    expect(thread.commands).toEqual([{ kind: "open", url: "ws://127.0.0.1:1/ws?t=x" }]);
    expect(socket.readyState).toBe(0);
    expect(() => socket.send("early")).toThrow();

    thread.report({ kind: "open" });
    expect(socket.readyState).toBe(1);
    socket.send('{"page":"p"}');
    expect(thread.commands.at(-1)).toEqual({ kind: "send", text: '{"page":"p"}' });
    expect(seen).toEqual(["open"]);
  });

  it("delivers every frame in order, the last ones before the close, then ends its thread", () => {
    const { thread, socket, seen } = open_socket();
    thread.report({ kind: "open" });
    thread.report({ kind: "frames", frames: ["one", new ArrayBuffer(3)] });
    thread.report({ kind: "frames", frames: ["two"] });
    thread.report({ kind: "closed", frames: ["three"] });
    thread.report({ kind: "frames", frames: ["after"] });
    expect(seen).toEqual(["open", "one", "3 bytes", "two", "three", "close"]);
    expect(socket.readyState).toBe(3);
    expect(thread.ended).toBe(1);
  });

  it("asks its thread to close once, and an open that comes after the close is not reported", () => {
    const { thread, socket, seen } = open_socket();
    socket.close();
    socket.close();
    expect(thread.commands.filter((c) => c.kind === "close")).toHaveLength(1);
    expect(socket.readyState).toBe(2);
    thread.report({ kind: "open" });
    thread.report({ kind: "closed", frames: [] });
    expect(seen).toEqual(["close"]);
    expect(socket.readyState).toBe(3);
  });
});

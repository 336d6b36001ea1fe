// The socket's frames are read into their kinds; anything else is unknown, never an exception.
import { describe, expect, it } from "vitest";
import { read_binary_frame, read_text_frame } from "./frames";

describe("read_text_frame", () => {
  it.each([
    [
      '{"channel": 3, "index": 0, "message": {"got": 1}}',
      { kind: "message", channel: 3, index: 0, message: { got: 1 } },
    ],
    [
      '{"channel": 3, "index": 2, "message": null}',
      { kind: "message", channel: 3, index: 2, message: null },
    ],
    ['{"channel": 3, "end": 4}', { kind: "end", channel: 3, index: 4 }],
    [
      '{"event": "task-status", "payload": {"task_id": "t", "status": "done"}}',
      { kind: "event", event: "task-status", payload: { task_id: "t", status: "done" } },
    ],
    ['{"page": "abc"}', { kind: "page", page: "abc", elsewhere: false }],
    ['{"page": "abc", "elsewhere": true}', { kind: "page", page: "abc", elsewhere: true }],
    ['{"channel": -1, "end": 0}', { kind: "unknown" }],
    ['{"channel": 1, "index": 1.5, "message": 0}', { kind: "unknown" }],
    ['{"channel": 1}', { kind: "unknown" }],
    ["[1, 2]", { kind: "unknown" }],
    ["not json", { kind: "unknown" }],
  ])("%s", (text, frame) => {
    expect(read_text_frame(text)).toEqual(frame);
  });
});

describe("read_binary_frame", () => {
  it("reads the channel id and index little-endian, then the bytes", () => {
    const data = new Uint8Array([7, 0, 0, 0, 0x01, 0x01, 0, 0, 104, 105]);
    const frame = read_binary_frame(data.buffer);
    expect(frame).toMatchObject({ kind: "bytes", channel: 7, index: 257 });
    if (frame.kind !== "bytes") throw new Error("not bytes");
    expect(new TextDecoder().decode(frame.bytes)).toBe("hi");
  });

  it("a frame shorter than its head is unknown", () => {
    expect(read_binary_frame(new Uint8Array([1, 0, 0, 0]).buffer)).toEqual({ kind: "unknown" });
  });
});

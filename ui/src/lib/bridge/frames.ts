// The frames the back end sends on the page's socket, read into one discriminated union.

export type ServerFrame =
  | {
      readonly kind: "message";
      readonly channel: number;
      readonly index: number;
      readonly message: unknown;
    }
  | { readonly kind: "end"; readonly channel: number; readonly index: number }
  | {
      readonly kind: "bytes";
      readonly channel: number;
      readonly index: number;
      readonly bytes: Uint8Array;
    }
  | { readonly kind: "event"; readonly event: string; readonly payload: unknown }
  | { readonly kind: "page"; readonly page: string; readonly elsewhere: boolean }
  | { readonly kind: "unknown" };

const UNKNOWN: ServerFrame = { kind: "unknown" };

function is_index(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 0xffffffff;
}

/**
 * A text frame: a channel message, a channel's end, an event, or the answer to the page's hello
 * (its id; "elsewhere" while Kivo is open in another tab and this page waits).
 */
export function read_text_frame(text: string): ServerFrame {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return UNKNOWN;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return UNKNOWN;
  const frame = value as Record<string, unknown>;
  if ("channel" in frame) {
    if (!is_index(frame.channel)) return UNKNOWN;
    if (is_index(frame.index) && "message" in frame) {
      return {
        kind: "message",
        channel: frame.channel,
        index: frame.index,
        message: frame.message,
      };
    }
    if (is_index(frame.end)) return { kind: "end", channel: frame.channel, index: frame.end };
    return UNKNOWN;
  }
  if (typeof frame.event === "string") {
    return { kind: "event", event: frame.event, payload: frame.payload ?? null };
  }
  if (typeof frame.page === "string")
    return { kind: "page", page: frame.page, elsewhere: frame.elsewhere === true };
  return UNKNOWN;
}

/** A binary frame: u32 channel id, u32 index (little-endian), then the bytes. */
export function read_binary_frame(data: ArrayBuffer): ServerFrame {
  if (data.byteLength < 8) return UNKNOWN;
  const view = new DataView(data);
  return {
    kind: "bytes",
    channel: view.getUint32(0, true),
    index: view.getUint32(4, true),
    bytes: new Uint8Array(data, 8),
  };
}

// The page's socket on a thread of its own: it receives the back end's frames there and hands
// them to the page's thread in batches (see FrameBatcher), so that a flood of frames costs the
// page's thread one message per batch rather than one task per frame.
import { FrameBatcher, type Frame, type SocketCommand, type SocketReport } from "./worker_socket";

let socket: WebSocket | null = null;

function report(message: SocketReport): void {
  const frames = message.kind === "open" ? [] : message.frames;
  const transfer = frames.filter((f): f is ArrayBuffer => f instanceof ArrayBuffer);
  postMessage(message, { transfer });
}

const batcher = new FrameBatcher((frames: Frame[]) => report({ kind: "frames", frames }));

addEventListener("message", (event: Event) => {
  const command = (event as MessageEvent<SocketCommand>).data;
  switch (command.kind) {
    case "open": {
      const s = new WebSocket(command.url);
      s.binaryType = "arraybuffer";
      socket = s;
      s.onopen = () => report({ kind: "open" });
      s.onmessage = (e: MessageEvent) => {
        if (typeof e.data === "string" || e.data instanceof ArrayBuffer) batcher.push(e.data);
      };
      s.onclose = () => {
        // Every frame that arrived goes before the close.
        report({ kind: "closed", frames: batcher.take_all() });
        socket = null;
        close();
      };
      break;
    }
    case "send":
      socket?.send(command.text);
      break;
    case "close":
      socket?.close();
      break;
  }
});

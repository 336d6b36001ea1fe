// A WebSocket whose connection lives in a worker (socket_worker.ts): the page's thread sees the
// socket's events as a WebSocket's, and takes the frames that arrived meanwhile in one task.

/** One frame of the back end: text or bytes. */
export type Frame = string | ArrayBuffer;

/** What the page's thread tells the socket's worker. */
export type SocketCommand =
  | { readonly kind: "open"; readonly url: string }
  | { readonly kind: "send"; readonly text: string }
  | { readonly kind: "close" };

/** What the socket's worker tells the page's thread: frames in arrival order, then the close. */
export type SocketReport =
  | { readonly kind: "open" }
  | { readonly kind: "frames"; readonly frames: Frame[] }
  | { readonly kind: "closed"; readonly frames: Frame[] };

/** The least time between two batches. */
export const BATCH_GAP_MS = 4;

export interface BatchClock {
  now(): number;
  later(run: () => void, ms: number): unknown;
  cancel(timer: unknown): void;
}

const real_clock: BatchClock = {
  now: () => performance.now(),
  later: (run, ms) => setTimeout(run, ms),
  cancel: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

/**
 * FrameBatcher: gathers frames and hands them on in batches, in arrival order: a frame after a
 * quiet spell at once (a typed key's echo waits for nothing), and while frames keep coming at
 * most one batch every BATCH_GAP_MS.
 *
 * Lifecycle: made empty; take_all() hands back what is held and cancels the pending batch.
 */
export class FrameBatcher {
  readonly #hand: (frames: Frame[]) => void;
  readonly #clock: BatchClock;
  #held: Frame[] = [];
  #last = -Infinity;
  #timer: unknown = null;

  constructor(hand: (frames: Frame[]) => void, clock: BatchClock = real_clock) {
    this.#hand = hand;
    this.#clock = clock;
  }

  push(frame: Frame): void {
    this.#held.push(frame);
    this.#hand_over();
  }

  take_all(): Frame[] {
    if (this.#timer !== null) this.#clock.cancel(this.#timer);
    this.#timer = null;
    const frames = this.#held;
    this.#held = [];
    return frames;
  }

  #hand_over(): void {
    if (this.#timer !== null || this.#held.length === 0) return;
    const wait = this.#last + BATCH_GAP_MS - this.#clock.now();
    if (wait > 0) {
      this.#timer = this.#clock.later(() => {
        this.#timer = null;
        this.#hand_over();
      }, wait);
      return;
    }
    this.#last = this.#clock.now();
    this.#hand(this.take_all());
  }
}

const CONNECTING = 0;
const OPEN = 1;
const CLOSING = 2;
const CLOSED = 3;

/** The thread the socket lives on: a worker, or a stand-in. */
export interface SocketThread {
  post(command: SocketCommand): void;
  /** Reports of the thread; a thread that fails reports a close. */
  onreport: ((report: SocketReport) => void) | null;
  end(): void;
}

/**
 * WorkerSocket: the parts of a WebSocket the page's connection uses (readyState, send, close,
 * onopen, onmessage, onclose).
 *
 * Lifecycle: made connecting, it asks its thread to open the socket; `onopen` once it opened;
 * every frame goes to `onmessage` in order; `onclose` once, after the last frame, when the
 * socket closed from either side or its thread failed. Then the thread is ended.
 */
export class WorkerSocket {
  binaryType: BinaryType = "arraybuffer";
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onclose: ((event: Event) => void) | null = null;
  #state = CONNECTING;
  readonly #thread: SocketThread;

  constructor(url: string, thread: SocketThread) {
    this.#thread = thread;
    thread.onreport = (report) => this.#on_report(report);
    thread.post({ kind: "open", url });
  }

  get readyState(): number {
    return this.#state;
  }

  send(text: string): void {
    if (this.#state !== OPEN) throw new DOMException("the socket is not open", "InvalidStateError");
    this.#thread.post({ kind: "send", text });
  }

  close(): void {
    if (this.#state === CLOSING || this.#state === CLOSED) return;
    this.#state = CLOSING;
    this.#thread.post({ kind: "close" });
  }

  #on_report(report: SocketReport): void {
    if (this.#state === CLOSED) return;
    switch (report.kind) {
      case "open":
        if (this.#state !== CONNECTING) return;
        this.#state = OPEN;
        this.onopen?.(new Event("open"));
        return;
      case "frames":
        this.#deliver(report.frames);
        return;
      case "closed":
        this.#deliver(report.frames);
        this.#state = CLOSED;
        this.#thread.onreport = null;
        this.#thread.end();
        this.onclose?.(new Event("close"));
        return;
    }
  }

  #deliver(frames: readonly Frame[]): void {
    for (const data of frames) this.onmessage?.(new MessageEvent("message", { data }));
  }
}

/** Set once a worker failed to start: the page's sockets are plain ones from then on. */
let workers_fail = false;

/** A worker of socket_worker.ts as a socket's thread; none when the page cannot start one. */
function socket_thread(): SocketThread | null {
  let worker: Worker;
  try {
    worker = new Worker(new URL("./socket_worker.ts", import.meta.url), { type: "module" });
  } catch {
    return null;
  }
  const thread: SocketThread = {
    post: (command) => worker.postMessage(command),
    onreport: null,
    end: () => worker.terminate(),
  };
  worker.onmessage = (event: MessageEvent<SocketReport>) => thread.onreport?.(event.data);
  worker.onerror = () => {
    workers_fail = true;
    thread.onreport?.({ kind: "closed", frames: [] });
  };
  return thread;
}

/** The page's socket to `url`: in a worker when the page can start one, else a plain one. */
export function page_socket(url: string): WebSocket {
  const thread = workers_fail ? null : socket_thread();
  if (!thread) return new WebSocket(url);
  return new WorkerSocket(url, thread) as unknown as WebSocket;
}

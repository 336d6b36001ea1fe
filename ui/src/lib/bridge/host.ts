// The bridge to the back end as the page uses it: command calls (JSON or raw bytes with headers),
// channels, events, the page's own window, dialogs and the application version.
import type { BackendEvent, EventName, EventPayloads } from "../records";
import { Channel, ChannelRegistry } from "./channel";
import { BridgeConnection, type ConnectionStatus, type ProbeResult } from "./connection.svelte";
import type { ServerFrame } from "./frames";
import type { PostedCall } from "./call_worker";
import { PagePlace } from "./place.svelte";
import { early_answer, early_page_id, type Answer } from "./first_ask";
import { new_page_id, take_token } from "./token";
import { page_socket } from "./worker_socket";

/** This load of the page: made once when the script starts, the same on every reconnect. */
export const PAGE_ID: string = early_page_id() ?? new_page_id();

/** A failure of the bridge itself (not an answer of a command): short English text. */
export class BridgeError extends Error {
  override readonly name = "BridgeError";
  constructor(
    message: string,
    readonly reason: "refused" | "unreachable" | "protocol",
  ) {
    super(message);
  }
}

export interface InvokeOptions {
  /** Request headers of a raw-body call ("x-lang", "x-ext", "x-project"). */
  readonly headers?: Readonly<Record<string, string>>;
}

export type EventHandler<E extends string> = (
  event: E extends EventName ? Extract<BackendEvent, { event: E }> : { event: E; payload: unknown },
) => void;
export type Unlisten = () => void;

/** A file drop reported by the window: its kind, the paths and the position in device pixels. */
export interface DragDropEvent {
  readonly type: "enter" | "over" | "drop" | "leave";
  readonly paths: readonly string[];
  readonly position: { readonly x: number; readonly y: number };
}

/** The events the window sends besides the back end's own. */
export const WINDOW_CLOSE_REQUESTED = "window-close-requested";
export const WINDOW_DRAG_DROP = "window-drag-drop";

export interface HostOptions {
  /** "http://127.0.0.1:<port>": where the calls go. */
  readonly origin: string;
  readonly token: string | null;
  readonly page_id: string;
  /** Sends a request; any Response answers it. */
  readonly fetch: (input: string, init: RequestInit) => Promise<Answer>;
  readonly make_socket: (url: string) => WebSocket;
  readonly channels?: ChannelRegistry;
  /** Whether the page's window has the focus now; sent when the socket opens. */
  readonly has_focus?: () => boolean;
  /** Sends a request whose answer nobody waits for off the page's thread; none: fetch. */
  readonly send_off_thread?: (call: PostedCall) => void;
}

function has_channel(args: unknown): boolean {
  if (typeof args !== "object" || args === null) return false;
  return Object.values(args).some((v) => v instanceof Channel);
}

/**
 * Host: the page's one bridge.
 *
 * Lifecycle: made once for the page; start() opens the socket, stop() (page teardown) closes
 * it and ends every channel. Calls made after the back end refused the page fail at once.
 */
export class Host {
  readonly channels: ChannelRegistry;
  readonly connection: BridgeConnection;
  readonly page_id: string;
  /** Whether the back end holds this page while Kivo is open in another tab. */
  readonly place = new PagePlace();

  readonly #options: HostOptions;
  readonly #listeners = new Map<string, Set<(event: never) => void>>();
  /** Events that came while the page was not listening yet, in order; null once it listens. */
  #held: { event: string; payload: unknown }[] | null = null;
  /** Whether a socket of this page closed since the back end last took the page's hello. */
  #dropped = false;
  readonly #rejoin_handlers = new Set<() => void>();

  constructor(options: HostOptions) {
    this.#options = options;
    this.page_id = options.page_id;
    this.channels = options.channels ?? new ChannelRegistry();
    const ws_origin = options.origin.replace(/^http/, "ws");
    this.connection = new BridgeConnection({
      url: options.token === null ? null : `${ws_origin}/ws?t=${encodeURIComponent(options.token)}`,
      page_id: options.page_id,
      make_socket: options.make_socket,
      probe: () => this.#probe(),
      on_frame: (frame) => this.#on_frame(frame),
      on_down: () => {
        this.#dropped = true;
        this.channels.close_all();
      },
      on_open: () => {
        if (options.has_focus) this.report_focus(options.has_focus());
      },
    });
  }

  get status(): ConnectionStatus {
    return this.connection.status;
  }

  start(): void {
    this.connection.start();
  }

  stop(): void {
    this.connection.stop();
    this.channels.close_all();
  }

  /** A new channel whose messages go to `onmessage` in order. */
  channel<T>(onmessage: (message: T) => void): Channel<T> {
    return new Channel<T>(onmessage, this.channels);
  }

  /**
   * Sends one command. Resolves with its JSON result; rejects with the back end's error value
   * (its text), or with a BridgeError when the call did not get an answer from the back end.
   * `args` is the JSON object of arguments, or the raw body of a raw-body command.
   */
  async invoke<T = unknown>(
    command: string,
    args: Readonly<Record<string, unknown>> | Uint8Array = {},
    options: InvokeOptions = {},
  ): Promise<T> {
    const token = this.#options.token;
    if (token === null || this.connection.status === "refused") {
      throw new BridgeError("forbidden: this page has no valid token", "refused");
    }
    const raw = args instanceof Uint8Array;
    // Channels travel on the socket, which must be open (and know this page) before the call.
    if (!raw && has_channel(args)) {
      try {
        await this.connection.ready();
      } catch (error) {
        throw new BridgeError((error as Error).message, "unreachable");
      }
    }
    const headers: Record<string, string> = {
      "X-Kivo-Token": token,
      "X-Kivo-Page": this.page_id,
      "Content-Type": raw ? "application/octet-stream" : "application/json",
    };
    if (raw) Object.assign(headers, options.headers ?? {});
    let response: Answer;
    try {
      response = await this.#options.fetch(
        `${this.#options.origin}/ipc/${encodeURIComponent(command)}`,
        {
          method: "POST",
          headers,
          body: raw ? (args as Uint8Array<ArrayBuffer>) : JSON.stringify(args),
          credentials: "omit",
          cache: "no-store",
        },
      );
    } catch {
      this.connection.unreachable();
      throw new BridgeError("the back end is not answering", "unreachable");
    }
    if (response.status === 403) {
      this.connection.refused();
      throw new BridgeError("forbidden: the back end refused this page", "refused");
    }
    let value: unknown;
    try {
      value = await response.json();
    } catch {
      throw new BridgeError(`${command}: unreadable answer (HTTP ${response.status})`, "protocol");
    }
    if (response.ok) return value as T;
    throw value;
  }

  /**
   * Sends one command whose answer nobody waits for (pty_shown): on the page's socket while it
   * is open, where it costs a small text frame rather than a request; else off the page's
   * thread when the page has a sender there. Its failures are dropped.
   */
  post(command: string, args: Readonly<Record<string, unknown>>): void {
    const token = this.#options.token;
    if (token === null || this.connection.status === "refused") return;
    const body = JSON.stringify(args);
    if (this.connection.send({ post: command, body })) return;
    const send = this.#options.send_off_thread;
    if (!send) {
      this.invoke(command, args).catch(() => undefined);
      return;
    }
    send({
      url: `${this.#options.origin}/ipc/${encodeURIComponent(command)}`,
      headers: {
        "X-Kivo-Token": token,
        "X-Kivo-Page": this.page_id,
        "Content-Type": "application/json",
      },
      body,
    });
  }

  /**
   * Keeps the back end's events from here on until release_events(): the socket may open before
   * the page has subscribed to them.
   */
  hold_events(): void {
    this.#held ??= [];
  }

  /** Hands the held events to their listeners, in arrival order, and later ones at once. */
  release_events(): void {
    const held = this.#held ?? [];
    this.#held = null;
    for (const { event, payload } of held) this.#emit_local(event, payload);
  }

  /** Subscribes to an event by name; resolves to the function that ends the subscription. */
  listen<E extends string>(event: E, handler: EventHandler<E>): Promise<Unlisten> {
    let set = this.#listeners.get(event);
    if (!set) {
      set = new Set();
      this.#listeners.set(event, set);
    }
    const entry = handler as (event: never) => void;
    set.add(entry);
    return Promise.resolve(() => {
      this.#listeners.get(event)?.delete(entry);
    });
  }

  /**
   * Calls `handler` each time the back end takes this page again after its socket dropped: the
   * events emitted while it was down never reach the page, and every one from here on does.
   */
  on_rejoin(handler: () => void): Unlisten {
    this.#rejoin_handlers.add(handler);
    return () => this.#rejoin_handlers.delete(handler);
  }

  #rejoined(): void {
    for (const handler of [...this.#rejoin_handlers]) {
      try {
        handler();
      } catch (error) {
        this.channels.report(error);
      }
    }
  }

  #emit_local(event: string, payload: unknown): void {
    const set = this.#listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        (handler as (event: { event: string; payload: unknown }) => void)({ event, payload });
      } catch (error) {
        this.channels.report(error);
      }
    }
  }

  #on_frame(frame: ServerFrame): void {
    switch (frame.kind) {
      case "message":
        this.channels.message(frame.channel, frame.index, frame.message);
        break;
      case "bytes":
        this.channels.message(frame.channel, frame.index, frame.bytes);
        break;
      case "end":
        this.channels.end(frame.channel, frame.index);
        break;
      case "event":
        if (this.#held) this.#held.push({ event: frame.event, payload: frame.payload });
        else this.#emit_local(frame.event, frame.payload);
        break;
      case "page":
        // The page names itself; the answer says whether it may start or waits.
        this.place.answered(frame.elsewhere);
        if (!frame.elsewhere && this.#dropped) {
          this.#dropped = false;
          this.#rejoined();
        }
        break;
      case "unknown":
        break;
    }
  }

  /**
   * Kivo is open in another tab and this page waits: its user chose to use Kivo here. This page
   * load ends the other tab's terminals; false when the socket is not open.
   */
  use_here(): boolean {
    return this.connection.send({ use_here: true });
  }

  /** Is the back end there, and does it take this page's token? One granted, harmless call. */
  async #probe(): Promise<ProbeResult> {
    const token = this.#options.token;
    if (token === null) return "refuses";
    try {
      const response = await this.#options.fetch(
        `${this.#options.origin}/ipc/${encodeURIComponent("plugin:app|version")}`,
        {
          method: "POST",
          headers: { "X-Kivo-Token": token, "Content-Type": "application/json" },
          body: "{}",
          credentials: "omit",
          cache: "no-store",
        },
      );
      return response.status === 403 ? "refuses" : "answers";
    } catch {
      return "silent";
    }
  }

  // The page's own window. In a browser the back end answers these with null.

  minimize(): Promise<void> {
    return this.invoke("plugin:window|minimize");
  }

  toggle_maximize(): Promise<void> {
    return this.invoke("plugin:window|toggle_maximize");
  }

  close_window(): Promise<void> {
    return this.invoke("plugin:window|close");
  }

  /**
   * Registers the close-request hook: the window waits for `handler` before it closes, then
   * the page destroys it itself.
   */
  async on_close_requested(handler: () => void | Promise<void>): Promise<Unlisten> {
    const unlisten = await this.listen(WINDOW_CLOSE_REQUESTED, () => {
      void (async () => {
        try {
          await handler();
        } finally {
          await this.invoke("plugin:window|destroy").catch(() => undefined);
        }
      })();
    });
    await this.invoke("plugin:event|listen", { event: WINDOW_CLOSE_REQUESTED }).catch(() => null);
    return () => {
      unlisten();
      void this.invoke("plugin:event|unlisten", { event: WINDOW_CLOSE_REQUESTED }).catch(
        () => null,
      );
    };
  }

  /** File drops on the window, with their paths and position. */
  on_drag_drop(handler: (event: DragDropEvent) => void): Promise<Unlisten> {
    return this.listen(WINDOW_DRAG_DROP, (e) => handler(e.payload as DragDropEvent));
  }

  /**
   * Makes elements marked `data-kivo-drag-region` move the window when pressed, and toggle
   * maximise on a double click. Returns the function that removes the listeners.
   */
  install_drag_regions(root: Document): Unlisten {
    const in_region = (event: MouseEvent): boolean => {
      const target = event.target;
      if (!(target instanceof Element)) return false;
      const region = target.closest("[data-kivo-drag-region]");
      // A control inside the bar keeps its own press.
      return region !== null && target.closest("button, input, select, textarea, a") === null;
    };
    const on_down = (event: MouseEvent) => {
      if (event.button === 0 && event.detail === 1 && in_region(event)) {
        void this.invoke("plugin:window|start_dragging").catch(() => null);
      }
    };
    const on_double = (event: MouseEvent) => {
      if (in_region(event)) {
        void this.invoke("plugin:window|internal_toggle_maximize").catch(() => null);
      }
    };
    root.addEventListener("mousedown", on_down);
    root.addEventListener("dblclick", on_double);
    return () => {
      root.removeEventListener("mousedown", on_down);
      root.removeEventListener("dblclick", on_double);
    };
  }

  /** Tells the back end when the page's window gains or loses the focus. */
  report_focus(focused: boolean): void {
    this.connection.send({ focus: focused });
  }

  // Dialogs of the shell. Without a window they are refused, and the caller falls back to its
  // own in-page dialog.

  /** The native message box; resolves to the label of the pressed button. */
  message_box(options: {
    message: string;
    title?: string;
    kind?: "info" | "warning" | "error";
    okLabel?: string;
    cancelLabel?: string;
  }): Promise<string | boolean> {
    return this.invoke("plugin:dialog|message", options);
  }

  /** The native folder picker; resolves to the chosen path, or null when cancelled. */
  pick_folder(options: { title?: string; defaultPath?: string } = {}): Promise<string | null> {
    return this.invoke("plugin:dialog|open", { directory: true, multiple: false, ...options });
  }

  /** The application's version ("0.8.6"). */
  app_version(): Promise<string> {
    return this.invoke("plugin:app|version");
  }
}

let page_host: Host | null = null;

/** The page's bridge, made and started on first use from the page's own address. */
export function host(): Host {
  if (page_host) return page_host;
  const token = take_token({ location, history, storage: safe_session_storage() });
  page_host = new Host({
    origin: location.origin,
    token,
    page_id: PAGE_ID,
    fetch: (input, init) => early_answer(input, init, token) ?? fetch(input, init),
    make_socket: page_socket,
    has_focus: () => document.hasFocus(),
    send_off_thread: call_sender(),
  });
  page_host.start();
  const focus = () => page_host?.report_focus(true);
  const blur = () => page_host?.report_focus(false);
  addEventListener("focus", focus);
  addEventListener("blur", blur);
  addEventListener("pagehide", () => page_host?.stop(), { once: true });
  return page_host;
}

/** The sender thread of posted calls, a worker that lives as long as the page; none when the
 * page cannot start one (the calls then go through fetch). */
function call_sender(): ((call: PostedCall) => void) | undefined {
  try {
    const worker = new Worker(new URL("./call_worker.ts", import.meta.url), { type: "module" });
    return (call) => worker.postMessage(call);
  } catch {
    return undefined;
  }
}

function safe_session_storage(): Storage | null {
  try {
    return sessionStorage;
  } catch {
    return null;
  }
}

/** Sends a command through the page's bridge (see Host.invoke). */
export function invoke<T = unknown>(
  command: string,
  args?: Readonly<Record<string, unknown>> | Uint8Array,
  options?: InvokeOptions,
): Promise<T> {
  return host().invoke<T>(command, args, options);
}

/** Subscribes to a back-end event through the page's bridge. */
export function listen<E extends string>(event: E, handler: EventHandler<E>): Promise<Unlisten> {
  return host().listen(event, handler);
}

export type { EventPayloads };

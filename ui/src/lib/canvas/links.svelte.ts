// Agent links on the canvas: the drag from a port that creates a link, the popup with a link's
// log, the pause of all links, and the dots that fly along a curve for every message.
import type { BoardStore } from "../board.svelte";
import type { CommandClient } from "../command_client";
import { translate } from "../i18n.svelte";
import type { EventPayloads, LinkEntry, LinkLogEntry } from "../records";
import { error_text } from "../tip";
import { handle_label, type LinkCurve } from "./link_rules";

/** How long a flight's dot stays after it starts. */
export const FLIGHT_MS = 1200;

/** A link drag from a port: its start and the pointer, in layer pixels. */
export interface LinkDrag {
  from: string;
  sx: number;
  sy: number;
  x: number;
  y: number;
}

/** What lies under the point where a link drag was released. */
export type LinkDrop = { kind: "agent"; task_id: string } | { kind: "pane" } | { kind: "none" };

export interface LinkPopup {
  id: string;
  /** Null while the log loads. */
  log: LinkLogEntry[] | null;
}

export interface Flight {
  key: number;
  path: string;
  dir: "to" | "from";
}

export interface LinkHost {
  client: Pick<CommandClient, "linkCreate" | "linkRemove" | "linksPause" | "linkLog">;
  board: BoardStore;
  toast(text: string, bad?: boolean): void;
  /** The link's curve on the canvas now, if it is drawn. */
  curve_of(link: LinkEntry): LinkCurve | null;
  /** True in canvas mode. */
  shown(): boolean;
  reduced_motion(): boolean;
}

export class LinkState {
  #drag = $state<LinkDrag | null>(null);
  #popup = $state<LinkPopup | null>(null);
  #flights = $state<Flight[]>([]);
  #counter = 0;
  readonly #timers = new Set<ReturnType<typeof setTimeout>>();
  readonly #host: LinkHost;

  constructor(host: LinkHost) {
    this.#host = host;
  }

  get drag(): LinkDrag | null {
    return this.#drag;
  }
  get popup(): LinkPopup | null {
    return this.#popup;
  }
  get flights(): readonly Flight[] {
    return this.#flights;
  }

  begin_drag(from: string, sx: number, sy: number, x: number, y: number): void {
    this.#drag = { from, sx, sy, x, y };
  }

  move_drag(x: number, y: number): void {
    if (this.#drag) Object.assign(this.#drag, { x, y });
  }

  /** A drag that ended without a release (cancelled, capture lost, window left) links nothing. */
  cancel_drag(): void {
    this.#drag = null;
  }

  /** The release of a drag: a link to the agent under it, or the reason there is none. */
  async drop(target: LinkDrop): Promise<void> {
    const drag = this.#drag;
    this.#drag = null;
    if (!drag) return;
    if (target.kind === "none") {
      this.#host.toast(translate("link.dropOnAgent"), true);
      return;
    }
    if (target.kind === "pane") {
      this.#host.toast(translate("link.notATask"), true);
      return;
    }
    if (target.task_id === drag.from) return;
    try {
      const view = await this.#host.client.linkCreate(drag.from, target.task_id);
      this.#host.board.set_links(view);
      const handles = this.#host.board.handles;
      this.#host.toast(
        translate("link.created", {
          a: handle_label(handles, drag.from),
          b: handle_label(handles, target.task_id),
        }),
      );
    } catch (error) {
      this.#host.toast(error_text(error), true);
    }
  }

  /** Opens a link's popup with its log loading, or closes it when it is open. */
  toggle_link_popup(id: string): void {
    if (this.#popup?.id === id) {
      this.#popup = null;
      return;
    }
    this.#popup = { id, log: null };
    void this.load_link_log(id);
  }

  close_popup(): void {
    this.#popup = null;
  }

  /** Reads the link's log; a failure reads as empty; an answer for another popup is dropped. */
  async load_link_log(id: string): Promise<void> {
    let log: LinkLogEntry[];
    try {
      log = await this.#host.client.linkLog(id);
    } catch {
      log = [];
    }
    if (this.#popup?.id === id) this.#popup.log = log;
  }

  /** The links changed: an open popup reads its log again. */
  links_changed(): void {
    if (this.#popup) void this.load_link_log(this.#popup.id);
  }

  async remove_link(id: string): Promise<void> {
    this.#popup = null;
    try {
      await this.#host.client.linkRemove(id);
      this.#host.board.remove_link(id);
    } catch (error) {
      this.#host.toast(error_text(error), true);
    }
  }

  async toggle_links_pause(): Promise<void> {
    const paused = !this.#host.board.links_paused;
    try {
      await this.#host.client.linksPause(paused);
      this.#host.board.set_links_paused(paused);
      this.#host.toast(translate(paused ? "link.paused" : "link.resumed"));
    } catch (error) {
      this.#host.toast(error_text(error), true);
    }
  }

  /** A message passed over a link: a dot flies along its curve as it is now, for 1.2 s. */
  link_flow(payload: EventPayloads["link-flow"]): void {
    const link = this.#host.board.links.find((l) => l.id === payload.link_id);
    if (!link || !this.#host.shown() || this.#host.reduced_motion()) return;
    const curve = this.#host.curve_of(link);
    if (!curve) return;
    this.#counter += 1;
    const key = this.#counter;
    this.#flights.push({ key, path: curve.path, dir: payload.dir });
    const timer = setTimeout(() => {
      this.#timers.delete(timer);
      this.#flights = this.#flights.filter((f) => f.key !== key);
    }, FLIGHT_MS);
    this.#timers.add(timer);
  }

  /** Stops the flights' timers (page teardown). */
  dispose(): void {
    for (const timer of this.#timers) clearTimeout(timer);
    this.#timers.clear();
    this.#flights = [];
  }
}

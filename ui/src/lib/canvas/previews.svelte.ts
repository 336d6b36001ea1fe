// Web previews' probes and edits: a local address is probed before it loads and again every 3 s
// while nothing listens there and the canvas shows; the address editor offers the listening ports.
import type { Task } from "../records";
import type { CanvasState, WebPreview } from "./canvas.svelte";
import { PREVIEW_SIZE } from "./geometry";
import {
  address_label,
  is_page_address,
  local_port_of,
  normalize_preview_address,
} from "./preview_address";

/** How long a preview that found nothing waits before it probes again. */
export const RECHECK_MS = 3000;

export interface PreviewHost {
  port_open(port: number): Promise<boolean>;
  listening_ports(): Promise<number[]>;
  /** True while the canvas is on screen. */
  shown(): boolean;
  tasks(): readonly Task[];
  selected_task(): string | null;
  /** The page's own port: no preview may show it. */
  page_port: number | null;
}

export class PreviewProbes {
  /** The one pending re-check of each preview. */
  readonly #timers = new Map<string, ReturnType<typeof setTimeout>>();
  /** The listening ports offered by an open editor: null while they load. */
  #ports = $state<number[] | null>(null);
  #port_reads = 0;
  readonly #canvas: CanvasState;
  readonly #host: PreviewHost;

  constructor(canvas: CanvasState, host: PreviewHost) {
    this.#canvas = canvas;
    this.#host = host;
  }

  get ports(): readonly number[] | null {
    return this.#ports;
  }

  /** The task a new preview is made for: the selected one when started, else the first started. */
  preview_task(): Task | undefined {
    const tasks = this.#host.tasks();
    const selected = tasks.find((t) => t.id === this.#host.selected_task());
    if (selected && selected.draft === null) return selected;
    return tasks.find((t) => t.draft === null);
  }

  /** A preview of the task's port at a free place, on top, probed at once. */
  new_web_preview(): WebPreview | undefined {
    const task = this.preview_task();
    if (!task) return undefined;
    const url = `http://localhost:${task.port}/`;
    if (is_page_address(url, this.#host.page_port)) return undefined;
    const preview = this.#canvas.add_preview(
      { url, taskPort: task.port, nonce: 0, state: "checking", editing: false, draft: "" },
      PREVIEW_SIZE,
    );
    void this.check_preview(preview.id);
    return preview;
  }

  #cancel(id: string): void {
    const timer = this.#timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.#timers.delete(id);
  }

  #schedule(id: string): void {
    this.#cancel(id);
    this.#timers.set(
      id,
      setTimeout(() => {
        this.#timers.delete(id);
        void this.check_preview(id);
      }, RECHECK_MS),
    );
  }

  /**
   * Probes a local address and loads it once something listens; an address that is not local
   * loads at once. No probe while the canvas is hidden; an answer for a closed preview or an
   * address changed meanwhile is dropped.
   */
  async check_preview(id: string): Promise<void> {
    this.#cancel(id);
    const preview = this.#canvas.find_preview(id);
    if (!preview) return;
    if (!this.#host.shown()) {
      this.#schedule(id);
      return;
    }
    const port = local_port_of(preview.url);
    if (port === null) {
      preview.state = "up";
      return;
    }
    const url = preview.url;
    if (preview.state !== "down") preview.state = "checking";
    let open = false;
    try {
      open = await this.#host.port_open(port);
    } catch {
      open = false;
    }
    const now = this.#canvas.find_preview(id);
    if (!now || now.url !== url) return;
    if (open) {
      if (now.state !== "up") now.nonce += 1;
      now.state = "up";
    } else {
      now.state = "down";
      this.#schedule(id);
    }
  }

  /** Opens the address editor with the short address and reads the listening ports. */
  async edit_preview_address(preview: WebPreview): Promise<void> {
    preview.draft = address_label(preview.url);
    preview.editing = true;
    this.#ports = null;
    const read = ++this.#port_reads;
    let ports: number[];
    try {
      ports = await this.#host.listening_ports();
    } catch {
      ports = [];
    }
    if (read !== this.#port_reads) return;
    this.#ports = ports.filter((p) => p !== this.#host.page_port);
  }

  /**
   * Ends editing; a text that names an address loads it afresh. A text that names none, or names
   * this page itself, leaves the preview as it was.
   */
  commit_preview_address(preview: WebPreview, text: string): void {
    const address = normalize_preview_address(text);
    preview.editing = false;
    if (address === null || is_page_address(address, this.#host.page_port)) return;
    preview.url = address;
    preview.state = "checking";
    preview.nonce += 1;
    void this.check_preview(preview.id);
  }

  end_editing(preview: WebPreview): void {
    preview.editing = false;
  }

  reload_preview(preview: WebPreview): void {
    preview.nonce += 1;
    void this.check_preview(preview.id);
  }

  close_preview(id: string): void {
    this.#cancel(id);
    this.#canvas.remove_preview(id);
  }

  /** Stops every pending re-check (page teardown). */
  dispose(): void {
    for (const timer of this.#timers.values()) clearTimeout(timer);
    this.#timers.clear();
  }
}

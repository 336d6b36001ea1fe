// The status bar's readings (memory and Claude usage, each on its timer, skipped while the page
// is hidden) and the counts and levels it shows.
import type { TextKey } from "./i18n.svelte";
import type { ClaudeUsage, TaskStatus } from "./records";
import type { WorkTab } from "./tabs.svelte";

/** The word each status is shown with. */
export const STATUS_WORD: Readonly<Record<TaskStatus, TextKey>> = {
  working: "status.working",
  waiting: "status.waiting",
  done: "status.done",
  idle: "status.idle",
};

export const MEMORY_EVERY_MS = 5000;
export const USAGE_EVERY_MS = 30_000;

export type UsageLevel = "bad" | "warn" | null;

/** The level of a usage window by its unrounded percentage. */
export function usage_level(used: number): UsageLevel {
  if (used >= 95) return "bad";
  if (used >= 80) return "warn";
  return null;
}

/** Distinct working tasks that have a live agent tab. */
export function agents_running(
  tabs: readonly WorkTab[],
  status_of: (task_id: string) => TaskStatus,
): number {
  const running = new Set<string>();
  for (const tab of tabs) {
    if (tab.kind === "agent" && tab.alive && tab.taskId && status_of(tab.taskId) === "working") {
      running.add(tab.taskId);
    }
  }
  return running.size;
}

export interface ReadingSources {
  memory_mb(): Promise<number>;
  claude_usage(): Promise<ClaudeUsage | null>;
  /** Whether the `claude_usage` setting is on. */
  usage_on(): boolean;
  /** Whether the page is hidden (minimised or covered). */
  hidden(): boolean;
}

/**
 * StatusReadings: the last memory and usage readings.
 *
 * Lifecycle: start() reads both at once and starts the two timers; the function it answers stops
 * them. Answers that arrive after the stop are dropped.
 */
export class StatusReadings {
  #memory = $state<number | null>(null);
  #usage = $state<ClaudeUsage | null>(null);
  readonly #sources: ReadingSources;
  #running = false;

  constructor(sources: ReadingSources) {
    this.#sources = sources;
  }

  get memory(): number | null {
    return this.#memory;
  }
  get usage(): ClaudeUsage | null {
    return this.#usage;
  }

  read_memory(): void {
    if (this.#sources.hidden()) return;
    this.#sources
      .memory_mb()
      .then((mb) => {
        if (this.#running) this.#memory = mb;
      })
      .catch(() => undefined);
  }

  read_usage(): void {
    if (this.#sources.hidden()) return;
    if (!this.#sources.usage_on()) {
      this.#usage = null;
      return;
    }
    this.#sources
      .claude_usage()
      .then((usage) => {
        if (this.#running) this.#usage = usage;
      })
      .catch(() => undefined);
  }

  start(): () => void {
    this.#running = true;
    this.read_memory();
    this.read_usage();
    const memory = setInterval(() => this.read_memory(), MEMORY_EVERY_MS);
    const usage = setInterval(() => this.read_usage(), USAGE_EVERY_MS);
    return () => {
      this.#running = false;
      clearInterval(memory);
      clearInterval(usage);
    };
  }
}

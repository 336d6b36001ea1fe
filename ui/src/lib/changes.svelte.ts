// The selected task's changed files, read on demand; only the newest read for the task that is
// still selected may write. A line typed in the task's shell reads them again a little later.
import type { ChangedFile, TaskChanges } from "./records";
import { error_text } from "./tip";

/** How long after a line typed in the selected task's shell its changes are read again. */
export const SUBMIT_REFRESH_MS = 2500;

export class ChangesState {
  files = $state<ChangedFile[]>([]);
  owner = $state<string | null>(null);
  error = $state("");
  #counter = 0;
  #later: ReturnType<typeof setTimeout> | null = null;
  readonly #read: (task_id: string) => Promise<TaskChanges>;
  readonly #selected: () => string | null;
  readonly #shown: () => boolean;

  /** `shown` tells whether the list is on screen and the page is not hidden. */
  constructor(
    read: (task_id: string) => Promise<TaskChanges>,
    selected: () => string | null,
    shown: () => boolean = () => true,
  ) {
    this.#read = read;
    this.#selected = selected;
    this.#shown = shown;
  }

  /**
   * A line was submitted in a shell of `task_id`: when that is the selected task, its changes are
   * read again SUBMIT_REFRESH_MS later, if they are still shown then; a newer line restarts the
   * wait.
   */
  refresh_after_submit(task_id: string | null): void {
    if (task_id === null || task_id !== this.#selected()) return;
    this.dispose();
    this.#later = setTimeout(() => {
      this.#later = null;
      if (this.#shown()) void this.refresh();
    }, SUBMIT_REFRESH_MS);
  }

  /** Stops a pending read (page teardown). */
  dispose(): void {
    if (this.#later !== null) clearTimeout(this.#later);
    this.#later = null;
  }

  /** Drops a list that belongs to another task than the selected one. */
  reset_for_selection(): void {
    if (this.owner !== this.#selected()) {
      this.files = [];
      this.owner = null;
    }
    this.error = "";
  }

  async refresh(): Promise<void> {
    const ticket = ++this.#counter;
    const id = this.#selected();
    if (id === null) {
      this.files = [];
      this.owner = null;
      return;
    }
    const current = () => ticket === this.#counter && this.#selected() === id;
    try {
      const answer = await this.#read(id);
      if (!current()) return;
      this.files = answer.files ?? [];
      this.owner = id;
      this.error =
        answer.failed !== null && answer.failed !== undefined ? error_text(answer.failed) : "";
    } catch (failure) {
      if (current()) this.error = error_text(failure);
    }
  }
}

/** The shared start of repository names that is cut from their heads ("acme-" of acme-api). */
export function repo_prefix(names: readonly string[]): string {
  if (names.length < 2) return "";
  let common = names[0];
  for (const name of names.slice(1)) {
    let i = 0;
    while (i < common.length && i < name.length && common[i] === name[i]) i += 1;
    common = common.slice(0, i);
  }
  const cut = Math.max(common.lastIndexOf("-"), common.lastIndexOf("_"), common.lastIndexOf("."));
  return cut > 0 ? common.slice(0, cut + 1) : "";
}

export function short_repo(name: string, prefix: string): string {
  return prefix !== "" && name.startsWith(prefix) && name.length > prefix.length
    ? name.slice(prefix.length)
    : name;
}

/** One line of a pull-request answer: its repository and its address. */
export interface PrEntry {
  readonly repo: string;
  readonly url: string;
  readonly browser: boolean;
}

export function pr_entries(answer: string): PrEntry[] {
  const trimmed = answer.trim();
  if (trimmed === "") return [];
  return trimmed.split("\n").map((line) => {
    const first = line.indexOf("\t");
    const repo = first < 0 ? line : line.slice(0, first);
    const url = (first < 0 ? line : line.slice(line.lastIndexOf("\t") + 1)).trim();
    return { repo, url, browser: url.includes("/pullrequestcreate?") };
  });
}

/** The file name and folder of a changed path. */
export function split_path(path: string): { readonly name: string; readonly folder: string } {
  const at = path.lastIndexOf("/");
  return at < 0
    ? { name: path, folder: "" }
    : { name: path.slice(at + 1), folder: path.slice(0, at) };
}

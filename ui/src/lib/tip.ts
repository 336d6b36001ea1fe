// The page's shared module: the bridge and the command client, and the small functions every
// view uses (error texts, repository tests, base-branch label, dropped paths, location label,
// agent names, tooltip, dialog frame and confirmation).
import { mount, unmount } from "svelte";
import { host } from "./bridge/host";
import { CommandClient } from "./command_client";
import ConfirmDialog from "./ConfirmDialog.svelte";
import { open_confirms } from "./confirm_state.svelte";
import { translate } from "./i18n.svelte";
import type { AgentKind, Location, Project } from "./records";

export { Channel, ChannelRegistry } from "./bridge/channel";
export {
  BridgeError,
  Host,
  PAGE_ID,
  WINDOW_CLOSE_REQUESTED,
  WINDOW_DRAG_DROP,
  host,
  invoke,
  listen,
  type DragDropEvent,
  type EventHandler,
  type InvokeOptions,
  type Unlisten,
} from "./bridge/host";
export type { ConnectionStatus } from "./bridge/connection.svelte";
export { CommandClient, type CommandResults, type DraftInput } from "./command_client";
export { quote_path_for_location } from "./paths";
export { tip_on, tooltip, type TooltipAction } from "./tooltip";
export { default as Modal } from "./Modal.svelte";
export { default as AgentMark } from "./AgentMark.svelte";

let page_client: CommandClient | null = null;

/** The command client of the page's bridge. */
export function commands(): CommandClient {
  page_client ??= new CommandClient(host());
  return page_client;
}

/** The text a failure is shown with: a text as it is, an error's message, else its JSON. */
export function error_text(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

type ProjectLike = Pick<Project, "git" | "repos"> | null | undefined;

/** A folder that is no repository itself but holds repositories below it. */
export function is_multi_repo(project: ProjectLike): boolean {
  return !!project && !project.git && (project.repos?.length ?? 0) > 0;
}

/** Whether git features apply to the project. */
export function has_git_or_repos(project: ProjectLike): boolean {
  return !!project && (project.git || is_multi_repo(project));
}

/** The base branch to name for a project; `fallback` when there is none or several. */
export function base_branch_of(
  project: Pick<Project, "git" | "base_branch" | "repos"> | null | undefined,
  fallback: string,
): string {
  if (!project) return fallback;
  if (project.git) return project.base_branch !== "" ? project.base_branch : fallback;
  const bases = new Set((project.repos ?? []).map((r) => r.base_branch));
  return bases.size === 1 ? [...bases][0] : fallback;
}

/** Where a location is, in a word. */
export function location_label(location: Location): string {
  switch (location.kind) {
    case "wsl":
      return `WSL · ${location.distro}`;
    case "local":
      return "Linux";
    default:
      return "Windows";
  }
}

const AGENT_NAMES: Readonly<Record<AgentKind, string>> = {
  claude: "Claude Code",
  codex: "Codex",
  gemini: "Gemini CLI",
  opencode: "OpenCode",
  copilot: "GitHub Copilot",
  antigravity: "Antigravity",
  shell: "Terminal",
};

export function agent_display_name(agent: AgentKind): string {
  return AGENT_NAMES[agent] ?? agent;
}

export interface ConfirmOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

/**
 * Asks a question with two buttons; true exactly when the OK button was pressed. The window's
 * own message box when there is a window, else a dialog of the page.
 */
export async function confirm_dialog(
  message: string,
  options: ConfirmOptions = {},
): Promise<boolean> {
  const { okLabel, cancelLabel } = options;
  try {
    const pressed = await host().message_box({ message, ...options });
    if (typeof pressed === "boolean") return pressed;
    return okLabel !== undefined ? pressed === okLabel : pressed === "Yes";
  } catch {
    return confirm_in_page(message, {
      ...options,
      okLabel: okLabel ?? "OK",
      cancelLabel: cancelLabel ?? translate("common.cancel"),
    });
  }
}

/** The page's own confirmation dialog, for a browser without the application window. */
export function confirm_in_page(
  message: string,
  options: Required<Pick<ConfirmOptions, "okLabel" | "cancelLabel">> & ConfirmOptions,
): Promise<boolean> {
  return new Promise((resolve) => {
    const target = document.body;
    open_confirms.opened();
    const dialog = mount(ConfirmDialog, {
      target,
      props: {
        message,
        title: options.title ?? "Kivo",
        kind: options.kind ?? "warning",
        okLabel: options.okLabel,
        cancelLabel: options.cancelLabel,
        onAnswer: (ok: boolean) => {
          open_confirms.closed();
          void unmount(dialog);
          resolve(ok);
        },
      },
    });
  });
}

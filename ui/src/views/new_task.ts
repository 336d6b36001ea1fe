// The agent choices of the new-task dialog and the page-wide record of which agents each
// project's location has.
import type { AgentKind } from "../lib/records";

/** The last answered list of installed agents per project id; it outlives any one dialog. */
export const availability_cache = new Map<string, AgentKind[]>();

/** The order agents are offered in, wherever the page offers a choice of them. */
export const AGENT_ORDER: readonly AgentKind[] = [
  "claude",
  "codex",
  "antigravity",
  "opencode",
  "copilot",
  "gemini",
  "shell",
];

/** The agents offered, in order; gemini only where it is installed, used by the draft or chosen. */
export function agent_choices(
  available: readonly AgentKind[] | null,
  draft_agent: AgentKind | null,
  current: AgentKind,
): AgentKind[] {
  return AGENT_ORDER.filter(
    (kind) =>
      kind !== "gemini" ||
      (available?.includes("gemini") ?? false) ||
      draft_agent === "gemini" ||
      current === "gemini",
  );
}

/** The choice kept, or the first installed agent when the chosen one is known to be missing. */
export function pick_available(
  choice: AgentKind,
  available: readonly AgentKind[] | null,
): AgentKind {
  if (choice === "shell" || available === null || available.length === 0) return choice;
  return available.includes(choice) ? choice : available[0];
}

/** The install of a missing agent that the dialog runs in its own terminal. */
export interface AgentInstallState {
  state: "idle" | "running" | "done" | "failed";
  agent: AgentKind;
  /** The install terminal's id, made when the install starts. */
  termId?: string;
}

/** The id of a new install terminal: "install-" and the time in base 36. */
export function install_term_id(now_ms: number): string {
  return `install-${now_ms.toString(36)}`;
}

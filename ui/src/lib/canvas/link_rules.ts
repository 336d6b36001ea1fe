// Agent links as the canvas draws them: handle labels, the chip's count, the pane a link ends at,
// and the curve from the lead's pane to the linked agent's.
import { translate } from "../i18n.svelte";
import type { LinkEntry } from "../records";
import type { WorkTab } from "../tabs.svelte";
import type { CanvasPlace } from "./geometry";

/** "@" and the task's link handle, or "@?" when it has none. */
export function handle_label(handles: Readonly<Record<string, string>>, task_id: string): string {
  const handle = handles[task_id];
  return handle ? `@${handle}` : "@?";
}

/** The chip's traffic: messages and tokens, or "linked" while nothing went through. */
export function link_count_text(link: Pick<LinkEntry, "msgs" | "tokens">): string {
  return link.msgs !== 0
    ? translate("link.count", { n: link.msgs, tokens: link.tokens })
    : translate("link.idle");
}

export const is_lead = (links: readonly LinkEntry[], task_id: string) =>
  links.some((l) => l.from === task_id);

export const is_linked = (links: readonly LinkEntry[], task_id: string) =>
  links.some((l) => l.from === task_id || l.to === task_id);

/** The first alive agent tab of the task that has a canvas place. */
export function link_endpoint_pane(
  tabs: readonly WorkTab[],
  places: Readonly<Record<string, CanvasPlace>>,
  task_id: string,
): WorkTab | undefined {
  return tabs.find((t) => t.kind === "agent" && t.taskId === task_id && t.alive && places[t.id]);
}

export interface LinkCurve {
  /** Path data in layer pixels: one cubic segment. */
  path: string;
  mx: number;
  my: number;
}

/**
 * The curve from the lead's pane to the linked one: it leaves the side facing the other pane and
 * bends by at least 40 px; none unless both panes are on the canvas.
 */
export function link_curve(
  link: Pick<LinkEntry, "from" | "to">,
  tabs: readonly WorkTab[],
  places: Readonly<Record<string, CanvasPlace>>,
  zoom: number,
): LinkCurve | null {
  const lead = link_endpoint_pane(tabs, places, link.from);
  const linked = link_endpoint_pane(tabs, places, link.to);
  if (!lead || !linked) return null;
  const a = places[lead.id];
  const b = places[linked.id];
  const rightward = a.x + a.w / 2 <= b.x + b.w / 2;
  const x1 = (rightward ? a.x + a.w : a.x) * zoom;
  const y1 = (a.y + a.h / 2) * zoom;
  const x2 = (rightward ? b.x : b.x + b.w) * zoom;
  const y2 = (b.y + b.h / 2) * zoom;
  const bend = Math.max(40, Math.abs(x2 - x1) / 2);
  const c = rightward ? bend : -bend;
  return {
    path: `M ${x1} ${y1} C ${x1 + c} ${y1}, ${x2 - c} ${y2}, ${x2} ${y2}`,
    mx: (x1 + x2) / 2,
    my: (y1 + y2) / 2,
  };
}

// Agent links on the canvas: labels, chip texts, curves between panes, and the drag, popup, pause
// and flights on a recording client.
import { afterEach, describe, expect, it, vi } from "vitest";
import { BoardStore } from "../board.svelte";
import type { CommandClient } from "../command_client";
import { language } from "../i18n.svelte";
import type { LinkEntry, LinkLogEntry, LinksView } from "../records";
import type { WorkTab } from "../tabs.svelte";
import { handle_label, link_count_text, link_curve, link_endpoint_pane } from "./link_rules";
import { FLIGHT_MS, LinkState } from "./links.svelte";

afterEach(() => {
  language.lang = "pt";
  vi.useRealTimers();
});

const tab = (id: string, taskId: string | null, more: Partial<WorkTab> = {}): WorkTab => ({
  id,
  kind: "agent",
  taskId,
  projectId: "p1",
  title: id,
  alive: true,
  start: null,
  ...more,
});

describe("link rules", () => {
  it("label handles, or @? without one", () => {
    expect(handle_label({ a: "checkout" }, "a")).toBe("@checkout");
    expect(handle_label({}, "a")).toBe("@?");
  });

  it("count a link's traffic, or say linked while nothing went through", () => {
    language.lang = "en";
    expect(link_count_text({ msgs: 0, tokens: 0 })).toBe("linked");
    expect(link_count_text({ msgs: 3, tokens: 100 })).toBe("3 msg · ~100 tokens");
  });

  it("end at the first alive agent tab of the task that has a place", () => {
    const tabs = [
      tab("shell", "a", { kind: "shell" }),
      tab("ended", "a", { alive: false }),
      tab("unplaced", "a"),
      tab("good", "a"),
    ];
    const places = { shell: P(0, 0), ended: P(0, 0), good: P(0, 0) };
    expect(link_endpoint_pane(tabs, places, "a")?.id).toBe("good");
    expect(link_endpoint_pane(tabs, places, "b")).toBeUndefined();
  });

  function P(x: number, y: number, w = 100, h = 60) {
    return { x, y, w, h };
  }
  const tabs = [tab("A", "a"), tab("B", "b")];

  it.each([
    [
      "rightward, lead to the left",
      { A: P(0, 0), B: P(300, 100) },
      1,
      "M 100 30 C 200 30, 200 130, 300 130",
    ],
    [
      "leftward, lead to the right",
      { A: P(300, 100), B: P(0, 0) },
      1,
      "M 300 130 C 200 130, 200 30, 100 30",
    ],
    [
      "20 px apart, bending by 40",
      { A: P(0, 0), B: P(120, 0) },
      1,
      "M 100 30 C 140 30, 80 30, 120 30",
    ],
    ["at zoom 0.5", { A: P(0, 0), B: P(300, 100) }, 0.5, "M 50 15 C 100 15, 100 65, 150 65"],
  ])("draw %s", (_name, places, zoom, path) => {
    expect(link_curve({ from: "a", to: "b" }, tabs, places, zoom)?.path).toBe(path);
  });

  it("put the chip's point at the middle, and draw nothing without both panes", () => {
    const places = { A: P(0, 0), B: P(300, 100) };
    expect(link_curve({ from: "a", to: "b" }, tabs, places, 1)).toMatchObject({ mx: 200, my: 80 });
    expect(link_curve({ from: "a", to: "b" }, tabs, { A: P(0, 0) }, 1)).toBeNull();
    expect(link_curve({ from: "a", to: "c" }, tabs, places, 1)).toBeNull();
  });
});

function rig(curve: string | null = "M 0 0 C 40 0, 60 0, 100 0") {
  const calls: string[] = [];
  const toasts: [string, boolean | undefined][] = [];
  const board = new BoardStore();
  const link: LinkEntry = { id: "L1", from: "a", to: "b", msgs: 0, tokens: 0 };
  board.set_links({ links: [link], handles: { a: "alpha", b: "beta" } });
  const answers = {
    create: async (): Promise<LinksView> => ({
      links: [link, { id: "L2", from: "a", to: "c", msgs: 0, tokens: 0 }],
      handles: { a: "alpha", b: "beta", c: "gamma" },
    }),
    log: async (): Promise<LinkLogEntry[]> => [{ dir: "to", text: "hi", tokens: 1, at: 1 }],
    pause: async () => null,
    remove: async () => null,
  };
  const client = {
    linkCreate: (from: string, to: string) => (
      calls.push(`create ${from} ${to}`),
      answers.create()
    ),
    linkLog: (id: string) => (calls.push(`log ${id}`), answers.log()),
    linksPause: (paused: boolean) => (calls.push(`pause ${paused}`), answers.pause()),
    linkRemove: (id: string) => (calls.push(`remove ${id}`), answers.remove()),
  } as unknown as CommandClient;
  const state = { shown: true, reduced: false };
  const links = new LinkState({
    client,
    board,
    toast: (text, bad) => void toasts.push([text, bad]),
    curve_of: () => (curve ? { path: curve, mx: 50, my: 0 } : null),
    shown: () => state.shown,
    reduced_motion: () => state.reduced,
  });
  return { links, board, calls, toasts, answers, state };
}

describe("the link drag", () => {
  it.each([
    ["the empty canvas", { kind: "none" } as const, "Drop the link on another agent's pane."],
    [
      "a shell's pane",
      { kind: "pane" } as const,
      "That's a plain terminal, not a task. To link two agents, open each one with New task (Ctrl+Shift+N).",
    ],
  ])("released over %s explains, links nothing", async (_name, target, text) => {
    language.lang = "en";
    const r = rig();
    r.links.begin_drag("a", 0, 0, 5, 5);
    await r.links.drop(target);
    expect(r.toasts).toEqual([[text, true]]);
    expect(r.calls).toEqual([]);
    expect(r.links.drag).toBeNull();
  });

  it("released over its own pane does nothing; cancelled it links nothing", async () => {
    const r = rig();
    r.links.begin_drag("a", 0, 0, 5, 5);
    await r.links.drop({ kind: "agent", task_id: "a" });
    r.links.begin_drag("a", 0, 0, 5, 5);
    r.links.cancel_drag();
    await r.links.drop({ kind: "agent", task_id: "c" });
    expect([r.calls, r.toasts]).toEqual([[], []]);
  });

  it("released over another agent links them and takes the answer's links and handles", async () => {
    language.lang = "en";
    const r = rig();
    r.links.begin_drag("a", 0, 0, 5, 5);
    r.links.move_drag(50, 60);
    expect(r.links.drag).toMatchObject({ x: 50, y: 60 });
    await r.links.drop({ kind: "agent", task_id: "c" });
    expect(r.calls).toEqual(["create a c"]);
    expect(r.board.links.map((l) => l.id)).toEqual(["L1", "L2"]);
    expect(r.toasts).toEqual([["Linked: @alpha can send requests to @gamma.", undefined]]);
  });

  it("shows the back end's refusal", async () => {
    const r = rig();
    r.answers.create = async () => {
      throw new Error("esses dois já estão ligados");
    };
    r.links.begin_drag("a", 0, 0, 5, 5);
    await r.links.drop({ kind: "agent", task_id: "b" });
    expect(r.toasts).toEqual([["esses dois já estão ligados", true]]);
    expect(r.board.links).toHaveLength(1);
  });
});

describe("the popup", () => {
  it("opens loading, shows the log, reloads it on links-changed and closes again", async () => {
    const r = rig();
    r.links.toggle_link_popup("L1");
    expect(r.links.popup).toEqual({ id: "L1", log: null });
    await vi.waitFor(() => expect(r.links.popup?.log).toHaveLength(1));
    r.links.links_changed();
    expect(r.calls).toEqual(["log L1", "log L1"]);
    r.links.toggle_link_popup("L1");
    expect(r.links.popup).toBeNull();
    r.links.links_changed();
    expect(r.calls).toHaveLength(2);
  });

  it("drops a log that arrives after it switched links, and shows a failed one as empty", async () => {
    const r = rig();
    let answer: (log: LinkLogEntry[]) => void = () => undefined;
    r.answers.log = () => new Promise((resolve) => (answer = resolve));
    r.links.toggle_link_popup("L1");
    const late = answer;
    r.answers.log = async () => {
      throw new Error("gone");
    };
    r.links.toggle_link_popup("L2");
    late([{ dir: "from", text: "late", tokens: 1, at: 1 }]);
    await vi.waitFor(() => expect(r.links.popup).toEqual({ id: "L2", log: [] }));
  });

  it("removes a link: the popup closes and the link leaves the page's list", async () => {
    const r = rig();
    r.links.toggle_link_popup("L1");
    await r.links.remove_link("L1");
    expect(r.links.popup).toBeNull();
    expect(r.board.links).toEqual([]);
    r.board.set_links({
      links: [{ id: "L1", from: "a", to: "b", msgs: 0, tokens: 0 }],
      handles: {},
    });
    r.answers.remove = async () => {
      throw new Error("não deu para salvar");
    };
    await r.links.remove_link("L1");
    expect(r.board.links).toHaveLength(1);
    expect(r.toasts.at(-1)).toEqual(["não deu para salvar", true]);
  });
});

describe("pause and flights", () => {
  it("pauses and resumes with a toast; a failure changes nothing", async () => {
    language.lang = "en";
    const r = rig();
    await r.links.toggle_links_pause();
    expect(r.board.links_paused).toBe(true);
    await r.links.toggle_links_pause();
    expect(r.calls).toEqual(["pause true", "pause false"]);
    expect(r.toasts.map((t) => t[0])).toEqual([
      "Links paused. No message goes through until you resume.",
      "Links resumed.",
    ]);
    r.answers.pause = async () => {
      throw new Error("disk full");
    };
    await r.links.toggle_links_pause();
    expect(r.board.links_paused).toBe(false);
    expect(r.toasts.at(-1)).toEqual(["disk full", true]);
  });

  it("fly a dot along the curve for 1.2 s, but not off the canvas, reduced or undrawn", () => {
    vi.useFakeTimers();
    const r = rig();
    r.links.link_flow({ link_id: "L1", dir: "from" });
    r.links.link_flow({ link_id: "nope", dir: "to" });
    expect(r.links.flights).toEqual([{ key: 1, path: "M 0 0 C 40 0, 60 0, 100 0", dir: "from" }]);
    vi.advanceTimersByTime(FLIGHT_MS);
    expect(r.links.flights).toEqual([]);
    r.state.reduced = true;
    r.links.link_flow({ link_id: "L1", dir: "to" });
    r.state.reduced = false;
    r.state.shown = false;
    r.links.link_flow({ link_id: "L1", dir: "to" });
    expect(r.links.flights).toEqual([]);
    const undrawn = rig(null);
    undrawn.links.link_flow({ link_id: "L1", dir: "to" });
    expect(undrawn.links.flights).toEqual([]);
  });
});

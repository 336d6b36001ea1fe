// The board's first question sent by the page's early script (public/first_ask.js, run here as
// the page runs it) and taken by the bridge: once, by its first get_state, with the same page id.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { early_answer, early_page_id } from "./first_ask";
import { BridgeError, Host } from "./host";

const SCRIPT = readFileSync(resolve(__dirname, "../../../public/first_ask.js"), "utf8");
const ORIGIN = "http://127.0.0.1:40000";

/** Runs the early script against a back end that answers `status` with `body`. */
function run_early_script(status: number, body: unknown) {
  const sent = vi.fn(
    async (_url: string, _init: RequestInit) => new Response(JSON.stringify(body), { status }),
  );
  vi.stubGlobal("fetch", sent);
  new Function(SCRIPT)();
  return sent;
}

/** The page's bridge as host() makes it: the early answer first, else a request of its own. */
function bridge(token: string) {
  const own = vi.fn(async () => new Response(JSON.stringify({ own: true }), { status: 200 }));
  const host = new Host({
    origin: ORIGIN,
    token,
    page_id: early_page_id() ?? "page-own",
    fetch: (input, init) => early_answer(input, init, token) ?? own(),
    make_socket: () => ({ close() {} }) as unknown as WebSocket,
  });
  return { host, own };
}

beforeEach(() => sessionStorage.setItem("kivo.token", "secret"));
afterEach(() => {
  delete window.__kivo_first_ask;
  sessionStorage.clear();
  vi.unstubAllGlobals();
});

describe("the board's first question", () => {
  it("answers the bridge's first get_state, once, under the page id the page then uses", async () => {
    const sent = run_early_script(200, { projects: [{ id: "p" }] });
    expect(sent).toHaveBeenCalledTimes(1);
    const [url, init] = sent.mock.calls[0];
    expect(url).toBe("/ipc/get_state");
    const headers = init.headers as Record<string, string>;
    expect(headers["X-Kivo-Token"]).toBe("secret");
    expect(headers["X-Kivo-Page"]).toMatch(/^[0-9a-f-]{36}$/);
    expect(early_page_id()).toBe(headers["X-Kivo-Page"]);

    const { host, own } = bridge("secret");
    // Other calls go out as ever; the first get_state takes the early answer.
    await host.invoke("list_agents", {});
    expect(own).toHaveBeenCalledTimes(1);
    await expect(host.invoke("get_state", {})).resolves.toEqual({ projects: [{ id: "p" }] });
    expect(own).toHaveBeenCalledTimes(1);
    // A later get_state (after the socket came back, say) asks afresh.
    await expect(host.invoke("get_state", {})).resolves.toEqual({ own: true });
    expect(sent).toHaveBeenCalledTimes(1);
  });

  it("is read as any answer is: a refusal refuses the page", async () => {
    run_early_script(403, "forbidden");
    const { host, own } = bridge("secret");
    const error = await host.invoke("get_state", {}).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(BridgeError);
    expect((error as BridgeError).reason).toBe("refused");
    expect(own).not.toHaveBeenCalled();
  });

  it("is not taken by a bridge with another token, and not sent without a token", async () => {
    run_early_script(200, { early: true });
    const { host, own } = bridge("another");
    await expect(host.invoke("get_state", {})).resolves.toEqual({ own: true });
    expect(own).toHaveBeenCalledTimes(1);

    delete window.__kivo_first_ask;
    sessionStorage.clear();
    const sent = run_early_script(200, {});
    expect(sent).not.toHaveBeenCalled();
    expect(early_page_id()).toBeNull();
  });
});

// The bridge against a fake back end: calls, refusals, channels on the socket, the page id on
// every (re)connection, and what the page is told when the back end goes or refuses it.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PostedCall } from "./call_worker";
import { BridgeError, Host } from "./host";

class FakeSocket {
  readyState = 0;
  binaryType = "blob";
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(readonly url: string) {}
  send(text: string) {
    this.sent.push(text);
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  frame(data: unknown) {
    this.onmessage?.({ data: typeof data === "string" ? data : data });
  }
  drop() {
    this.readyState = 3;
    this.onclose?.();
  }
}

interface Seen {
  url: string;
  headers: Record<string, string>;
  body: unknown;
}

function fake_back_end(send_off_thread?: (call: PostedCall) => void) {
  const sockets: FakeSocket[] = [];
  const calls: Seen[] = [];
  let answer: (url: string) => { status: number; body: unknown } = () => ({
    status: 200,
    body: null,
  });
  let reachable = true;
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    if (!reachable) throw new TypeError("Failed to fetch");
    calls.push({ url, headers: init.headers as Record<string, string>, body: init.body });
    const { status, body } = answer(url);
    return new Response(JSON.stringify(body), { status });
  });
  const host = new Host({
    origin: "http://127.0.0.1:40000",
    token: "secret",
    page_id: "page-1",
    fetch: fetch as unknown as typeof globalThis.fetch,
    make_socket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s as unknown as WebSocket;
    },
    send_off_thread,
  });
  return {
    host,
    sockets,
    calls,
    answer: (f: typeof answer) => (answer = f),
    reachable: (v: boolean) => (reachable = v),
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("Host.invoke", () => {
  it("posts the arguments with the token and the page id, and answers the result", async () => {
    const b = fake_back_end();
    b.answer(() => ({ status: 200, body: { projects: [] } }));
    await expect(b.host.invoke("get_state", {})).resolves.toEqual({ projects: [] });
    expect(b.calls[0].url).toBe("http://127.0.0.1:40000/ipc/get_state");
    expect(b.calls[0].headers["X-Kivo-Token"]).toBe("secret");
    expect(b.calls[0].headers["X-Kivo-Page"]).toBe("page-1");
    expect(b.calls[0].body).toBe("{}");
  });

  it("rejects with the back end's error text, as it is", async () => {
    const b = fake_back_end();
    b.answer(() => ({ status: 400, body: "tarefa não encontrada" }));
    await expect(b.host.invoke("task_move", { taskId: "x", columnId: "y" })).rejects.toBe(
      "tarefa não encontrada",
    );
    b.answer(() => ({ status: 404, body: "Command nope not found" }));
    await expect(b.host.invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("names shell calls percent-encoded", async () => {
    const b = fake_back_end();
    await b.host.minimize();
    expect(b.calls[0].url).toBe("http://127.0.0.1:40000/ipc/plugin%3Awindow%7Cminimize");
  });

  it("sends a raw body as bytes with its own headers", async () => {
    const b = fake_back_end();
    const bytes = new Uint8Array([1, 2, 3]);
    await b.host.invoke("paste_image", bytes, { headers: { "x-ext": "png", "x-project": "p" } });
    expect(b.calls[0].body).toBe(bytes);
    expect(b.calls[0].headers).toMatchObject({
      "Content-Type": "application/octet-stream",
      "x-ext": "png",
      "x-project": "p",
    });
  });

  it("a 403 marks the page refused, and later calls fail without a request", async () => {
    const b = fake_back_end();
    b.host.start();
    b.answer(() => ({ status: 403, body: "forbidden" }));
    const error = await b.host.invoke("get_state").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(BridgeError);
    expect((error as BridgeError).reason).toBe("refused");
    expect(b.host.status).toBe("refused");
    const before = b.calls.length;
    await expect(b.host.invoke("get_state")).rejects.toBeInstanceOf(BridgeError);
    expect(b.calls.length).toBe(before);
  });

  it("a page without a token is refused at once", () => {
    const host = new Host({
      origin: "http://127.0.0.1:1",
      token: null,
      page_id: "p",
      fetch: vi.fn() as unknown as typeof fetch,
      make_socket: () => {
        throw new Error("no socket without a token");
      },
    });
    host.start();
    expect(host.status).toBe("refused");
  });

  it("a call with a channel waits for the socket, then sends {__channel: id}", async () => {
    const b = fake_back_end();
    b.host.start();
    const channel = b.host.channel<Uint8Array>(() => undefined);
    const pending = b.host.invoke("open_shell", { projectId: "p", onData: channel });
    await vi.advanceTimersByTimeAsync(0);
    expect(b.calls).toHaveLength(0);
    b.sockets[0].open();
    await pending;
    expect(JSON.parse(b.calls[0].body as string)).toEqual({
      projectId: "p",
      onData: { __channel: channel.id },
    });
  });
});

describe("Host.post", () => {
  it("hands the request to the sender off the page's thread, with the token and the page id", () => {
    const posted: PostedCall[] = [];
    const b = fake_back_end((call) => posted.push(call));
    b.host.post("pty_shown", { id: "t1", bytes: 131072 });
    expect(posted).toEqual([
      {
        url: "http://127.0.0.1:40000/ipc/pty_shown",
        headers: {
          "X-Kivo-Token": "secret",
          "X-Kivo-Page": "page-1",
          "Content-Type": "application/json",
        },
        body: '{"id":"t1","bytes":131072}',
      },
    ]);
    expect(b.calls).toHaveLength(0);
  });

  it("goes on the page's socket while it is open, and off the page's thread while it is not", () => {
    const posted: PostedCall[] = [];
    const b = fake_back_end((call) => posted.push(call));
    b.host.start();
    b.host.post("pty_shown", { id: "t1", bytes: 1 }); // still connecting
    b.sockets[0].open();
    b.host.post("pty_shown", { id: "t1", bytes: 131072 });
    b.host.post("pty_shown", { id: "t2", bytes: 200000 });
    expect(b.sockets[0].sent.slice(1).map((t) => JSON.parse(t))).toEqual([
      { post: "pty_shown", body: '{"id":"t1","bytes":131072}' },
      { post: "pty_shown", body: '{"id":"t2","bytes":200000}' },
    ]);
    b.sockets[0].drop();
    b.host.post("pty_shown", { id: "t1", bytes: 3 });
    expect(posted.map((p) => p.body)).toEqual(['{"id":"t1","bytes":1}', '{"id":"t1","bytes":3}']);
    expect(b.calls.filter((c) => c.url.endsWith("/pty_shown"))).toHaveLength(0);
  });

  it("without a sender it is a call whose failure is dropped; a refused page sends nothing", async () => {
    const b = fake_back_end();
    b.answer(() => ({ status: 400, body: "no" }));
    b.host.post("pty_shown", { id: "t1", bytes: 1 });
    await vi.waitFor(() => expect(b.calls).toHaveLength(1));
    const posted: PostedCall[] = [];
    const refused = fake_back_end((call) => posted.push(call));
    refused.host.connection.refused();
    refused.host.post("pty_shown", { id: "t1", bytes: 1 });
    expect(posted).toHaveLength(0);
  });
});

describe("the page's socket", () => {
  it("says which page load it is first, and again after a reconnect with the same id", async () => {
    const b = fake_back_end();
    b.host.start();
    expect(b.sockets[0].url).toBe("ws://127.0.0.1:40000/ws?t=secret");
    b.sockets[0].open();
    expect(JSON.parse(b.sockets[0].sent[0])).toEqual({ page: "page-1" });
    expect(b.host.status).toBe("open");

    b.sockets[0].drop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(b.sockets).toHaveLength(2);
    b.sockets[1].open();
    expect(JSON.parse(b.sockets[1].sent[0])).toEqual({ page: "page-1" });
    expect(b.host.status).toBe("open");
  });

  it("routes channel messages, bytes and end markers, and ignores the server's page id", () => {
    const b = fake_back_end();
    b.host.start();
    b.sockets[0].open();
    const got: unknown[] = [];
    const channel = b.host.channel<unknown>((m) => got.push(m));
    b.sockets[0].frame('{"page": "server-made"}');
    const bytes = new Uint8Array([channel.id, 0, 0, 0, 1, 0, 0, 0, 65]);
    b.sockets[0].frame(bytes.buffer);
    b.sockets[0].frame(JSON.stringify({ channel: channel.id, index: 0, message: { got: 1 } }));
    b.sockets[0].frame(JSON.stringify({ channel: channel.id, end: 2 }));
    expect(got[0]).toEqual({ got: 1 });
    expect(Array.from(got[1] as Uint8Array)).toEqual([65]);
    expect(channel.closed).toBe(true);
    expect(b.host.page_id).toBe("page-1");
  });

  it("waits while Kivo is open in another tab, until its user uses it here", () => {
    const b = fake_back_end();
    b.host.start();
    b.sockets[0].open();
    expect(b.host.place.elsewhere).toBe(false);
    b.sockets[0].frame('{"page": "page-1", "elsewhere": true}');
    expect(b.host.place.elsewhere).toBe(true);
    expect(b.host.use_here()).toBe(true);
    expect(JSON.parse(b.sockets[0].sent[1])).toEqual({ use_here: true });
    b.sockets[0].frame('{"page": "page-1"}');
    expect(b.host.place.elsewhere).toBe(false);
  });

  it("says the page is back only when the back end takes it again after a drop", async () => {
    const b = fake_back_end();
    let rejoins = 0;
    const stop = b.host.on_rejoin(() => (rejoins += 1));
    b.host.start();
    b.sockets[0].open();
    b.sockets[0].frame('{"page": "page-1"}');
    expect(rejoins).toBe(0);

    const cases: { frames: string[]; rejoins: number }[] = [
      { frames: ['{"page": "page-1"}'], rejoins: 1 },
      // Held at first: back only once it may start.
      { frames: ['{"page": "page-1", "elsewhere": true}', '{"page": "page-1"}'], rejoins: 1 },
      // An event before the hello's answer is no sign of being back.
      {
        frames: [JSON.stringify({ event: "task-status", payload: {} }), '{"page": "page-1"}'],
        rejoins: 1,
      },
    ];
    for (const [i, c] of cases.entries()) {
      const before = rejoins;
      b.sockets[i].drop();
      await vi.advanceTimersByTimeAsync(5000);
      const next = b.sockets[i + 1];
      next.open();
      for (const frame of c.frames) next.frame(frame);
      // A second answer on the same socket is not another return.
      next.frame('{"page": "page-1"}');
      expect(rejoins - before, c.frames.join(" ")).toBe(c.rejoins);
    }
    stop();
    b.sockets[3].drop();
    await vi.advanceTimersByTimeAsync(5000);
    b.sockets[4].open();
    b.sockets[4].frame('{"page": "page-1"}');
    expect(rejoins).toBe(3);
    b.host.stop();
  });

  it("hands events to their listeners until they unsubscribe", async () => {
    const b = fake_back_end();
    b.host.start();
    b.sockets[0].open();
    const seen: unknown[] = [];
    const stop = await b.host.listen("task-status", (e) => seen.push(e.payload.status));
    const frame = (status: string) =>
      b.sockets[0].frame(
        JSON.stringify({ event: "task-status", payload: { task_id: "t", status } }),
      );
    frame("working");
    stop();
    frame("done");
    expect(seen).toEqual(["working"]);
  });

  it("holds events that come before the page listens, and hands them on in order once it does", async () => {
    const b = fake_back_end();
    b.host.hold_events();
    b.host.start();
    b.sockets[0].open();
    const frame = (status: string) =>
      b.sockets[0].frame(
        JSON.stringify({ event: "task-status", payload: { task_id: "t", status } }),
      );
    frame("working");
    frame("waiting");
    // The page's own answer is not an event: the gate reads it at once.
    b.sockets[0].frame('{"page": "page-1", "elsewhere": true}');
    expect(b.host.place.elsewhere).toBe(true);
    const seen: unknown[] = [];
    await b.host.listen("task-status", (e) => seen.push(e.payload.status));
    expect(seen).toEqual([]);
    b.host.release_events();
    expect(seen).toEqual(["working", "waiting"]);
    frame("done");
    expect(seen).toEqual(["working", "waiting", "done"]);
  });

  it("open channels end when the socket drops", () => {
    const b = fake_back_end();
    b.host.start();
    b.sockets[0].open();
    const channel = b.host.channel(() => undefined);
    b.sockets[0].drop();
    expect(channel.closed).toBe(true);
  });

  it("reports the back end gone while it does not answer, and retries", async () => {
    const b = fake_back_end();
    b.host.start();
    b.sockets[0].open();
    b.reachable(false);
    b.sockets[0].drop();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.host.status).toBe("gone");
    await vi.advanceTimersByTimeAsync(300);
    b.sockets[1].drop();
    await vi.advanceTimersByTimeAsync(600);
    expect(b.sockets.length).toBe(3);
    b.reachable(true);
    b.sockets[2].open();
    expect(b.host.status).toBe("open");
  });

  it("stops for good when a restarted back end refuses the old token", async () => {
    const b = fake_back_end();
    b.host.start();
    b.sockets[0].open();
    b.answer(() => ({ status: 403, body: "forbidden" }));
    b.sockets[0].drop();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.host.status).toBe("refused");
    await vi.advanceTimersByTimeAsync(10000);
    expect(b.sockets).toHaveLength(1);
  });

  it("stop() ends the retries and the open channels", async () => {
    const b = fake_back_end();
    b.host.start();
    b.sockets[0].open();
    const channel = b.host.channel(() => undefined);
    b.host.stop();
    expect(channel.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(10000);
    expect(b.sockets).toHaveLength(1);
  });
});

// The command client sends each command under its name with its keys in order; drafts are
// always drafts; raw-body commands send bytes with their headers.
import { describe, expect, it } from "vitest";
import { commands as table } from "../generated/commands";
import { CommandClient } from "./command_client";
import type { InvokeOptions } from "./bridge/host";

function recording_client() {
  const sent: { name: string; args: unknown; options?: InvokeOptions }[] = [];
  const client = new CommandClient({
    invoke: <T>(name: string, args?: unknown, options?: InvokeOptions) => {
      sent.push({ name, args, options });
      return Promise.resolve(null as T);
    },
  });
  return { client, sent, last: () => sent[sent.length - 1] };
}

describe("CommandClient", () => {
  it("createDraft fills the draft defaults and is always a draft", async () => {
    const { client, last } = recording_client();
    await client.createDraft({ project_id: "p", prompt: "x", agent: "codex", after: null });
    expect(last()).toEqual({
      name: "create_task",
      args: {
        input: {
          branch: null,
          existing_branch: false,
          install_deps: false,
          project_id: "p",
          prompt: "x",
          agent: "codex",
          after: null,
          draft: true,
        },
      },
      options: undefined,
    });
    await client.createDraft({
      project_id: "p",
      prompt: "x",
      agent: "codex",
      draft: false,
      branch: "b",
    });
    expect(last().args).toMatchObject({ input: { draft: true, branch: "b" } });
  });

  it("startTask takes its options by their record names; in_project defaults to false", async () => {
    const { client, last } = recording_client();
    await client.startTask("t", { branch: "kivo/x", existing_branch: true, install_deps: true });
    expect(last().args).toEqual({
      taskId: "t",
      branch: "kivo/x",
      existingBranch: true,
      installDeps: true,
      inProject: false,
    });
  });

  it("addProject sends mode null when left out", async () => {
    const { client, last } = recording_client();
    await client.addProject("/home/u/p");
    expect(last().args).toEqual({ path: "/home/u/p", distro: null, mode: null });
  });

  it("newFileDiff sends the file's path and repo (null when absent)", async () => {
    const { client, last } = recording_client();
    await client.newFileDiff("t", { path: "a.txt" });
    expect(last().args).toEqual({ taskId: "t", path: "a.txt", repo: null });
  });

  it("voiceTranscribe sends the samples' bytes as they lie in memory with x-lang", async () => {
    const { client, last } = recording_client();
    const samples = new Float32Array([1, -0.5]);
    await client.voiceTranscribe(samples, "pt");
    const body = last().args as Uint8Array;
    expect(new Float32Array(body.buffer, body.byteOffset, 2)).toEqual(samples);
    expect(body.byteLength).toBe(8);
    expect(last().options).toEqual({ headers: { "x-lang": "pt" } });
  });

  it("pasteImage sends the bytes with x-project and x-ext", async () => {
    const { client, last } = recording_client();
    await client.pasteImage("p1", new Uint8Array([137, 80]), "png");
    expect(last()).toMatchObject({
      name: "paste_image",
      options: { headers: { "x-project": "p1", "x-ext": "png" } },
    });
  });

  it("posts the calls whose answers nobody reads when the bridge can post, else invokes them", async () => {
    const cases: [string, (c: CommandClient) => unknown, string, unknown][] = [
      ["setLanguage", (c) => c.setLanguage("en"), "set_language", { lang: "en" }],
      ["ptyShown", (c) => c.ptyShown("t1", 42), "pty_shown", { id: "t1", bytes: 42 }],
    ];
    for (const [method, call, name, args] of cases) {
      const posted: unknown[] = [];
      const invoked: unknown[] = [];
      const client = new CommandClient({
        invoke: <T>(command: string, body?: unknown) => {
          invoked.push([command, body]);
          return Promise.resolve(null as T);
        },
        post: (command, body) => void posted.push([command, body]),
      });
      await call(client);
      expect(posted, method).toEqual([[name, args]]);
      expect(invoked, method).toEqual([]);
      const { client: plain, sent } = recording_client();
      await call(plain);
      expect(
        sent.map((s) => [s.name, s.args]),
        method,
      ).toEqual([[name, args]]);
    }
  });

  it("has 59 methods that use every command but the two update commands, with the table's keys", async () => {
    const { client, sent } = recording_client();
    const methods = Object.getOwnPropertyNames(CommandClient.prototype).filter(
      (m) => m !== "constructor",
    );
    expect(methods).toHaveLength(59);
    for (const m of methods) {
      const method = (client as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[
        m
      ];
      const args = Array.from({ length: method.length }, () => "v");
      if (m === "voiceTranscribe") args[0] = new Float32Array(1) as unknown as string;
      if (m === "pasteImage") args[1] = new Uint8Array(1) as unknown as string;
      if (m === "newFileDiff") args[1] = { path: "p" } as unknown as string;
      if (m === "startTask" || m === "createDraft" || m === "createTask")
        args[1] = {} as unknown as string;
      await method.apply(client, args);
    }
    const used = new Set(sent.map((s) => s.name));
    const all = Object.keys(table);
    expect(all).toHaveLength(60);
    expect([...used].sort()).toEqual(
      all.filter((n) => n !== "update_check" && n !== "update_install").sort(),
    );
    for (const s of sent) {
      const entry = table[s.name as keyof typeof table];
      if (entry.input === "raw") continue;
      expect(Object.keys(s.args as object), s.name).toEqual(entry.args.map((a) => a.key));
    }
  });
});

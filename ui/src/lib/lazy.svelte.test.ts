// Parts loaded on first need: one load however often asked, state once in, a retry after a failure.
import { flushSync } from "svelte";
import { describe, expect, it } from "vitest";
import { Lazy } from "./lazy.svelte";

/** A loader whose answers the test settles by hand, counting the loads it was asked for. */
function manual_loader() {
  const pending: { resolve: (v: string) => void; reject: (e: Error) => void }[] = [];
  const load = () => new Promise<string>((resolve, reject) => pending.push({ resolve, reject }));
  return { load, pending };
}

describe("Lazy", () => {
  it("loads once for every ask and reading, and holds the value once it is in", async () => {
    const loader = manual_loader();
    const lazy = new Lazy(loader.load);
    expect(lazy.value).toBeNull();
    expect(lazy.value).toBeNull();
    const asked = lazy.load();
    expect(loader.pending).toHaveLength(1);
    loader.pending[0].resolve("view");
    expect(await asked).toBe("view");
    expect(await lazy.load()).toBe("view");
    expect(lazy.value).toBe("view");
    expect(loader.pending).toHaveLength(1);
  });

  it("wakes what reads its value when the load ends", async () => {
    const loader = manual_loader();
    const lazy = new Lazy(loader.load);
    const seen: (string | null)[] = [];
    const stop = $effect.root(() => {
      $effect(() => {
        seen.push(lazy.value);
      });
    });
    flushSync();
    loader.pending[0].resolve("view");
    await lazy.load();
    flushSync();
    expect(seen).toEqual([null, "view"]);
    stop();
  });

  it("tries again after a failed load, and shows nothing meanwhile", async () => {
    const loader = manual_loader();
    const lazy = new Lazy(loader.load);
    const first = lazy.load();
    loader.pending[0].reject(new Error("chunk missing"));
    await expect(first).rejects.toThrow("chunk missing");
    expect(lazy.value).toBeNull();
    expect(loader.pending).toHaveLength(2);
    loader.pending[1].resolve("view");
    expect(await lazy.load()).toBe("view");
    expect(lazy.value).toBe("view");
  });
});

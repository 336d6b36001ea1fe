import { afterEach, describe, expect, it, vi } from "vitest";
import {
  clock_text,
  DictationState,
  download_percent,
  place_offer,
  voice_error_text,
  type DictationHost,
} from "./dictation.svelte";
import { language, translate } from "./i18n.svelte";
import type { VoiceState } from "./records";
import { BARS, block_level, VoiceRecorder, type AudioParts } from "./voice_recorder.svelte";
import { VoiceSetting } from "./voice_setting.svelte";

afterEach(() => {
  vi.useRealTimers();
  language.lang = "en";
});

/** A fake microphone and audio context: blocks are fed by hand, tracks and closes counted. */
function fake_audio(options: { fail_context?: boolean; fail_stream?: Error } = {}) {
  const tracks = [
    {
      stopped: false,
      stop() {
        this.stopped = true;
      },
    },
  ];
  const made = { contexts: 0, closed: 0, streams: 0 };
  let handler: ((e: { inputBuffer: { getChannelData(n: number): Float32Array } }) => void) | null =
    null;
  const parts: AudioParts = {
    async get_stream() {
      if (options.fail_stream) throw options.fail_stream;
      made.streams++;
      return { getTracks: () => tracks } as unknown as MediaStream;
    },
    make_context(rate) {
      expect(rate).toBe(16000);
      if (options.fail_context) throw new Error("no audio context");
      made.contexts++;
      const processor = {
        connect() {},
        disconnect() {},
        set onaudioprocess(f: typeof handler) {
          handler = f;
        },
      };
      return {
        createMediaStreamSource: () => ({ connect() {} }),
        createScriptProcessor: (size: number, inputs: number, outputs: number) => {
          expect([size, inputs, outputs]).toEqual([4096, 1, 1]);
          return processor;
        },
        destination: {},
        resume: async () => undefined,
        close: async () => {
          made.closed++;
        },
      } as unknown as AudioContext;
    },
    now: () => Date.now(),
    set_interval: (run, ms) => setInterval(run, ms),
    clear_interval: (h) => clearInterval(h),
  };
  const feed = (value: number) =>
    handler?.({ inputBuffer: { getChannelData: () => new Float32Array(4096).fill(value) } });
  return { parts, tracks, made, feed };
}

describe("VoiceRecorder", () => {
  it("keeps copies of the blocks, moves the level meter and hands over every sample", async () => {
    const audio = fake_audio();
    const recorder = new VoiceRecorder(audio.parts);
    await recorder.start(() => undefined);
    audio.feed(0.1);
    audio.feed(0.5);
    expect(recorder.levels).toHaveLength(BARS);
    expect(recorder.levels[BARS - 1]).toBe(1); // 0.5 * 6, at most 1
    expect(recorder.levels[BARS - 2]).toBeCloseTo(0.6);
    const samples = recorder.stop();
    expect(samples).toHaveLength(8192);
    expect(samples[0]).toBeCloseTo(0.1);
    expect(samples[8191]).toBeCloseTo(0.5);
    expect(recorder.levels.every((l) => l === 0)).toBe(true);
    expect(audio.tracks.every((t) => t.stopped)).toBe(true);
    expect(audio.made.closed).toBe(1);
  });

  it("the level of a block is its RMS times 6, at most 1", () => {
    expect(block_level(new Float32Array(4096).fill(0.1))).toBeCloseTo(0.6);
    expect(block_level(new Float32Array(4096))).toBe(0);
    expect(block_level(new Float32Array(4096).fill(-0.2))).toBe(1);
  });

  it("reaches its limit at 300 s and says so once", async () => {
    vi.useFakeTimers();
    const audio = fake_audio();
    const recorder = new VoiceRecorder(audio.parts);
    const on_limit = vi.fn();
    await recorder.start(on_limit);
    vi.advanceTimersByTime(7_250);
    expect(recorder.seconds).toBe(7);
    vi.advanceTimersByTime(299_000 - 7_250);
    expect(on_limit).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1_000);
    expect(recorder.seconds).toBe(300);
    expect(on_limit).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5_000);
    expect(on_limit).toHaveBeenCalledTimes(1);
    recorder.stop();
  });

  it("a start that fails after the microphone opened turns it off again", async () => {
    const audio = fake_audio({ fail_context: true });
    const recorder = new VoiceRecorder(audio.parts);
    await expect(recorder.start(() => undefined)).rejects.toThrow("no audio context");
    expect(audio.tracks.every((t) => t.stopped)).toBe(true);
    expect(recorder.recording).toBe(false);
  });
});

/** A dictation flow over fakes of the back end, the recorder and the page. */
function rig(over: { state?: VoiceState | Error; tab?: string | null } = {}) {
  const toasts: { text: string; bad: boolean }[] = [];
  const pastes: { id: string; text: string }[] = [];
  const open_tabs = new Set(["t1", "t2"]);
  let active: string | null = over.tab === undefined ? "t1" : over.tab;
  let state: VoiceState | Error = over.state ?? { model: "balanced", size_mb: 190, cpu_ok: true };
  let transcript: string | Error = "hello there";
  let download: () => Promise<void> = async () => undefined;
  let progress: ((got: number, total: number) => void) | null = null;
  const calls = { state: 0, start: 0, stop: 0, transcribe: [] as [number, string][] };
  let release_start: () => void = () => undefined;
  let hold_start = false;
  let start_fails: Error | null = null;
  let limit: () => void = () => undefined;
  const host: DictationHost = {
    async voice_state() {
      calls.state++;
      if (state instanceof Error) throw state;
      return state;
    },
    voice_download: async (_model, on) => {
      progress = on;
      return download();
    },
    async voice_transcribe(samples, lang) {
      calls.transcribe.push([samples.length, lang]);
      if (transcript instanceof Error) throw transcript;
      return transcript;
    },
    recorder: {
      async start(on_limit) {
        calls.start++;
        limit = on_limit;
        if (hold_start) await new Promise<void>((r) => (release_start = r));
        if (start_fails) throw start_fails;
      },
      stop() {
        calls.stop++;
        return new Float32Array(16000);
      },
      levels: new Array(14).fill(0),
      seconds: 0,
    },
    active_tab: () => active,
    tab_open: (id) => open_tabs.has(id),
    language: () => language.lang,
    toast: (text, bad = false) => toasts.push({ text, bad }),
    paste: (id, text) => pastes.push({ id, text }),
    button_box: () => ({ bottom: 40, right: 900 }) as DOMRect,
    window_width: () => 1000,
  };
  const dictation = new DictationState(host);
  return {
    dictation,
    toasts,
    pastes,
    calls,
    open_tabs,
    set active(id: string | null) {
      active = id;
    },
    set state(s: VoiceState | Error) {
      state = s;
    },
    set transcript(t: string | Error) {
      transcript = t;
    },
    set download(d: () => Promise<void>) {
      download = d;
    },
    hold_start() {
      hold_start = true;
    },
    release_start: () => release_start(),
    fail_start(error: Error) {
      start_fails = error;
    },
    progress: (got: number, total: number) => progress?.(got, total),
    limit: () => limit(),
  };
}

describe("DictationState", () => {
  it("records for the active tab and pastes the text there, even after switching tabs", async () => {
    language.lang = "pt";
    const r = rig();
    await r.dictation.toggle_dictation();
    expect(r.dictation.phase).toBe("recording");
    r.active = "t2";
    await r.dictation.toggle_dictation();
    expect(r.dictation.phase).toBe("idle");
    expect(r.calls.transcribe).toEqual([[16000, "pt"]]);
    expect(r.pastes).toEqual([{ id: "t1", text: "hello there" }]);
    expect(r.toasts).toEqual([]);
  });

  it("stops by itself at the recording limit and pastes as after a click", async () => {
    const r = rig();
    await r.dictation.toggle_dictation();
    r.limit();
    await vi.waitFor(() => expect(r.dictation.phase).toBe("idle"));
    expect(r.pastes).toHaveLength(1);
  });

  it("the 300 s limit, with the real recorder on a fake clock, pastes the recording", async () => {
    vi.useFakeTimers();
    const audio = fake_audio();
    const recorder = new VoiceRecorder(audio.parts);
    const pastes: string[] = [];
    const dictation = new DictationState({
      voice_state: async () => ({ model: "light", size_mb: 59, cpu_ok: true }),
      voice_download: async () => undefined,
      voice_transcribe: async (samples) => `got ${samples.length}`,
      recorder,
      active_tab: () => "t1",
      tab_open: () => true,
      language: () => "en",
      toast: () => undefined,
      paste: (_id, text) => pastes.push(text),
      button_box: () => null,
      window_width: () => 1000,
    });
    await dictation.toggle_dictation();
    audio.feed(0.3);
    vi.advanceTimersByTime(299_750);
    expect(dictation.phase).toBe("recording");
    vi.advanceTimersByTime(250);
    expect(dictation.phase).toBe("transcribing");
    await vi.runAllTimersAsync();
    expect(dictation.phase).toBe("idle");
    expect(pastes).toEqual(["got 4096"]);
    expect(audio.tracks.every((t) => t.stopped)).toBe(true);
  });

  it.each([
    ["an empty text", "", "voice.nothing", false],
    ["blanks only", "  \n", "voice.nothing", false],
    ["VOICE_FAILED", new Error("VOICE_FAILED"), "voice.errFailed", true],
    ["VOICE_NO_MODEL", new Error("VOICE_NO_MODEL"), "voice.errNoModel", true],
  ] as const)("a transcription answering %s shows its toast", async (_what, answer, key, bad) => {
    const r = rig();
    r.transcript = answer as string | Error;
    await r.dictation.toggle_dictation();
    await r.dictation.toggle_dictation();
    expect(r.toasts).toEqual([{ text: translate(key), bad }]);
    expect(r.pastes).toEqual([]);
    expect(r.dictation.phase).toBe("idle");
  });

  it("drops the text of a tab closed meanwhile with voice.noTerminal", async () => {
    const r = rig();
    await r.dictation.toggle_dictation();
    r.open_tabs.delete("t1");
    await r.dictation.toggle_dictation();
    expect(r.toasts).toEqual([{ text: translate("voice.noTerminal"), bad: true }]);
  });

  it.each([
    ["no active tab", { tab: null }, "voice.noTerminal"],
    [
      "a processor without AVX2",
      { state: { model: "light", size_mb: 59, cpu_ok: false } },
      "voice.cpu",
    ],
  ] as const)("refuses with %s", async (_what, over, key) => {
    const r = rig(over as Parameters<typeof rig>[0]);
    await r.dictation.toggle_dictation();
    expect(r.dictation.phase).toBe("idle");
    expect(r.toasts).toEqual([{ text: translate(key), bad: true }]);
    expect(r.calls.start).toBe(0);
  });

  it("shows a failed voice_state untranslated", async () => {
    const r = rig({ state: new Error("something broke") });
    await r.dictation.toggle_dictation();
    expect(r.toasts).toEqual([{ text: "something broke", bad: true }]);
  });

  it.each([
    ["NotAllowedError", "voice.denied"],
    ["SecurityError", "voice.denied"],
    ["NotFoundError", "voice.noMic"],
  ] as const)("a microphone refused with %s gives %s", async (name, key) => {
    const r = rig();
    r.fail_start(new DOMException("no", name));
    await r.dictation.toggle_dictation();
    expect(r.dictation.phase).toBe("idle");
    expect(r.toasts).toEqual([{ text: translate(key), bad: true }]);
  });

  it("another microphone failure gives voice.micFailed with its text", async () => {
    const r = rig();
    r.fail_start(new Error("device busy"));
    await r.dictation.toggle_dictation();
    expect(r.toasts[0].text).toBe(translate("voice.micFailed", { e: "device busy" }));
  });

  it("starts one recorder however often it is pressed while the microphone opens", async () => {
    const r = rig();
    r.hold_start();
    const first = r.dictation.toggle_dictation();
    await vi.waitFor(() => expect(r.calls.start).toBe(1));
    expect(r.dictation.phase).toBe("idle");
    await r.dictation.toggle_dictation();
    await r.dictation.toggle_dictation();
    r.release_start();
    await first;
    expect(r.calls.start).toBe(1);
    expect(r.dictation.phase).toBe("recording");
    // A press while voice_state is being asked does nothing either.
    await r.dictation.toggle_dictation();
    const again = rig();
    const pending = again.dictation.toggle_dictation();
    const second = again.dictation.toggle_dictation();
    await Promise.all([pending, second]);
    expect(again.calls.state).toBe(1);
    expect(again.calls.start).toBe(1);
  });

  it("offers the model under the Talk button, closes on Not now and opens again", async () => {
    const r = rig({ state: { model: null, size_mb: 0, cpu_ok: true } });
    await r.dictation.toggle_dictation();
    expect(r.dictation.phase).toBe("offer");
    expect(r.dictation.pick).toBe("balanced");
    expect(r.dictation.offer).toEqual({ top: 48, right: 100 });
    await r.dictation.toggle_dictation(); // nothing while the offer is open
    expect(r.dictation.phase).toBe("offer");
    r.dictation.close_offer();
    expect(r.dictation.phase).toBe("idle");
    await r.dictation.toggle_dictation();
    expect(r.dictation.phase).toBe("offer");
  });

  it("downloads the picked model with its progress, then records at once", async () => {
    const r = rig({ state: { model: null, size_mb: 0, cpu_ok: true } });
    await r.dictation.toggle_dictation();
    r.dictation.pick = "light";
    let finish: () => void = () => undefined;
    r.download = () => new Promise<void>((resolve) => (finish = resolve));
    const downloading = r.dictation.download_model();
    expect(r.dictation.phase).toBe("downloading");
    expect([r.dictation.got, r.dictation.total]).toEqual([0, 0]);
    r.progress(52_000_000, 190_085_487);
    expect(download_percent(r.dictation.got, r.dictation.total)).toBe(27);
    r.dictation.pick = "balanced"; // no change while downloading
    expect(r.dictation.pick).toBe("light");
    await r.dictation.toggle_dictation(); // nothing while downloading
    expect(r.calls.start).toBe(0);
    finish();
    await downloading;
    expect(r.dictation.phase).toBe("recording");
    expect(r.calls.start).toBe(1);
  });

  it("a failed download returns to the offer with the pick kept", async () => {
    const r = rig({ state: { model: null, size_mb: 0, cpu_ok: true } });
    await r.dictation.toggle_dictation();
    r.dictation.pick = "light";
    r.download = async () => {
      throw new Error("VOICE_UNKNOWN_MODEL");
    };
    await r.dictation.download_model();
    expect(r.dictation.phase).toBe("offer");
    expect(r.dictation.pick).toBe("light");
    expect(r.toasts).toEqual([{ text: translate("voice.errFailed"), bad: true }]);
  });
});

describe("dictation texts and places", () => {
  it.each([
    ["VOICE_NETWORK", "voice.errNetwork"],
    [" VOICE_CORRUPT\n", "voice.errCorrupt"],
    ["VOICE_DISK", "voice.errDisk"],
    ["VOICE_BUSY", "voice.errBusy"],
    ["VOICE_CPU", "voice.cpu"],
    ["VOICE_NO_MODEL", "voice.errNoModel"],
    ["VOICE_FAILED", "voice.errFailed"],
    ["VOICE_UNKNOWN_MODEL", "voice.errFailed"],
    ["anything else", "voice.errFailed"],
  ] as const)("%s reads as %s", (code, key) => {
    expect(voice_error_text(new Error(code))).toBe(translate(key));
  });

  it("places the offer 8 px under the button, at least 8 px from the right edge", () => {
    expect(place_offer({ bottom: 40, right: 900 } as DOMRect, 1000)).toEqual({
      top: 48,
      right: 100,
    });
    expect(place_offer({ bottom: 40, right: 1200 } as DOMRect, 1000)).toEqual({
      top: 48,
      right: 8,
    });
    expect(place_offer(null, 1000)).toEqual({ top: 96, right: 16 });
  });

  it("writes the clock and the percentage", () => {
    expect(clock_text(7)).toBe("0:07");
    expect(clock_text(102)).toBe("1:42");
    expect(download_percent(0, 0)).toBe(0);
    expect(download_percent(52_000_000, 190_085_487)).toBe(27);
    expect(download_percent(190_085_487, 190_085_487)).toBe(100);
  });
});

describe("VoiceSetting", () => {
  it("shows the installed model, deletes it and hides", async () => {
    const toasts: { text: string; bad: boolean }[] = [];
    let removed = 0;
    const setting = new VoiceSetting({
      voice_state: async () => ({ model: "light", size_mb: 59, cpu_ok: true }),
      voice_remove: async () => {
        removed++;
        return null;
      },
      toast: (text, bad = false) => toasts.push({ text, bad }),
    });
    expect(setting.text).toBeNull();
    await setting.load();
    expect(setting.text).toBe(translate("set.voiceLight", { mb: 59 }));
    await setting.remove();
    expect(removed).toBe(1);
    expect(setting.text).toBeNull();
    expect(toasts).toEqual([{ text: translate("set.voiceRemoved"), bad: false }]);
  });

  it("stays hidden without a model or when voice_state fails, and shows a failed delete as it is", async () => {
    const toasts: string[] = [];
    const none = new VoiceSetting({
      voice_state: async () => ({ model: null, size_mb: 0, cpu_ok: true }),
      voice_remove: async () => null,
      toast: (text) => toasts.push(text),
    });
    await none.load();
    expect(none.text).toBeNull();
    const failing = new VoiceSetting({
      voice_state: async () => {
        throw new Error("down");
      },
      voice_remove: async () => null,
      toast: (text) => toasts.push(text),
    });
    await failing.load();
    expect(failing.text).toBeNull();
    const refused = new VoiceSetting({
      voice_state: async () => ({ model: "balanced", size_mb: 190, cpu_ok: true }),
      voice_remove: async () => {
        throw new Error("no data folder");
      },
      toast: (text) => toasts.push(text),
    });
    await refused.load();
    expect(refused.text).toBe(translate("set.voiceBalanced", { mb: 190 }));
    await refused.remove();
    expect(refused.text).not.toBeNull();
    expect(toasts).toEqual(["no data folder"]);
  });
});

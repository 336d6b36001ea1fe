// Dictation's flow on the page: Talk (or Ctrl+Shift+Space) records the microphone, the second
// press has the back end transcribe it, and the text is pasted into the tab that was active when
// recording began, without Enter. With no model installed, the offer downloads one first.
import { translate, type Lang, type TextKey } from "./i18n.svelte";
import type { VoiceState } from "./records";
import { error_text } from "./tip";

export type DictationPhase = "idle" | "offer" | "recording" | "transcribing" | "downloading";
export type VoiceModelName = "balanced" | "light";

/** Where the offer stands: its top edge and its right edge's distance from the window's. */
export interface OfferPlace {
  top: number;
  right: number;
}
export const OFFER_START: OfferPlace = { top: 96, right: 16 };

export const SHORTCUT = "Ctrl+Shift+Space";

/** The recorder as the flow uses it (VoiceRecorder, or a fake in tests). */
export interface Recorder {
  start(on_limit: () => void): Promise<void>;
  stop(): Float32Array;
  /** The level meter's 14 bars and the clock, drawn live. */
  readonly levels: readonly number[];
  readonly seconds: number;
}

export interface DictationHost {
  voice_state(): Promise<VoiceState>;
  /** Downloads the model; `progress` gets each {got, total} of the download's channel. */
  voice_download(
    model: VoiceModelName,
    progress: (got: number, total: number) => void,
  ): Promise<unknown>;
  voice_transcribe(samples: Float32Array, lang: Lang): Promise<string>;
  recorder: Recorder;
  /** The active tab's id, or none. */
  active_tab(): string | null;
  /** Whether a tab with this id is open, in any project. */
  tab_open(id: string): boolean;
  language(): Lang;
  toast(text: string, bad?: boolean): void;
  /** Sends `kivo:paste` {id, text} to the tab's pane. */
  paste(id: string, text: string): void;
  /** The Talk button's box on screen, when it is shown. */
  button_box(): DOMRect | null;
  window_width(): number;
}

const VOICE_ERRORS: Readonly<Record<string, TextKey>> = {
  VOICE_NETWORK: "voice.errNetwork",
  VOICE_CORRUPT: "voice.errCorrupt",
  VOICE_DISK: "voice.errDisk",
  VOICE_BUSY: "voice.errBusy",
  VOICE_CPU: "voice.cpu",
  VOICE_NO_MODEL: "voice.errNoModel",
  VOICE_FAILED: "voice.errFailed",
  VOICE_UNKNOWN_MODEL: "voice.errFailed",
};

/** The text of a dictation failure: its code's translation, "voice.errFailed" for any other. */
export function voice_error_text(failure: unknown): string {
  const code = error_text(failure).trim();
  return translate(Object.hasOwn(VOICE_ERRORS, code) ? VOICE_ERRORS[code] : "voice.errFailed");
}

/** The text of a failure to open the microphone, by the browser's error name. */
export function microphone_error_text(failure: unknown): string {
  const name = failure instanceof Error || failure instanceof DOMException ? failure.name : "";
  if (name === "NotAllowedError" || name === "SecurityError") return translate("voice.denied");
  if (name === "NotFoundError") return translate("voice.noMic");
  return translate("voice.micFailed", { e: error_text(failure) });
}

/** A download's share to the nearest whole percent; 0 while the total is unknown. */
export function download_percent(got: number, total: number): number {
  return total > 0 ? Math.round((got / total) * 100) : 0;
}

/** The offer under the Talk button: 8 px below it, its right edge under the button's. */
export function place_offer(box: DOMRect | null, window_width: number): OfferPlace {
  if (!box) return OFFER_START;
  return { top: box.bottom + 8, right: Math.max(8, window_width - box.right) };
}

/** Elapsed time as minutes, ":" and two-digit seconds (0:07, 1:42). */
export function clock_text(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/**
 * DictationState: one per page, held by the shell; nothing of it is stored.
 *
 * Phases: idle → recording → transcribing → idle; idle → offer → downloading → idle (then
 * recording at once) or back to offer on a failure. While `voice_state` is asked and while the
 * microphone opens the phase stays idle, and an in-flight mark makes every other press do
 * nothing, so one press never starts two recorders.
 */
export class DictationState {
  #phase = $state<DictationPhase>("idle");
  #pick = $state<VoiceModelName>("balanced");
  #got = $state(0);
  #total = $state(0);
  #offer = $state<OfferPlace>(OFFER_START);
  #target: string | null = null;
  #starting = false;
  readonly #host: DictationHost;

  constructor(host: DictationHost) {
    this.#host = host;
  }

  get phase(): DictationPhase {
    return this.#phase;
  }
  get pick(): VoiceModelName {
    return this.#pick;
  }
  set pick(model: VoiceModelName) {
    if (this.#phase === "offer") this.#pick = model;
  }
  get got(): number {
    return this.#got;
  }
  get total(): number {
    return this.#total;
  }
  get offer(): OfferPlace {
    return this.#offer;
  }
  get recorder(): Recorder {
    return this.#host.recorder;
  }
  /** The tab the text goes to while recording or transcribing. */
  get target(): string | null {
    return this.#target;
  }

  /** What the Talk button and Ctrl+Shift+Space do. */
  async toggle_dictation(): Promise<void> {
    if (this.#phase === "recording") return this.finish_dictation();
    if (this.#phase !== "idle" || this.#starting) return;
    this.#starting = true;
    try {
      if (this.#host.active_tab() === null) {
        this.#host.toast(translate("voice.noTerminal"), true);
        return;
      }
      let state: VoiceState;
      try {
        state = await this.#host.voice_state();
      } catch (error) {
        this.#host.toast(error_text(error), true);
        return;
      }
      if (!state.cpu_ok) {
        this.#host.toast(translate("voice.cpu"), true);
        return;
      }
      if (state.model === null) {
        this.#offer = place_offer(this.#host.button_box(), this.#host.window_width());
        this.#phase = "offer";
        return;
      }
      await this.start_recording();
    } finally {
      this.#starting = false;
    }
  }

  /** Records for the active tab; the phase becomes "recording" once the microphone is open. */
  async start_recording(): Promise<void> {
    this.#starting = true;
    this.#target = this.#host.active_tab();
    try {
      await this.#host.recorder.start(() => void this.finish_dictation());
      this.#phase = "recording";
    } catch (error) {
      this.#phase = "idle";
      this.#target = null;
      this.#host.toast(microphone_error_text(error), true);
    } finally {
      this.#starting = false;
    }
  }

  /** Stops recording, transcribes, and pastes the text into the target tab. */
  async finish_dictation(): Promise<void> {
    if (this.#phase !== "recording") return;
    this.#phase = "transcribing";
    try {
      const samples = this.#host.recorder.stop();
      const text = await this.#host.voice_transcribe(samples, this.#host.language());
      if (text.trim() === "") {
        this.#host.toast(translate("voice.nothing"));
      } else if (this.#target !== null && this.#host.tab_open(this.#target)) {
        this.#host.paste(this.#target, text);
      } else {
        this.#host.toast(translate("voice.noTerminal"), true);
      }
    } catch (error) {
      this.show_voice_error(error);
    } finally {
      this.#phase = "idle";
      this.#target = null;
    }
  }

  /** The offer's "voice.download": the picked model, then recording at once. */
  async download_model(): Promise<void> {
    if (this.#phase !== "offer") return;
    this.#phase = "downloading";
    this.#got = 0;
    this.#total = 0;
    try {
      await this.#host.voice_download(this.#pick, (got, total) => {
        this.#got = got;
        this.#total = total;
      });
    } catch (error) {
      this.#phase = "offer";
      this.show_voice_error(error);
      return;
    }
    this.#phase = "idle";
    await this.start_recording();
  }

  /** The offer's "voice.notNow". */
  close_offer(): void {
    if (this.#phase === "offer") this.#phase = "idle";
  }

  show_voice_error(failure: unknown): void {
    this.#host.toast(voice_error_text(failure), true);
  }
}

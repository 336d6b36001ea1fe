// The settings dialog's voice-model row: the installed model, read once when the dialog opens,
// and its deletion. The row shows only while a model is installed.
import { translate } from "./i18n.svelte";
import type { VoiceState } from "./records";
import { error_text } from "./tip";

export interface VoiceSettingHost {
  voice_state(): Promise<VoiceState>;
  voice_remove(): Promise<unknown>;
  toast(text: string, bad?: boolean): void;
}

export class VoiceSetting {
  #state = $state<VoiceState | null>(null);
  readonly #host: VoiceSettingHost;

  constructor(host: VoiceSettingHost) {
    this.#host = host;
  }

  get state(): VoiceState | null {
    return this.#state;
  }

  /** The row's text, or null when the row is hidden. */
  get text(): string | null {
    const state = this.#state;
    if (!state || state.model === null) return null;
    return translate(state.model === "light" ? "set.voiceLight" : "set.voiceBalanced", {
      mb: state.size_mb,
    });
  }

  /** The dialog opened: the state is asked once; a failure leaves the row hidden. */
  async load(): Promise<void> {
    try {
      this.#state = await this.#host.voice_state();
    } catch {
      this.#state = null;
    }
  }

  async remove(): Promise<void> {
    try {
      await this.#host.voice_remove();
    } catch (error) {
      this.#host.toast(error_text(error), true);
      return;
    }
    if (this.#state) this.#state = { ...this.#state, model: null, size_mb: 0 };
    this.#host.toast(translate("set.voiceRemoved"));
  }
}

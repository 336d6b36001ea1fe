// Dictation's ties to the rest of the page: the back end's voice commands (the download's
// progress on a channel of its own), the tabs, the toast, the language and the Talk button.
import type { Host } from "./bridge/host";
import type { CommandClient } from "./command_client";
import type { DictationHost } from "./dictation.svelte";
import { language } from "./i18n.svelte";
import type { VoiceProgress } from "./records";
import type { TabsStore } from "./tabs.svelte";
import type { ToastState } from "./toast.svelte";
import { VoiceRecorder } from "./voice_recorder.svelte";

export function dictation_host(
  client: CommandClient,
  bridge: Host,
  tabs: TabsStore,
  toast: ToastState,
): DictationHost {
  return {
    voice_state: () => client.voiceState(),
    async voice_download(model, progress) {
      const channel = bridge.channel<VoiceProgress>((message) =>
        progress(message.got, message.total),
      );
      try {
        return await client.voiceDownload(model, channel);
      } finally {
        channel.close();
      }
    },
    voice_transcribe: (samples, lang) => client.voiceTranscribe(samples, lang),
    recorder: new VoiceRecorder(),
    active_tab: () => tabs.active,
    tab_open: (id) => tabs.find(id) !== undefined,
    language: () => language.lang,
    toast: (text, bad) => toast.show(text, bad),
    paste: (id, text) =>
      window.dispatchEvent(new CustomEvent("kivo:paste", { detail: { id, text } })),
    button_box: () => document.querySelector(".voice-btn")?.getBoundingClientRect() ?? null,
    window_width: () => window.innerWidth,
  };
}

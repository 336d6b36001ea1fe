// The microphone recorder of dictation: mono blocks of 4,096 samples at 16,000 Hz copied as
// they come, a level meter of 14 bars and a clock that ends the recording at 300 s.
export const SAMPLE_RATE = 16_000;
export const BLOCK = 4096;
export const BARS = 14;
export const LEVEL_GAIN = 6;
export const LIMIT_SECONDS = 300;
export const CLOCK_MS = 250;

/** What the recorder takes from the browser (a fake in tests). */
export interface AudioParts {
  get_stream(constraints: MediaStreamConstraints): Promise<MediaStream>;
  make_context(sample_rate: number): AudioContext;
  now(): number;
  set_interval(run: () => void, ms: number): ReturnType<typeof setInterval>;
  clear_interval(handle: ReturnType<typeof setInterval>): void;
}

export const browser_audio: AudioParts = {
  get_stream: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
  make_context: (sample_rate) => new AudioContext({ sampleRate: sample_rate }),
  now: () => Date.now(),
  set_interval: (run, ms) => setInterval(run, ms),
  clear_interval: (handle) => clearInterval(handle),
};

/** The level of one block: its root mean square times the gain, at most 1. */
export function block_level(samples: Float32Array): number {
  let sum = 0;
  for (const s of samples) sum += s * s;
  return Math.min(1, Math.sqrt(sum / BLOCK) * LEVEL_GAIN);
}

const quiet = (): number[] => new Array<number>(BARS).fill(0);

/**
 * VoiceRecorder: one per page.
 *
 * Lifecycle: idle → start() opens the microphone and records → stop() hands over the samples
 * and is idle again. A start that fails after the stream opened stops its tracks and closes its
 * context before it rejects, so no microphone stays on.
 */
export class VoiceRecorder {
  #levels = $state<number[]>(quiet());
  #seconds = $state(0);
  readonly #parts: AudioParts;
  #stream: MediaStream | null = null;
  #context: AudioContext | null = null;
  #processor: ScriptProcessorNode | null = null;
  #blocks: Float32Array[] = [];
  #timer: ReturnType<typeof setInterval> | null = null;
  #started_at = 0;

  constructor(parts: AudioParts = browser_audio) {
    this.#parts = parts;
  }

  /** 14 numbers from 0 to 1, the newest last; all 0 when idle. */
  get levels(): readonly number[] {
    return this.#levels;
  }
  /** Whole seconds since recording started. */
  get seconds(): number {
    return this.#seconds;
  }
  get recording(): boolean {
    return this.#stream !== null;
  }

  /** Opens the microphone and records; `on_limit` runs once when 300 s are reached. */
  async start(on_limit: () => void): Promise<void> {
    const stream = await this.#parts.get_stream({
      audio: {
        channelCount: 1,
        echoCancellation: true,
        noiseSuppression: true,
        autoGainControl: true,
      },
    });
    let context: AudioContext | null = null;
    try {
      context = this.#parts.make_context(SAMPLE_RATE);
      const source = context.createMediaStreamSource(stream);
      const processor = context.createScriptProcessor(BLOCK, 1, 1);
      this.#blocks = [];
      processor.onaudioprocess = (event) => {
        const samples = new Float32Array(event.inputBuffer.getChannelData(0));
        this.#blocks.push(samples);
        this.#levels = [...this.#levels.slice(1), block_level(samples)];
      };
      source.connect(processor);
      processor.connect(context.destination);
      // A context made without a fresh gesture (after a download) may start suspended.
      void context.resume?.().catch(() => undefined);
      this.#stream = stream;
      this.#context = context;
      this.#processor = processor;
    } catch (error) {
      for (const track of stream.getTracks()) track.stop();
      void context?.close().catch(() => undefined);
      this.#blocks = [];
      throw error;
    }
    this.#started_at = this.#parts.now();
    this.#seconds = 0;
    let limited = false;
    this.#timer = this.#parts.set_interval(() => {
      this.#seconds = Math.floor((this.#parts.now() - this.#started_at) / 1000);
      if (this.#seconds >= LIMIT_SECONDS && !limited) {
        limited = true;
        on_limit();
      }
    }, CLOCK_MS);
  }

  /** Stops recording and answers every recorded sample, in order. */
  stop(): Float32Array {
    if (this.#timer !== null) this.#parts.clear_interval(this.#timer);
    this.#timer = null;
    if (this.#processor) {
      this.#processor.disconnect();
      this.#processor.onaudioprocess = null;
    }
    for (const track of this.#stream?.getTracks() ?? []) track.stop();
    void this.#context?.close().catch(() => undefined);
    let length = 0;
    for (const block of this.#blocks) length += block.length;
    const samples = new Float32Array(length);
    let at = 0;
    for (const block of this.#blocks) {
      samples.set(block, at);
      at += block.length;
    }
    this.#blocks = [];
    this.#stream = null;
    this.#context = null;
    this.#processor = null;
    this.#levels = quiet();
    return samples;
  }
}

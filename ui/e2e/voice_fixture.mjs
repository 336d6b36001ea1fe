// The dictation fixtures of the browser tests and screenshots: the tiny whisper model and a
// certificate made by kivo_voice_fixture (the CI build's), a loopback HTTPS server that serves
// the model (and can hold its second part back), and kivo's test catalogue (KIVO_TEST_VOICE).
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { missing_parts, REPO_DIR } from "./harness.mjs";

export const VOICE_FIXTURE = resolve(
  REPO_DIR,
  process.env.KIVO_VOICE_FIXTURE ?? "build/ci/tests/voice/kivo_voice_fixture",
);
export const JFK_WAV = resolve(REPO_DIR, "third_party/whisper.cpp/bindings/go/samples/jfk.wav");

/** Why dictation cannot be driven here, or null. */
export function missing_voice_parts() {
  const missing = missing_parts();
  if (missing) return missing;
  if (!existsSync(VOICE_FIXTURE)) return `the dictation fixture is not built (${VOICE_FIXTURE})`;
  if (!existsSync(JFK_WAV))
    return `no ${JFK_WAV} (the whisper.cpp source is fetched at configure time)`;
  return null;
}

/** Writes one second of silence as 16-bit mono PCM at 16,000 Hz. */
export function write_silent_wav(path) {
  const data = Buffer.alloc(32000);
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(16000, 24);
  head.writeUInt32LE(32000, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([head, data]));
}

/** The browser flags of a fake microphone playing `wav`; `granted` answers its prompt yes. */
export function fake_microphone(wav, granted = true) {
  const flags = ["--use-fake-device-for-media-stream", `--use-file-for-fake-audio-capture=${wav}`];
  if (granted) flags.push("--use-fake-ui-for-media-stream");
  return flags;
}

/**
 * The fixture's server and files. `hold()` makes the next download stop after `at` bytes
 * (half the model unless given) until `release()`; `catalogue(sizes)` writes a catalogue whose
 * rows have the model's size unless `size` says otherwise.
 */
export async function start_voice_fixture() {
  const scratch = mkdtempSync(join(tmpdir(), "kivo-voice-"));
  const model_file = join(scratch, "tiny.bin");
  execFileSync(VOICE_FIXTURE, ["tiny-model", model_file]);
  execFileSync(VOICE_FIXTURE, ["certificate", scratch]);
  const model = readFileSync(model_file);
  let held = null;
  const server = createServer(
    { cert: readFileSync(join(scratch, "cert.pem")), key: readFileSync(join(scratch, "key.pem")) },
    async (request, response) => {
      if (!/^\/models\/tiny-(balanced|light)\.bin$/.test(request.url ?? "")) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { "Content-Length": model.length });
      const hold = held;
      const at = hold ? (hold.at ?? Math.floor(model.length / 2)) : model.length;
      response.write(model.subarray(0, at));
      if (hold) {
        hold.reached();
        await hold.released;
      }
      response.end(model.subarray(at));
    },
  );
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const port = server.address().port;
  const sha256 = createHash("sha256").update(model).digest("hex");
  return {
    scratch,
    model,
    /** Writes a catalogue of the tiny model (or rows of another size) and answers its path. */
    catalogue(size = model.length) {
      const file = join(scratch, `voice-${size}.json`);
      writeFileSync(
        file,
        JSON.stringify({
          models: [
            { name: "balanced", file: "tiny-balanced.bin", sha256, size },
            { name: "light", file: "tiny-light.bin", sha256, size },
          ],
          bases: [`https://127.0.0.1:${port}/models`],
          ca: join(scratch, "ca.pem"),
        }),
      );
      return file;
    },
    /** Installs the balanced model in the model folder of kivo's home. */
    install(home) {
      const folder = join(home, ".local/share/dev.kivo.desktop/whisper");
      mkdirSync(folder, { recursive: true });
      copyFileSync(model_file, join(folder, "tiny-balanced.bin"));
    },
    hold(at) {
      let reached, release;
      const hold = {
        at,
        reached_promise: new Promise((r) => (reached = r)),
        released: new Promise((r) => (release = r)),
      };
      hold.reached = reached;
      held = hold;
      return {
        reached: hold.reached_promise,
        release: () => {
          held = null;
          release();
        },
      };
    },
    async close() {
      await new Promise((r) => server.close(r));
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

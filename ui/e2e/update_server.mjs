// A loopback update endpoint for the page's tests and screenshots: a minisign key made here, a
// manifest offering one version, a package it signed served slowly in pieces, and a copy of kivo
// for the update to replace. A test build of kivo takes the endpoint and key from its environment.
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { copyFileSync, linkSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { KIVO_EXE } from "./harness.mjs";

/** A minisign key pair: the public key as the base64 of its file, and signatures likewise. */
export function minisign_keys() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw_pk = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const key_id = randomBytes(8);
  const b64 = (bytes) => Buffer.from(bytes).toString("base64");
  const key_file = `untrusted comment: minisign public key\n${b64(Buffer.concat([Buffer.from("Ed"), key_id, raw_pk]))}\n`;
  return {
    public_key: b64(key_file),
    /** The prehashed form: the signature is over the file's BLAKE2b-512. */
    sign(data) {
      const digest = createHash("blake2b512").update(data).digest();
      const signature = sign(null, digest, privateKey);
      const trusted = "timestamp:1 file:kivo";
      const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
      const file =
        "untrusted comment: signature from minisign secret key\n" +
        `${b64(Buffer.concat([Buffer.from("ED"), key_id, signature]))}\n` +
        `trusted comment: ${trusted}\n${b64(global)}\n`;
      return b64(file);
    },
  };
}

const PLATFORM = `linux-${process.arch === "arm64" ? "aarch64" : "x86_64"}`;

/**
 * Serves /updates/latest.json offering `version` with `notes`, and /package in `chunks` pieces
 * `every_ms` apart; the first `failures` package requests answer 500. `seen` counts requests.
 */
export async function update_server({
  version = "0.9.0",
  notes = "",
  package_bytes,
  chunks = 20,
  every_ms = 150,
  failures = 0,
}) {
  const keys = minisign_keys();
  const seen = { manifest: 0, package: 0 };
  let origin = "";
  const server = createServer((req, res) => {
    if (req.url === "/updates/latest.json") {
      seen.manifest++;
      const manifest = {
        version,
        notes,
        platforms: {
          [PLATFORM]: { url: `${origin}/package`, signature: keys.sign(package_bytes) },
        },
      };
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(manifest));
      return;
    }
    if (req.url === "/package") {
      seen.package++;
      if (seen.package <= failures) {
        res.writeHead(500);
        res.end("down for maintenance");
        return;
      }
      res.writeHead(200, { "Content-Length": package_bytes.length });
      const step = Math.ceil(package_bytes.length / chunks);
      let at = 0;
      const next = () => {
        if (res.destroyed) return;
        res.write(package_bytes.subarray(at, at + step));
        at += step;
        if (at >= package_bytes.length) res.end();
        else setTimeout(next, every_ms);
      };
      next();
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  origin = `http://127.0.0.1:${server.address().port}`;
  return {
    seen,
    /** What kivo's environment needs to ask this endpoint and trust this key. */
    env: {
      KIVO_TEST_UPDATE_ENDPOINT: `${origin}/updates/latest.json`,
      KIVO_TEST_UPDATE_PUBKEY: keys.public_key,
      no_proxy: "127.0.0.1,localhost",
      NO_PROXY: "127.0.0.1,localhost",
    },
    close: () =>
      new Promise((r) => {
        server.closeAllConnections();
        server.close(r);
      }),
  };
}

/** A kivo file in `folder` that an update may replace: a second link to the build's, else a copy. */
export function kivo_copy(folder) {
  const copy = join(folder, "kivo");
  try {
    linkSync(KIVO_EXE, copy);
  } catch {
    copyFileSync(KIVO_EXE, copy);
  }
  return copy;
}

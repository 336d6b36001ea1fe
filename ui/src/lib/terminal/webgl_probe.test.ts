import { describe, expect, it } from "vitest";
import { hardware_webgl, type ProbeContext } from "./webgl_probe";

const RENDERER = 0x1f01;
const UNMASKED = 0x9246;

/** A WebGL context that names its renderer, masked or not, and records whether it was lost. */
function context(unmasked: string | null, masked = "WebKit WebGL") {
  const state = { lost: false };
  const gl: ProbeContext = {
    RENDERER,
    getExtension: (name) => {
      if (name === "WEBGL_debug_renderer_info") return unmasked === null ? null : {};
      if (name === "WEBGL_lose_context") return { loseContext: () => void (state.lost = true) };
      return null;
    },
    getParameter: (p) => (p === UNMASKED ? unmasked : p === RENDERER ? masked : null),
  };
  return { gl, state };
}

describe("hardware_webgl", () => {
  it.each([
    [
      "SwiftShader",
      "ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)",
      false,
    ],
    ["Mesa llvmpipe", "llvmpipe (LLVM 15.0.6, 256 bits)", false],
    ["Mesa softpipe", "softpipe", false],
    ["Windows' basic driver", "ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11)", false],
    ["a graphics card", "ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0)", true],
    ["Mesa on Intel", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true],
  ])("%s: %s", (_name, renderer, expected) => {
    const { gl, state } = context(renderer);
    expect(hardware_webgl(() => gl)).toBe(expected);
    expect(state.lost).toBe(true); // the probe gives its context back
  });

  it("reads the masked renderer name when the unmasked one is not offered", () => {
    expect(hardware_webgl(() => context(null, "llvmpipe").gl)).toBe(false);
    expect(hardware_webgl(() => context(null, "WebKit WebGL").gl)).toBe(true);
  });

  it("is false without WebGL 2, with a performance caveat, or when the probe throws", () => {
    expect(hardware_webgl(() => null)).toBe(false);
    expect(
      hardware_webgl(() => {
        throw new Error("no canvas");
      }),
    ).toBe(false);
    const { gl, state } = context("NVIDIA");
    gl.getParameter = () => {
      throw new Error("context lost");
    };
    expect(hardware_webgl(() => gl)).toBe(false);
    expect(state.lost).toBe(true);
  });
});

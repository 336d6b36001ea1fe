// Whether the web view's WebGL is drawn by a graphics processor. Without one, browsers fall back
// to a software rasterizer (SwiftShader, llvmpipe); the terminal's WebGL renderer then costs tens
// of milliseconds per frame and draws a flood of output far slower than the emulator's default
// renderer, so the pane keeps the default renderer there.

/** Renderer names of the software rasterizers that stand in for a graphics processor. */
const SOFTWARE_RENDERER = /swiftshader|llvmpipe|softpipe|software|basic render driver/i;

/** True when a WebGL renderer name belongs to a software rasterizer. */
export function is_software_renderer(name: string): boolean {
  return SOFTWARE_RENDERER.test(name);
}

/** The part of a WebGL context the probe reads. */
export interface ProbeContext {
  getExtension(name: string): unknown;
  getParameter(parameter: number): unknown;
  readonly RENDERER: number;
}

/** Makes a probe context, or none when WebGL would only run with a major performance caveat. */
export type ContextMaker = () => ProbeContext | null;

const UNMASKED_RENDERER_WEBGL = 0x9246; // WEBGL_debug_renderer_info

function canvas_context(): ProbeContext | null {
  const canvas = document.createElement("canvas");
  return canvas.getContext("webgl2", { failIfMajorPerformanceCaveat: true });
}

/**
 * True when WebGL 2 is there and drawn by hardware. The probe's context is given back at once
 * (WEBGL_lose_context), so it holds none of the browser's limited WebGL contexts.
 */
export function hardware_webgl(make: ContextMaker = canvas_context): boolean {
  let gl: ProbeContext | null;
  try {
    gl = make();
  } catch {
    return false;
  }
  if (!gl) return false;
  try {
    const masked = gl.getExtension("WEBGL_debug_renderer_info") !== null;
    const name = gl.getParameter(masked ? UNMASKED_RENDERER_WEBGL : gl.RENDERER);
    return !is_software_renderer(String(name ?? ""));
  } catch {
    return false;
  } finally {
    try {
      (gl.getExtension("WEBGL_lose_context") as { loseContext(): void } | null)?.loseContext();
    } catch {
      // The context goes with its canvas.
    }
  }
}

let probed: boolean | null = null;

/** hardware_webgl, probed once per page: every pane asks, and the answer does not change. */
export function page_has_hardware_webgl(): boolean {
  probed ??= hardware_webgl();
  return probed;
}

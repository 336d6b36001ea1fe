// How long the page's own motions last: none when the user asks the system for reduced motion.

/** True when the user prefers reduced motion. */
export function reduced_motion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** The duration to use for a motion of `ms` milliseconds. */
export function motion_ms(ms: number): number {
  return reduced_motion() ? 0 : ms;
}

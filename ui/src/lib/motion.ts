// Whether the user prefers reduced motion: every transition of the page then takes 0 ms.
export function prefers_reduced_motion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

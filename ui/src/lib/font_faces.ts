// The interface font's faces beyond Latin, declared once the page has painted and is idle: the
// first frame declares the Latin face alone (styles/first_font.css). Each face is fetched only
// when a text needs it, as before; the package declares its Latin face again, last, so that the
// faces keep the package's order where their ranges overlap.
import { idle_after_paint } from "./after_paint";

/** Declares the font's other faces after the first frame; the answer cancels it if not done. */
export function declare_font_faces(): () => void {
  return idle_after_paint([() => void import("@fontsource-variable/inter").catch(() => undefined)]);
}

// The page's entry: fonts, theme, the bridge and the first question for the board, then the
// page's gate (the application, or the wait while Kivo is open in another tab) mounted on #app.
// A copy of the page inside a frame, or opened by another page, mounts nothing: it reads no token
// and opens no bridge, so it can neither act for the window nor end its terminals.
import "./styles/first_font.css";
import "@fontsource-variable/jetbrains-mono";
import "./styles/theme.css";
import { flushSync, mount } from "svelte";
import { ask_first_snapshot, first_snapshot_in } from "./lib/first_snapshot";
import { declare_font_faces } from "./lib/font_faces";
import { commands, host } from "./lib/tip";
import { lazy_board, lazy_views } from "./views/lazy_views";
import PageGate from "./views/PageGate.svelte";
import { stored_view_mode } from "./views/view_mode";

const alone = window.top === window.self && !window.opener;
const target = document.getElementById("app");
if (target && alone) {
  // The socket opens and the board is asked for before the page is built; the page mounts once
  // the board is in, so that its first frame shows it. Events that arrive meanwhile wait in the
  // bridge until the page listens.
  const bridge = host();
  bridge.hold_events();
  ask_first_snapshot(() => commands().getState());
  // A page that opens on the lanes or the canvas fetches that view's chunk meanwhile too, and
  // mounts with it.
  const mode = stored_view_mode();
  const view =
    mode === "lanes" ? [lazy_board.load()] : mode === "canvas" ? [lazy_views.canvas.load()] : [];
  void first_snapshot_in(view).then(() => {
    mount(PageGate, { target });
    // The mount's effects subscribe the page to the events; then those that came are handed on.
    flushSync();
    bridge.release_events();
    declare_font_faces();
  });
}

// The page's entry: fonts, theme, the bridge and the first question for the board, then the
// page's gate (the application, or the wait while Kivo is open in another tab) mounted on #app.
// A copy of the page inside a frame, or opened by another page, mounts nothing: it reads no token
// and opens no bridge, so it can neither act for the window nor end its terminals.
import "@fontsource-variable/inter";
import "@fontsource-variable/jetbrains-mono";
import "./styles/theme.css";
import { mount } from "svelte";
import { ask_first_snapshot } from "./lib/first_snapshot";
import { commands, host } from "./lib/tip";
import PageGate from "./views/PageGate.svelte";

const alone = window.top === window.self && !window.opener;
const target = document.getElementById("app");
if (target && alone) {
  // The socket opens and the board is asked for before the page is built: both travel while it
  // mounts. Nothing that arrives can be missed meanwhile: the page listens before this task ends.
  host();
  ask_first_snapshot(() => commands().getState());
  mount(PageGate, { target });
}

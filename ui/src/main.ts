// The page's entry: fonts, theme, then the root component mounted on #app. A copy of the page
// inside a frame, or opened by another page, mounts nothing: it reads no token and opens no
// bridge, so it can neither act for the window nor end its terminals.
import "@fontsource-variable/inter";
import "@fontsource-variable/jetbrains-mono";
import "./styles/theme.css";
import { mount } from "svelte";
import App from "./App.svelte";

const alone = window.top === window.self && !window.opener;
const target = document.getElementById("app");
if (target && alone) mount(App, { target });

// The page's entry: fonts, theme, then the page's gate (the application, or the wait while Kivo
// is open in another tab) mounted on #app.
import "@fontsource-variable/inter";
import "@fontsource-variable/jetbrains-mono";
import "./styles/theme.css";
import { mount } from "svelte";
import PageGate from "./views/PageGate.svelte";

const target = document.getElementById("app");
if (target) mount(PageGate, { target });

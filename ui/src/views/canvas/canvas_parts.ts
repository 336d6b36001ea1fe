// The canvas's views, loaded together the first time the canvas shows.
export { default as CanvasGrip } from "./CanvasGrip.svelte";
export { default as CanvasItems } from "./CanvasItems.svelte";
export { default as CanvasPaneHead } from "./CanvasPaneHead.svelte";
export { default as CanvasView } from "./CanvasView.svelte";

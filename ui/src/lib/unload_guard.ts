// In a browser tab, leaving the page (a reload, closing the tab, another address) ends every
// terminal of this run: the browser asks first while agents run. The window has its own close.

/** The window's web view names itself in its User-Agent. */
export function in_window(user_agent: string = navigator.userAgent): boolean {
  return user_agent.includes("KivoWindow/");
}

/**
 * Asks before the page unloads while `agents()` counts running agent terminals; does nothing in
 * the window. Answers the function that removes the guard.
 */
export function guard_unload(
  agents: () => number,
  window_page: boolean = in_window(),
  target: Pick<Window, "addEventListener" | "removeEventListener"> = window,
): () => void {
  if (window_page) return () => {};
  const ask = (event: BeforeUnloadEvent) => {
    if (agents() === 0) return;
    event.preventDefault();
    // Older browsers ask only when a return value is set.
    event.returnValue = "";
  };
  target.addEventListener("beforeunload", ask);
  return () => target.removeEventListener("beforeunload", ask);
}

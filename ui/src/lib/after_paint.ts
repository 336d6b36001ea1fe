// Work that can wait until the page has painted: it runs after the next frame, not before it.

/**
 * Runs `work` once, right after the next frame is painted; where no frame comes (a hidden
 * window draws none) it runs after `fallback_ms`. The answer cancels it if it has not run.
 */
export function after_paint(work: () => void, fallback_ms = 250): () => void {
  let ran = false;
  let timer = setTimeout(() => run(), fallback_ms);
  const frame = requestAnimationFrame(() => {
    clearTimeout(timer);
    timer = setTimeout(() => run(), 0);
  });
  const stop = () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
  function run(): void {
    if (ran) return;
    ran = true;
    stop();
    work();
  }
  return () => {
    ran = true;
    stop();
  };
}

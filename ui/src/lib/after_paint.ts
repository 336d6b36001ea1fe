// Work that can wait until the page has painted: it runs after the next frame, not before it;
// and work that can wait for the page to be idle, one piece at a time, so that no frame waits on it.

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

/** The idle wait of the web views that have one; a timer stands in for it elsewhere. */
interface IdleHost {
  requestIdleCallback?: (run: () => void, options?: { timeout: number }) => number;
  cancelIdleCallback?: (handle: number) => void;
}

/**
 * Runs each piece of `work` in an idle moment of its own, in order, so that none of them delays
 * a frame; a piece waits `timeout_ms` at most for such a moment. The answer cancels the pieces
 * that have not run.
 */
export function when_idle(work: readonly (() => void)[], timeout_ms = 1000): () => void {
  const idle = globalThis as IdleHost;
  let next = 0;
  let cancel: () => void = () => undefined;
  const schedule = () => {
    if (next >= work.length) return;
    const run = () => {
      const piece = work[next++];
      schedule();
      piece();
    };
    if (idle.requestIdleCallback && idle.cancelIdleCallback) {
      const handle = idle.requestIdleCallback(run, { timeout: timeout_ms });
      cancel = () => idle.cancelIdleCallback?.(handle);
    } else {
      const timer = setTimeout(run, 0);
      cancel = () => clearTimeout(timer);
    }
  };
  schedule();
  return () => {
    next = work.length;
    cancel();
  };
}

/**
 * As after_paint, then each piece of `work` in an idle moment of its own (see when_idle): for
 * what nothing on the first frames waits on. The answer cancels the pieces that have not run.
 */
export function idle_after_paint(work: readonly (() => void)[], timeout_ms = 1000): () => void {
  let stop_idle: () => void = () => undefined;
  const cancel = after_paint(() => (stop_idle = when_idle(work, timeout_ms)));
  return () => {
    cancel();
    stop_idle();
  };
}

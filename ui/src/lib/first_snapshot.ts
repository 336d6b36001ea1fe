// The board's first snapshot, asked for as soon as the page's script runs, before the page is
// mounted, so that the answer travels while the page builds itself; the page takes it once.
import type { AppState } from "./records";

let asked: Promise<AppState> | null = null;

/** Sends the first question for the board; a second call changes nothing. */
export function ask_first_snapshot(ask: () => Promise<AppState>): void {
  if (asked) return;
  asked = ask();
  // Its failure is the taker's to show; none is reported as unhandled meanwhile.
  asked.catch(() => undefined);
}

/** The question sent early, once; null when none was sent or it was taken already. */
export function take_first_snapshot(): Promise<AppState> | null {
  const answer = asked;
  asked = null;
  return answer;
}

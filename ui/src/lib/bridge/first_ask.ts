// The answer of the board's first question, sent by public/first_ask.js before the page's
// scripts arrived: taken once by the bridge's first get_state call that asks the same.

/** An answer as the bridge reads it: its status, and its JSON value. */
export type Answer = Pick<Response, "status" | "ok" | "json">;

interface FirstAsk {
  readonly token: string;
  readonly page: string;
  readonly answer: Promise<Answer>;
}

declare global {
  interface Window {
    __kivo_first_ask?: FirstAsk;
  }
}

function asked(): FirstAsk | null {
  return (typeof window !== "undefined" && window.__kivo_first_ask) || null;
}

/** The page id the first question went with; none when none was sent. */
export function early_page_id(): string | null {
  return asked()?.page ?? null;
}

/**
 * The answer already on its way for this request: a get_state with the same token, once;
 * none for any other request.
 */
export function early_answer(
  input: RequestInfo | URL,
  init: RequestInit | undefined,
  token: string | null,
): Promise<Answer> | null {
  const first = asked();
  if (!first || token !== first.token) return null;
  if (!String(input).endsWith("/ipc/get_state") || init?.body !== "{}") return null;
  delete window.__kivo_first_ask;
  return first.answer;
}

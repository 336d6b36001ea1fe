// The page's sender of calls whose answers nobody waits for: it makes each request on a thread
// of its own, so that the page's thread only posts it a message. A failed call is dropped.
export interface PostedCall {
  readonly url: string;
  readonly headers: Record<string, string>;
  readonly body: string;
}

addEventListener("message", (event: Event) => {
  const { url, headers, body } = (event as MessageEvent<PostedCall>).data;
  fetch(url, { method: "POST", headers, body, credentials: "omit", cache: "no-store" }).catch(
    () => undefined,
  );
});

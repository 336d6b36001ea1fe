// The board's first question, sent as soon as the page's address is read, while the page's own
// scripts are still on their way; the page's bridge takes its answer (lib/bridge/first_ask.ts).
// A copy of the page inside a frame, or opened by another page, asks nothing.
(() => {
  if (window.top !== window.self || window.opener) return;
  let token = null;
  try {
    token =
      new URLSearchParams(location.hash.replace(/^#/, "")).get("t") ||
      sessionStorage.getItem("kivo.token");
  } catch {
    return;
  }
  if (!token || typeof crypto.randomUUID !== "function") return;
  const page = crypto.randomUUID();
  // The answer is read as soon as it is in, while the page's scripts may still be on their way.
  const answer = fetch("/ipc/get_state", {
    method: "POST",
    headers: { "X-Kivo-Token": token, "X-Kivo-Page": page, "Content-Type": "application/json" },
    body: "{}",
    credentials: "omit",
    cache: "no-store",
  }).then((response) => {
    const value = response.json();
    value.catch(() => undefined);
    return { status: response.status, ok: response.ok, json: () => value };
  });
  answer.catch(() => undefined);
  window.__kivo_first_ask = { token, page, answer };
})();

// A page that opens on the lanes or the canvas fetches that view's files with its own scripts,
// not once they have run: the build names them on this script, by view.
(() => {
  if (window.top !== window.self || window.opener) return;
  const script = document.currentScript;
  let mode = null;
  try {
    mode = localStorage.getItem("kivo.mode");
  } catch {
    return;
  }
  if (!script || (mode !== "lanes" && mode !== "canvas")) return;
  for (const href of (script.dataset[mode] ?? "").split(" ").filter(Boolean)) {
    const link = document.createElement("link");
    if (href.endsWith(".css")) {
      link.rel = "preload";
      link.as = "style";
    } else {
      link.rel = "modulepreload";
    }
    link.crossOrigin = "";
    link.href = href;
    document.head.append(link);
  }
})();

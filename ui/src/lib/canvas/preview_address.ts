// The addresses of web previews: what the user types made into an address, the local port an
// address names, its short label, and the refusal of Kivo's own page.

/** The address a typed text names: a port, ":port", a host or a full address; null when none. */
export function normalize_preview_address(text: string): string | null {
  let t = text.trim();
  if (t === "") return null;
  if (/^\d+(\/.*)?$/.test(t)) t = `localhost:${t}`;
  else if (t.startsWith(":")) t = `localhost${t}`;
  if (!/^https?:\/\//i.test(t)) t = `http://${t}`;
  try {
    return new URL(t).href;
  } catch {
    return null;
  }
}

const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

/** The port an address names on this machine (80 or 443 when it names none); null when not local. */
export function local_port_of(url: string): number | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (!LOCAL_HOSTS.has(parsed.hostname)) return null;
  if (parsed.port !== "") return Number(parsed.port);
  return parsed.protocol === "https:" ? 443 : 80;
}

/** The address as the card shows it: without "http://" and one trailing "/". */
export function address_label(url: string): string {
  const bare = url.replace(/^http:\/\//, "");
  return bare.endsWith("/") ? bare.slice(0, -1) : bare;
}

/** Every name this machine answers on itself: localhost, 127/8, ::1 and the unspecified ones. */
function is_loopback(hostname: string): boolean {
  const host = hostname.toLowerCase();
  return (
    host === "localhost" ||
    host.endsWith(".localhost") ||
    /^127\.\d+\.\d+\.\d+$/.test(host) ||
    host === "0.0.0.0" ||
    host === "[::1]" ||
    host === "[::]" ||
    host.startsWith("[::ffff:7f") ||
    host === "[::ffff:0:0]"
  );
}

/**
 * Whether an address is this page's own origin on another name (a loopback host at the page's
 * port): framed, that page would share the page's storage and its bridge.
 */
export function is_page_address(url: string, page_port: number | null): boolean {
  if (page_port === null) return false;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  const port = parsed.port !== "" ? Number(parsed.port) : parsed.protocol === "https:" ? 443 : 80;
  return port === page_port && is_loopback(parsed.hostname);
}

/** The page's own port, as the browser shows its address; null when it has none. */
export function page_port_of(location: Pick<Location, "port" | "protocol">): number | null {
  if (location.port !== "") return Number(location.port);
  if (location.protocol === "http:") return 80;
  if (location.protocol === "https:") return 443;
  return null;
}

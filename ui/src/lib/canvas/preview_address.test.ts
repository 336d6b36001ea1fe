// Preview addresses: what a typed text becomes, which local port it names, its label, and which
// addresses are the page itself.
import { describe, expect, it } from "vitest";
import {
  address_label,
  is_page_address,
  local_port_of,
  normalize_preview_address,
  page_port_of,
} from "./preview_address";

describe("normalize_preview_address", () => {
  it.each([
    ["3000", "http://localhost:3000/"],
    [":5173", "http://localhost:5173/"],
    ["3000/docs", "http://localhost:3000/docs"],
    ["localhost:8080", "http://localhost:8080/"],
    ["  4000  ", "http://localhost:4000/"],
    ["example.com/a b", "http://example.com/a%20b"],
    ["HTTPS://Example.COM", "https://example.com/"],
    ["http://127.0.0.1", "http://127.0.0.1/"],
    ["https://localhost/", "https://localhost/"],
    ["[::1]:3000", "http://[::1]:3000/"],
  ])("%j gives %s", (text, url) => {
    expect(normalize_preview_address(text)).toBe(url);
  });

  it.each([[""], ["   "], ["http://"], ["javascript:alert(1)"], ["localhost:99999"], ["a b:c"]])(
    "%j gives no address",
    (text) => {
      expect(normalize_preview_address(text)).toBeNull();
    },
  );
});

describe("local_port_of", () => {
  it.each([
    ["http://localhost:3000/", 3000],
    ["http://127.0.0.1/", 80],
    ["https://localhost/", 443],
    ["http://[::1]:8080/x", 8080],
    ["http://example.com:3000/", null],
    ["http://127.0.0.2:3000/", null],
    ["not an address", null],
  ])("%s names %s", (url, port) => {
    expect(local_port_of(url)).toBe(port);
  });
});

describe("address_label", () => {
  it.each([
    ["http://localhost:3107/", "localhost:3107"],
    ["http://localhost:3000/docs/", "localhost:3000/docs"],
    ["https://example.com/", "https://example.com"],
    ["http://example.com/a", "example.com/a"],
  ])("%s reads %s", (url, label) => {
    expect(address_label(url)).toBe(label);
  });
});

describe("is_page_address", () => {
  it.each([
    ["http://127.0.0.1:25556/", true],
    ["http://localhost:25556/#t=x", true],
    ["http://[::1]:25556/", true],
    ["http://127.1.2.3:25556/", true],
    ["http://0.0.0.0:25556/", true],
    ["http://app.localhost:25556/", true],
    ["https://localhost:25556/", true],
    ["http://127.0.0.1:3000/", false],
    ["http://example.com:25556/", false],
  ])("%s is the page at 25556: %s", (url, own) => {
    expect(is_page_address(url, 25556)).toBe(own);
  });

  it("refuses the page's port however it is typed", () => {
    for (const text of ["25556", ":25556", "127.1:25556", "localhost:25556/x", "[::1]:25556"]) {
      const url = normalize_preview_address(text);
      expect(url && is_page_address(url, 25556), text).toBe(true);
    }
  });

  it("reads the page's port from its address", () => {
    expect(page_port_of({ port: "25556", protocol: "http:" })).toBe(25556);
    expect(page_port_of({ port: "", protocol: "http:" })).toBe(80);
    expect(page_port_of({ port: "", protocol: "file:" })).toBeNull();
    expect(
      is_page_address("http://localhost/", page_port_of({ port: "", protocol: "http:" })),
    ).toBe(true);
  });
});

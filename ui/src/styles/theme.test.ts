// Every colour and size variable a view uses is defined by the theme (or set by the page itself),
// and the theme's field class sits on the controls it draws, never on the boxes around them.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const src = join(import.meta.dirname, "..");
const theme = readFileSync(join(src, "styles/theme.css"), "utf8");

/** Every source of the page by its path under src: components, modules and style sheets. */
const sources: Record<string, string> = {};
for (const entry of readdirSync(src, { recursive: true, encoding: "utf8" })) {
  if (!/\.(svelte|ts|css)$/.test(entry) || entry.endsWith(".test.ts")) continue;
  if (entry.startsWith("generated")) continue;
  sources[relative(src, join(src, entry))] = readFileSync(join(src, entry), "utf8");
}

/** The custom properties the theme declares. */
function declared(css: string): Set<string> {
  return new Set([...css.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
}

/**
 * The custom properties the page sets on elements at run time (`style:--z`, a whole
 * `style="--cell:…"`, `setProperty`).
 */
function set_by_page(text: string): string[] {
  return [
    ...[...text.matchAll(/style:(--[\w-]+)/g)].map((m) => m[1]),
    ...[...text.matchAll(/\sstyle="([^"]*)"/g)].flatMap((m) =>
      [...m[1].matchAll(/(?:^|;)\s*(--[\w-]+)\s*:/g)].map((v) => v[1]),
    ),
    ...[...text.matchAll(/setProperty\(\s*"(--[\w-]+)"/g)].map((m) => m[1]),
  ];
}

describe("theme variables", () => {
  it("defines every variable a view reads", () => {
    // The sources were read: the views' styles use the theme's variables.
    expect(sources["views/TabsArea.svelte"]).toContain("var(--");
    const known = declared(theme);
    for (const text of Object.values(sources))
      for (const name of set_by_page(text)) known.add(name);
    const missing: string[] = [];
    for (const [file, text] of Object.entries(sources)) {
      for (const m of text.matchAll(/var\(\s*(--[\w-]+)/g)) {
        if (!known.has(m[1])) missing.push(`${file}: ${m[1]}`);
      }
    }
    expect(missing).toEqual([]);
  });
});

describe("theme classes", () => {
  it("puts the field class only on text fields and selects", () => {
    const wrong: string[] = [];
    for (const [file, text] of Object.entries(sources)) {
      if (!file.endsWith(".svelte")) continue;
      for (const m of text.matchAll(/<([a-zA-Z]+)\b[^>]*\bclass=(?:"([^"]*)"|\{([^}]*)\})/g)) {
        const classes = m[2] ?? m[3];
        if (
          /(^|[\s"'[])field($|[\s"',\]])/.test(classes) &&
          !/^(input|textarea|select)$/.test(m[1])
        )
          wrong.push(`${file}: <${m[1]} class=${classes}>`);
      }
    }
    expect(wrong).toEqual([]);
  });
});

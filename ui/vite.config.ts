// The page's build: Svelte, every file named by its content hash except index.html, the lanes
// board and the column editor as chunks of their own, nothing inline (the page runs under a
// content-security policy that allows only its own origin's scripts).
import { svelte } from "@sveltejs/vite-plugin-svelte";
import type { OutputBundle, OutputChunk } from "rolldown";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

/** A module's path with forward slashes, whatever the system's separator. */
const path_of = (id: string) => id.replace(/\\/g, "/");

// The modules of the first screen, in chunks of their own besides the entry, so that the web view
// parses and compiles them on several threads at once while they arrive. None of them is loaded
// on demand: a view that loads on demand stays out of these chunks.
const FIRST_SCREEN: { name: string; test: RegExp }[] = [
  { name: "svelte", test: /\/node_modules\/svelte\// },
  { name: "i18n.svelte", test: /\/src\/lib\/i18n/ },
  // The dialog frame goes with the shared module: one file (and one style sheet) fewer to fetch
  // before the first frame. The first screen's fonts and the theme go with it too: its style
  // sheet is the page's first, so the theme comes before the styles of every view, as the views
  // expect. The interface font's faces beyond Latin come after the first paint (lib/font_faces).
  {
    name: "tip",
    test: /\/src\/lib\/(tip|paths|tooltip|command_client|Modal\.svelte|bridge\/)|\/src\/styles\/|\/@fontsource-variable\/jetbrains-mono\//,
  },
  { name: "Sidebar", test: /\/src\/views\/(Sidebar|RenameField)\.svelte$/ },
  {
    name: "TitleBar",
    test: /\/src\/views\/(TitleBar|Welcome|StatusBar|TalkButton|ToastView|ConnectionBanner|UpdateBanner|BehindBox)\.svelte$/,
  },
  { name: "TabsArea", test: /\/src\/views\/(TabsArea|TaskPanel)\.svelte$/ },
  {
    name: "stores",
    test: /\/src\/lib\/(canvas\/(canvas|geometry|links|previews|pointer|preview_address|link_rules|stored)|notes|tabs|dictation|voice_recorder|update|base_tracking|changes|lanes|side_list|palette_entries|palette|records|board)(\.svelte)?\.ts$/,
  },
];
const FIRST_CHUNKS = new Set(["index", ...FIRST_SCREEN.map((group) => group.name)]);

// The views a page may open on besides the tabs, by the stored view mode that opens them.
const OPENING_VIEWS: Record<string, string> = {
  lanes: "/src/views/BoardView.svelte",
  canvas: "/src/views/canvas/canvas_parts.ts",
};

/**
 * The files a view loaded on demand needs that the first screen does not load already: its
 * chunk, the chunks it imports and their style sheets, as addresses from the origin's root.
 */
function files_of_view(bundle: OutputBundle, view: OutputChunk): string[] {
  const files = new Set<string>();
  const visit = (chunk: OutputChunk) => {
    if (FIRST_CHUNKS.has(chunk.name) || files.has(chunk.fileName)) return;
    files.add(chunk.fileName);
    const css = (chunk as { viteMetadata?: { importedCss: Set<string> } }).viteMetadata;
    for (const sheet of css?.importedCss ?? []) files.add(sheet);
    for (const name of chunk.imports) {
      const next = bundle[name];
      if (next?.type === "chunk") visit(next);
    }
  };
  visit(view);
  return [...files].map((file) => `/${file}`);
}

/**
 * Names, on the page's first script, the files of each view a page may open on, so that a page
 * opening on that view fetches them with its own scripts (public/first_ask.js) rather than once
 * its scripts have run.
 */
function opening_views(): Plugin {
  return {
    name: "kivo-opening-views",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, { bundle }) {
        if (!bundle) return html;
        const chunks = Object.values(bundle).filter((c): c is OutputChunk => c.type === "chunk");
        const names = Object.entries(OPENING_VIEWS).map(([mode, source]) => {
          const view = chunks.find((c) => path_of(c.facadeModuleId ?? "").endsWith(source));
          if (!view) throw new Error(`no chunk for the view ${source}`);
          return ` data-${mode}="${files_of_view(bundle, view).join(" ")}"`;
        });
        const tag = '<script src="/first_ask.js"></script>';
        if (!html.includes(tag)) throw new Error("index.html has no first_ask.js script");
        return html.replace(tag, `<script src="/first_ask.js"${names.join("")}></script>`);
      },
    },
  };
}

export default defineConfig({
  plugins: [svelte(), opening_views()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // No inline polyfill: both web views the page runs in know module preloads.
    modulePreload: { polyfill: false },
    // The only file small enough to inline is the smallest font subset, which the policy's
    // font-src allows as a data address.
    assetsInlineLimit: 4096,
    cssCodeSplit: true,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        // Nearly all of the first screen's code runs as the page starts: the comment asks the web
        // view to compile all of a chunk's functions while the file streams in, off the page's
        // thread, rather than each on it when first called. It goes in after minifying, which
        // would drop it.
        postBanner: (chunk) => (FIRST_CHUNKS.has(chunk.name) ? "//# allFunctionsCalledOnLoad" : ""),
        codeSplitting: {
          groups: FIRST_SCREEN.map(({ name, test }) => ({
            name,
            test: (id: string) => test.test(path_of(id)),
          })),
        },
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.ts"],
  },
  resolve: process.env.VITEST ? { conditions: ["browser"] } : undefined,
});

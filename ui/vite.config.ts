// The page's build: Svelte, every file named by its content hash except index.html, the lanes
// board and the column editor as chunks of their own, nothing inline (the page runs under a
// content-security policy that allows only its own origin's scripts).
import { svelte } from "@sveltejs/vite-plugin-svelte";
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
  // before the first frame. The fonts and the theme go with it too: its style sheet is the page's
  // first, so the theme comes before the styles of every view, as the views expect.
  {
    name: "tip",
    test: /\/src\/lib\/(tip|paths|tooltip|command_client|Modal\.svelte|bridge\/)|\/src\/styles\/|\/@fontsource-variable\//,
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

export default defineConfig({
  plugins: [svelte()],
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

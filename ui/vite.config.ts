// The page's build: Svelte, every file named by its content hash except index.html, the lanes
// board and the column editor as chunks of their own, nothing inline (the page runs under a
// content-security policy that allows only its own origin's scripts).
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { defineConfig } from "vitest/config";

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
        codeSplitting: {
          groups: [
            { name: "i18n.svelte", test: /src[\\/]lib[\\/]i18n/ },
            // The dialog frame goes with the shared module: one file (and one style sheet) fewer
            // to fetch before the first frame.
            {
              name: "tip",
              test: /src[\\/]lib[\\/](tip|paths|tooltip|command_client|Modal\.svelte|bridge[\\/])/,
            },
          ],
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

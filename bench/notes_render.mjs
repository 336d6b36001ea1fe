// The notes' Markdown reader in Chromium: render_markdown plus highlight_markdown of a note of
// 200,000 characters (the longest that is still coloured), beside escape_html of the same note
// (its floor), both measured in this run on the page's own functions. Run by `make bench`.
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { table_row } from "./bench_table.mjs";

const ui = resolve(fileURLToPath(import.meta.url), "../../ui");
const { launch_browser, CHROMIUM } = await import(join(ui, "e2e/harness.mjs"));
const { default: ts } = await import(
  join(ui, "node_modules/typescript/lib/typescript.js")
);

const RUNS = 15;
const LENGTH = 200_000;

/** The reader's module as a script that leaves its functions on `window.markdown`. */
function reader_script() {
  const source = readFileSync(join(ui, "src/lib/markdown.ts"), "utf8");
  const js = ts.transpileModule(source, {
    compilerOptions: {
      target: ts.ScriptTarget.ES2022,
      module: ts.ModuleKind.ES2022,
    },
  }).outputText;
  return `${js.replace(/^export /gm, "")}
window.markdown = { escape_html, render_markdown, highlight_markdown };`;
}

/** A note of coding-task lines: headings, task lists, emphasis, code, links and a code block. */
function long_note() {
  const lines = [
    "## Step {n}",
    "- [ ] make the **checkout** call `pix_code(total)` and check https://example.com/pix/{n}.",
    "- [x] read [the docs](https://example.com/docs/{n}) and _note_ what ~~fails~~ works",
    "  - a nested point with 2*3*4 and snake_case_name",
    "> the agent writes here <b>not html</b> & keeps going",
    "```ts",
    "const total = items.reduce((a, b) => a + b.price, 0); // {n}",
    "```",
    "Plain words of a paragraph, then a line break.",
    "",
  ];
  let note = "";
  for (let n = 0; note.length < LENGTH; n++) {
    note += `${lines.map((l) => l.replaceAll("{n}", String(n))).join("\n")}\n`;
  }
  return note.slice(0, LENGTH);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const browser = await launch_browser().catch((error) => {
  console.error(`no browser at ${CHROMIUM}: ${error.message}`);
  process.exit(1);
});
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.setContent("<!doctype html><title>notes</title>");
  await page.addScriptTag({ content: reader_script() });
  const { ours, floor } = await page.evaluate(
    ({ note, runs }) => {
      const { escape_html, render_markdown, highlight_markdown } =
        window.markdown;
      const ours = [];
      const floor = [];
      let keep = 0;
      for (let i = 0; i < runs + 1; i++) {
        // A new string each run, so that no result of an earlier run is reused.
        const text = `${i}${note.slice(String(i).length)}`;
        let t0 = performance.now();
        keep += render_markdown(text).length + highlight_markdown(text).length;
        const a = performance.now() - t0;
        const again = `${i}${note.slice(String(i).length)}`;
        t0 = performance.now();
        keep += escape_html(again).length;
        const b = performance.now() - t0;
        if (i > 0) {
          ours.push(a);
          floor.push(b);
        }
      }
      if (keep === 0) throw new Error("nothing rendered");
      return { ours, floor };
    },
    { note: long_note(), runs: RUNS },
  );
  const o = median(ours);
  const f = median(floor);
  console.log(
    `render_markdown + highlight_markdown of ${LENGTH} characters, median of ${RUNS}: ${o.toFixed(2)} ms`,
  );
  console.log(
    `escape_html of the same note (floor): ${f.toFixed(2)} ms; ratio ${(o / f).toFixed(1)}`,
  );
  table_row(
    `note preview + colouring, ${LENGTH} characters`,
    o,
    f,
    "ms",
    "floor: escape_html of the same note",
  );
  await context.close();
} finally {
  await browser.close();
}

import { describe, expect, it } from "vitest";
import {
  escape_html,
  highlight_markdown,
  render_inline,
  render_markdown,
  toggle_task_line,
} from "./markdown";

describe("render_inline", () => {
  it.each([
    ["a < b & c", "a &lt; b &amp; c"],
    ["<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"],
    ["`a**b**`", "<code>a**b**</code>"],
    ["**`x`**", "<strong><code>x</code></strong>"],
    ["`<i>`", "<code>&lt;i&gt;</code>"],
    ["2*3*4", "2*3*4"],
    ["snake_case_name", "snake_case_name"],
    ["a__b__c", "a<strong>b</strong>c"],
    ["*word* and _word_", "<em>word</em> and <em>word</em>"],
    ["**bold** and __bold__", "<strong>bold</strong> and <strong>bold</strong>"],
    ["~~gone~~", "<del>gone</del>"],
    ["* not em*", "* not em*"],
    [
      "[site](https://a.example/x?q=1&r=2)",
      '<a href="https://a.example/x?q=1&amp;r=2" data-url="https://a.example/x?q=1&amp;r=2">site</a>',
    ],
    [
      "[`code` here](http://x.io)",
      '<a href="http://x.io" data-url="http://x.io"><code>code</code> here</a>',
    ],
    ["[bad](javascript:alert(1))", "[bad](javascript:alert(1))"],
    ["[bad](ftp://x.io)", "[bad](ftp://x.io)"],
    [
      "see https://x.io/a.",
      'see <a href="https://x.io/a" data-url="https://x.io/a">https://x.io/a</a>.',
    ],
    ["(http://x.io)", '(<a href="http://x.io" data-url="http://x.io">http://x.io</a>)'],
    ["xhttp://x.io", "xhttp://x.io"],
    ["http://a", "http://a"],
    ['"http://x.io"', "&quot;http://x.io&quot;"],
    ["a\0b", "ab"],
  ])("%j", (line, html) => {
    expect(render_inline(line)).toBe(html);
  });

  it("never lets a placeholder of a link back inside the href of an address", () => {
    const html = render_inline("http://[a](http://x/onmouseover=y)");
    const box = document.createElement("div");
    box.innerHTML = html;
    for (const a of box.querySelectorAll("a")) {
      expect([...a.attributes].map((x) => x.name).sort()).toEqual(["data-url", "href"]);
      expect(a.getAttribute("href")).toMatch(/^http:\/\/x\/onmouseover=y$/);
    }
  });
});

describe("render_markdown", () => {
  it.each([
    ["a < b & c", "<p>a &lt; b &amp; c</p>"],
    ["one\ntwo\n\nthree", "<p>one<br>two</p><p>three</p>"],
    ["one\r\ntwo\rthree", "<p>one<br>two<br>three</p>"],
    ["- a\n  - b\n- c", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>"],
    ["1. a\n- b", "<ol><li>a</li></ol><ul><li>b</li></ul>"],
    ["3) a\n7) b", "<ol><li>a</li><li>b</li></ol>"],
    ["- a\n\n- b", "<ul><li>a</li><li>b</li></ul>"],
    ["- a\n\nafter", "<ul><li>a</li></ul><p>after</p>"],
    ["- a\n  more", "<ul><li>a more</li></ul>"],
    ["- a\n\tnested tab\n", "<ul><li>a nested tab</li></ul>"],
    ["- - -", "<hr>"],
    ["***", "<hr>"],
    ["   _ _ _  ", "<hr>"],
    ["## Title ##", "<h2>Title</h2>"],
    ["# C#", "<h1>C#</h1>"],
    ["####### seven", "<p>####### seven</p>"],
    ["#tag", "<p>#tag</p>"],
    ["> a\n> b\nc", "<blockquote>a<br>b</blockquote><p>c</p>"],
    ["```js\n<b>\n**x**\n```\nafter", "<pre><code>&lt;b&gt;\n**x**</code></pre><p>after</p>"],
    ["~~~\na\n```\nb", "<pre><code>a\n```\nb</code></pre>"],
    ["text\n```\nrest\nof note", "<p>text</p><pre><code>rest\nof note</code></pre>"],
  ])("%j", (note, html) => {
    expect(render_markdown(note)).toBe(html);
  });

  it("renders task boxes with the index of their line", () => {
    expect(render_markdown("# T\n\n- [x] done\n- [ ] todo")).toBe(
      '<h1>T</h1><ul><li class="task"><input type="checkbox" data-line="2" checked><span>done</span></li>' +
        '<li class="task"><input type="checkbox" data-line="3"><span>todo</span></li></ul>',
    );
  });
});

describe("toggle_task_line", () => {
  it("switches the box of the line and nothing else", () => {
    const note = "# T\n\n- [x] done\n  * [ ] sub\n1. [X] n\n[ ] not an item";
    expect(toggle_task_line(note, 2)).toBe(
      "# T\n\n- [ ] done\n  * [ ] sub\n1. [X] n\n[ ] not an item",
    );
    expect(toggle_task_line(note, 3)).toBe(
      "# T\n\n- [x] done\n  * [x] sub\n1. [X] n\n[ ] not an item",
    );
    expect(toggle_task_line(note, 4)).toBe(
      "# T\n\n- [x] done\n  * [ ] sub\n1. [ ] n\n[ ] not an item",
    );
    for (const index of [0, 1, 5, 99]) expect(toggle_task_line(note, index)).toBe(note);
  });

  it("matches the boxes the preview draws", () => {
    const note = "- [ ] a\n\n> q\n- [x] b";
    const box = document.createElement("div");
    box.innerHTML = render_markdown(note);
    const lines = [...box.querySelectorAll("input")].map((i) => Number(i.dataset.line));
    let toggled = note;
    for (const line of lines) toggled = toggle_task_line(toggled, line);
    expect(toggled).toBe("- [x] a\n\n> q\n- [ ] b");
  });
});

describe("highlight_markdown", () => {
  it("wraps without changing a character", () => {
    const note = "# Head\n- [x] **b** `c`\n> q\n```\n# in code\n```\n12. n & <x>";
    const html = highlight_markdown(note);
    expect(html).toBe(
      '<span class="h"># Head</span>\n' +
        '<span class="m">-</span> <span class="k">[x]</span> <span class="b">**b**</span> <span class="c">`c`</span>\n' +
        '<span class="q">&gt; q</span>\n' +
        '<span class="m">```</span>\n<span class="c"># in code</span>\n<span class="m">```</span>\n' +
        '<span class="m">12.</span> n &amp; &lt;x&gt;\n',
    );
    expect(text_of(html)).toBe(`${note}\n`);
  });

  it("only escapes a note longer than 200,000 characters", () => {
    const long = `# h\n${"x".repeat(200_001)}`;
    expect(highlight_markdown(long)).toBe(`# h\n${"x".repeat(200_001)}\n`);
    expect(highlight_markdown("# h")).toContain('class="h"');
  });

  it("ends with one more line end after an empty last line", () => {
    expect(highlight_markdown("a\n")).toBe("a\n\n");
    expect(highlight_markdown("")).toBe("\n");
  });
});

describe("escape_html", () => {
  it("escapes the five characters", () => {
    expect(escape_html(`&<>"'`)).toBe("&amp;&lt;&gt;&quot;&#39;");
  });
});

// A small seeded generator, so that a failing input can be found again.
function random_from(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PIECES = [
  "[",
  "]",
  "(",
  ")",
  "](",
  "http://",
  "https://",
  "javascript:",
  "x",
  "a.b",
  " ",
  "\t",
  "`",
  "``",
  "*",
  "**",
  "_",
  "__",
  "~~",
  '"',
  "'",
  "<",
  ">",
  "&",
  "\0",
  "\0" + "0" + "\0",
  "#",
  "- ",
  "1. ",
  "> ",
  "[ ] ",
  "[x] ",
  "```",
  "\n",
  "=",
  "onmouseover=",
  "/",
  "<script>",
  "&#39;",
  "0",
  "](http://x.io/",
  "[a](https://y.io/z)",
  "http://q.io/",
];

const ALLOWED: Record<string, string[]> = {
  P: [],
  BR: [],
  H1: [],
  H2: [],
  H3: [],
  H4: [],
  H5: [],
  H6: [],
  HR: [],
  BLOCKQUOTE: [],
  UL: [],
  OL: [],
  LI: ["class"],
  INPUT: ["type", "data-line", "checked"],
  SPAN: ["class"],
  PRE: [],
  CODE: [],
  A: ["href", "data-url"],
  STRONG: [],
  EM: [],
  DEL: [],
};

function check_fragment(html: string, spans_only = false): void {
  const box = document.createElement("div");
  box.innerHTML = html;
  for (const el of box.querySelectorAll("*")) {
    const allowed = spans_only
      ? el.tagName === "SPAN"
        ? ["class"]
        : undefined
      : ALLOWED[el.tagName];
    expect(allowed, `${el.tagName} in ${JSON.stringify(html)}`).toBeDefined();
    for (const attr of el.attributes) {
      expect(allowed, `${attr.name} on ${el.tagName} in ${JSON.stringify(html)}`).toContain(
        attr.name,
      );
    }
    if (el.tagName === "A") {
      expect(el.getAttribute("href")).toMatch(/^https?:\/\//);
      expect(el.getAttribute("data-url")).toBe(el.getAttribute("href"));
    }
    if (el.tagName === "LI" && el.hasAttribute("class"))
      expect(el.getAttribute("class")).toBe("task");
    if (el.tagName === "INPUT") expect(el.getAttribute("type")).toBe("checkbox");
  }
}

/** The characters of HTML without its tags, the five escapes read back. */
function text_of(html: string): string {
  const entities: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', "#39": "'" };
  return html
    .replace(/<[^>]*>/g, "")
    .replace(/&(amp|lt|gt|quot|#39);/g, (_, e: string) => entities[e]);
}

describe("random notes", () => {
  it("give only the reader's own elements and attributes, every link http or https", () => {
    const next = random_from(20260101);
    for (let round = 0; round < 1500; round++) {
      let note = "";
      const length = 1 + Math.floor(next() * 40);
      for (let i = 0; i < length; i++) note += PIECES[Math.floor(next() * PIECES.length)];
      check_fragment(render_markdown(note));
      check_fragment(render_inline(note.replace(/\n/g, " ")));
      const coloured = highlight_markdown(note);
      check_fragment(coloured, true);
      expect(text_of(coloured)).toBe(`${note}\n`);
    }
  });
});

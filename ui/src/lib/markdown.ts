// The page's own small Markdown reader, as pure functions from text to HTML: the preview of a
// note (blocks and inline rules), the colouring under the editor's text area, and the switch of
// a task box. Every character of the note reaches the HTML escaped; the only tags written are
// the ones below, and a link can only point to an address that begins with http:// or https://.

/** Notes longer than this (UTF-16 units) are shown under the text area without colours. */
export const HIGHLIGHT_LIMIT = 200_000;

export function escape_html(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

// NUL marks the pieces set aside while a line is rendered, so no address may hold one: a
// placeholder inside an address would be put back inside its href attribute.
const CODE_SPAN = /`([^`]+)`/g;
const LINK = /\[([^\]]+)\]\((https?:\/\/[^\s()\0]+)\)/g;
const BARE_ADDRESS = /(^|[\s(])(https?:\/\/[^\s<>()"'\0]+[^\s<>()"'\0.,;:!?])/g;
const PLACEHOLDER = /\0(\d+)\0/g;

function link_html(address: string, text: string): string {
  const url = escape_html(address);
  return `<a href="${url}" data-url="${url}">${escape_html(text)}</a>`;
}

/** One line to HTML: code spans, links and bare addresses, then emphasis on the escaped rest. */
export function render_inline(line: string): string {
  const pieces: string[] = [];
  const aside = (html: string) => `\0${pieces.push(html) - 1}\0`;
  let text = line.replace(/\0/g, "");
  text = text.replace(CODE_SPAN, (_, inner: string) => aside(`<code>${escape_html(inner)}</code>`));
  text = text.replace(LINK, (_, label: string, address: string) =>
    aside(link_html(address, label)),
  );
  text = text.replace(
    BARE_ADDRESS,
    (_, before: string, address: string) => before + aside(link_html(address, address)),
  );
  let html = escape_html(text)
    .replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>")
    .replace(/__([^_]+)__/g, "<strong>$1</strong>")
    .replace(/(^|[^*\w])\*([^*\s][^*]*?)\*(?!\w)/g, "$1<em>$2</em>")
    .replace(/(^|[^_\w])_([^_\s][^_]*?)_(?!\w)/g, "$1<em>$2</em>")
    .replace(/~~([^~]+)~~/g, "<del>$1</del>");
  // Twice, so that a piece inside a piece (a code span in a link's text) is put back too.
  for (let round = 0; round < 2; round++) {
    html = html.replace(PLACEHOLDER, (_, n: string) => pieces[Number(n)] ?? "");
  }
  return html;
}

const FENCE = /^\s*(```|~~~)/;
const LIST_START = /^\s*([-*+]|\d+[.)])\s/;
const LIST_ITEM = /^(\s*)([-*+]|\d+[.)])\s+(.*)$/;
const TASK_BOX = /^\[([ xX])\]\s*(.*)$/;
const HEADING = /^(#{1,6})\s+(.*)$/;
const RULE = /^\s{0,3}([-*_])(\s*\1){2,}\s*$/;
const QUOTE = /^\s*>\s?(.*)$/;

interface OpenList {
  kind: "ul" | "ol";
  indent: number;
}

function indent_of(space: string): number {
  let n = 0;
  for (const c of space) n += c === "\t" ? 2 : 1;
  return n;
}

function heading_text(text: string): string {
  return text
    .replace(/\s+$/, "")
    .replace(/(^|\s)#+$/, "")
    .replace(/\s+$/, "");
}

/** The note to HTML: paragraphs, headings, rules, quotes, nested lists with task boxes, code. */
export function render_markdown(note: string): string {
  const lines = note.replace(/\r\n?/g, "\n").split("\n");
  const out: string[] = [];
  let paragraph: string[] = [];
  const lists: OpenList[] = [];

  const flush = () => {
    if (paragraph.length === 0) return;
    out.push(`<p>${paragraph.map(render_inline).join("<br>")}</p>`);
    paragraph = [];
  };
  const close_lists = (depth = 0) => {
    while (lists.length > depth) out.push(`</li></${lists.pop()?.kind}>`);
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const fence = FENCE.exec(line);
    if (fence) {
      flush();
      close_lists();
      const mark = fence[1];
      const code: string[] = [];
      while (++i < lines.length && !lines[i].trimStart().startsWith(mark)) code.push(lines[i]);
      out.push(`<pre><code>${escape_html(code.join("\n"))}</code></pre>`);
      continue;
    }
    if (line.trim() === "") {
      flush();
      if (lists.length > 0 && !LIST_START.test(lines[i + 1] ?? "")) close_lists();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      flush();
      close_lists();
      const level = heading[1].length;
      out.push(`<h${level}>${render_inline(heading_text(heading[2]))}</h${level}>`);
      continue;
    }
    if (RULE.test(line)) {
      flush();
      close_lists();
      out.push("<hr>");
      continue;
    }
    const quote = QUOTE.exec(line);
    if (quote) {
      flush();
      close_lists();
      const quoted = [quote[1]];
      while (i + 1 < lines.length && lines[i + 1].trimStart().startsWith(">")) {
        quoted.push(QUOTE.exec(lines[++i])?.[1] ?? "");
      }
      out.push(`<blockquote>${quoted.map(render_inline).join("<br>")}</blockquote>`);
      continue;
    }
    const item = LIST_ITEM.exec(line);
    if (item) {
      flush();
      const indent = indent_of(item[1]);
      const kind = /\d/.test(item[2]) ? "ol" : "ul";
      while (lists.length > 0 && lists[lists.length - 1].indent > indent)
        close_lists(lists.length - 1);
      const top = lists[lists.length - 1];
      if (!top || indent > top.indent) {
        lists.push({ kind, indent });
        out.push(`<${kind}>`);
      } else if (top.kind !== kind) {
        close_lists(lists.length - 1);
        lists.push({ kind, indent });
        out.push(`<${kind}>`);
      } else {
        out.push("</li>");
      }
      const task = TASK_BOX.exec(item[3]);
      if (task) {
        const checked = task[1] !== " " ? " checked" : "";
        out.push(
          `<li class="task"><input type="checkbox" data-line="${i}"${checked}><span>${render_inline(task[2])}</span>`,
        );
      } else {
        out.push(`<li>${render_inline(item[3])}`);
      }
      continue;
    }
    if (lists.length > 0 && /^\s+\S/.test(line)) {
      out.push(` ${render_inline(line.trim())}`);
      continue;
    }
    close_lists();
    paragraph.push(line.trim());
  }
  flush();
  close_lists();
  return out.join("");
}

const TOGGLE_BOX = /^(\s*(?:[-*+]|\d+[.)])\s+)\[([ xX])\]/;

/** The note with the task box of line `index` (split on LF) switched; anything else unchanged. */
export function toggle_task_line(note: string, index: number): string {
  const lines = note.split("\n");
  const line = lines[index];
  if (line === undefined) return note;
  const box = TOGGLE_BOX.exec(line);
  if (!box) return note;
  lines[index] = box[1] + (box[2] === " " ? "[x]" : "[ ]") + line.slice(box[0].length);
  return lines.join("\n");
}

const MARKER = /^(\s*)([-*+]|\d+[.)])(\s+)(\[[ xX]\])?/;

/** Code spans in amber, bold runs in the main colour, on an already escaped piece of a line. */
function colour_spans(escaped: string): string {
  return escaped
    .split(/(`[^`]+`)/)
    .map((part, i) =>
      i % 2 === 1
        ? `<span class="c">${part}</span>`
        : part.replace(/\*\*[^*]+\*\*/g, (run) => `<span class="b">${run}</span>`),
    )
    .join("");
}

function colour_line(line: string): string {
  if (/^#{1,6}\s/.test(line)) return `<span class="h">${escape_html(line)}</span>`;
  if (/^\s*>/.test(line)) return `<span class="q">${escape_html(line)}</span>`;
  const marker = MARKER.exec(line);
  if (!marker) return colour_spans(escape_html(line));
  const [whole, space, bullet, gap, box] = marker;
  return (
    escape_html(space) +
    `<span class="m">${escape_html(bullet)}</span>` +
    escape_html(gap) +
    (box ? `<span class="k">${box}</span>` : "") +
    colour_spans(escape_html(line.slice(whole.length)))
  );
}

/**
 * The colouring under the text area: the same characters, escaped and wrapped in spans, then
 * one more LF so that the layer is as tall as the text area's content.
 */
export function highlight_markdown(note: string): string {
  if (note.length > HIGHLIGHT_LIMIT) return `${escape_html(note)}\n`;
  let in_code = false;
  const lines = note.split("\n").map((line) => {
    if (FENCE.test(line)) {
      in_code = !in_code;
      return `<span class="m">${escape_html(line)}</span>`;
    }
    if (in_code) return `<span class="c">${escape_html(line)}</span>`;
    return colour_line(line);
  });
  return `${lines.join("\n")}\n`;
}

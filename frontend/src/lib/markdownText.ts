// An outside text (a tool's name) inside one of the program's own chat notices, which are drawn
// as Markdown: shown as written, never read as a link, an image, HTML, emphasis or maths.
// Letters, digits, blanks and the few marks that mean nothing inside a sentence stay as they
// are; any other text becomes a code span, which Markdown shows literally (its fence longer than
// any run of backticks inside, and one blank inside each end, which Markdown takes off again).
// Not backslash escapes: the chat shows a notice as written until it is drawn, and would show
// those. Line breaks become blanks: they would end the sentence around the text.
export function asMarkdownText(text: string): string {
  const line = text.replace(/\s+/g, " ");
  if (line.trim() === "" || /^[\p{L}\p{M}\p{N} ,'()-]*$/u.test(line)) return line;
  const longest = Math.max(0, ...(line.match(/`+/g) ?? []).map((run) => run.length));
  const fence = "`".repeat(longest + 1);
  return `${fence} ${line} ${fence}`;
}

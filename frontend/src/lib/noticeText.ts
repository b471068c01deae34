// A name (a tool's, written by Claude Code or the user) inside a sentence of one of the
// program's own chat notices. Notices are drawn as text, so the name shows as written; only a
// line break, with the blanks around it, becomes one blank: it would split the sentence.
export function nameInNotice(name: string): string {
  return name.replace(/[^\S\r\n\u2028\u2029]*[\r\n\u2028\u2029]\s*/g, " ");
}

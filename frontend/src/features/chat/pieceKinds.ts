// The kinds of an entry's work, as its time is kept: a kind that ran past its time once in an
// entry is left plain throughout that entry (its 40 formulas cost one time limit, not 40).
import type { Piece, Work } from "./renderedTree";

export type Kind = "parse" | "math" | "code";
// The kinds left plain when an entry's own time is spent: all but the parse, so the entry is
// still drawn as Markdown.
export const OPTIONAL_KINDS: readonly Kind[] = ["math", "code"];

export const kindOf = (piece: Piece): Kind => piece.replace(/^load:/, "").split(":")[0] as Kind;

// The pieces the pipeline leaves plain: every piece of the kinds given.
export class SkippedKinds extends Set<Work> {
  private readonly kinds: ReadonlySet<Kind>;
  constructor(kinds: Iterable<Kind>) {
    super();
    this.kinds = new Set(kinds);
  }
  override has(work: Work): boolean {
    return this.kinds.has(kindOf(work));
  }
}

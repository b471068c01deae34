// A drawn entry's texts bounded for layout, and what the entry costs the window weighed by
// kind: its nodes and their depth, its prose text (a typeset formula's text among it) and its
// code text. Each kind has its own bound in
// renderBudget.ts: a line of prose is broken into lines and laid out again with the width of
// the chat, a code body keeps its lines and scrolls in its own box.
import type { Element, ElementContent, Root, RootContent, Text } from "hast";
import { visitParents } from "unist-util-visit-parents";
import { boundText, directionBound, needsBounding } from "./textBounds";

export interface Weight {
  nodes: number;
  depth: number;
  prose: number;
  code: number;
  // Changes of writing direction in all of its text.
  turns: number;
}

const isCodeBody = (node: RootContent | ElementContent) => node.type === "element" && node.tagName === "pre";

// Nodes, depth and texts of a tree. `extraProse` are texts drawn without nodes of the tree (a
// typeset formula's).
export function weigh(tree: Root, extraProse: readonly string[] = []): Weight {
  let nodes = 0;
  let depth = 0;
  const prose: string[] = [...extraProse];
  const code: string[] = [];
  const stack: [RootContent | ElementContent, number, boolean][] = tree.children.map((node) => [node, 1, false]);
  while (stack.length) {
    const [node, level, inCode] = stack.pop()!;
    nodes++;
    depth = Math.max(depth, level);
    if (node.type === "text") (inCode ? code : prose).push(node.value);
    else if ("children" in node) {
      const code = inCode || isCodeBody(node);
      // In reverse, so that texts come out in document order.
      for (let i = node.children.length - 1; i >= 0; i--) stack.push([node.children[i], level + 1, code]);
    }
  }
  // Joined: a change between two texts (a word in bold) is a change too.
  const proseText = prose.join("");
  const codeText = code.join("");
  return {
    nodes,
    depth,
    prose: proseText.length,
    code: codeText.length,
    turns: directionBound(proseText).changes + directionBound(codeText).changes,
  };
}

// Overlong runs of combining marks: in a code block the note is part of the code's text (a
// code block is one text); elsewhere it is an element that keeps what was left out, for
// copying. Long words get their places to break, outside code blocks.
export function boundTexts(tree: Root) {
  visitParents(tree, "text", (text: Text, parents) => {
    if (!needsBounding(text.value)) return;
    const parent = parents.at(-1) as Element | Root;
    const inCode = parents.some((p) => p.type === "element" && p.tagName === "pre");
    const pieces = boundText(text.value);
    const index = parent.children.indexOf(text);
    if (inCode) {
      // A code block keeps its lines whole (they scroll, not wrap).
      text.value = pieces.map((p) => (typeof p === "string" ? p : "note" in p ? p.note : "")).join("");
      return;
    }
    const replacement: ElementContent[] = pieces.map((p) =>
      typeof p === "string"
        ? { type: "text", value: p }
        : "note" in p
          ? {
              type: "element",
              tagName: "span",
              properties: { dataElided: p.elided, className: ["elided-marks"] },
              children: [{ type: "text", value: p.note }],
            }
          : { type: "element", tagName: "wbr", properties: {}, children: [] },
    );
    parent.children.splice(index, 1, ...(replacement as RootContent[] & ElementContent[]));
    return index + replacement.length;
  });
}

// Tags in a chat entry are text as written, but for a few inline elements a message may use.
// The sanitiser lets those same elements through: an element drawn here and dropped there
// would lose its look and keep only its text.
import type { Nodes as MdNodes, Parent as MdParent, PhrasingContent, Root as MdRoot } from "mdast";
import { defaultRehypePlugins } from "streamdown";
import type { Pluggable, Plugin } from "unified";

// Inline HTML a message may use, drawn as the element when it is closed in the same paragraph
// and carries no attributes. Any other tag is text, as written: the sanitiser would drop an
// unknown one with what it held ("<path>" in a command), and an open one would change the
// look of everything after it.
export const INLINE_TAGS = new Set([
  "b",
  "i",
  "em",
  "strong",
  "kbd",
  "sub",
  "sup",
  "u",
  "s",
  "del",
  "ins",
  "mark",
  "small",
]);
const OPEN_TAG = /^<([a-z]+)>$/i;
const CLOSE_TAG = /^<\/([a-z]+)>$/i;
const BREAK_TAG = /^<br\s*\/?>$/i;

function tagsAsText(root: MdRoot) {
  const visit = (node: MdNodes, parent: MdParent | null) => {
    if (!("children" in node)) return;
    const children = node.children as MdNodes[];
    // Pair the inline tags of this parent: each closing one with the nearest opening one of its
    // name before it.
    const open: { name: string; index: number }[] = [];
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (child.type !== "html") continue;
      const opening = OPEN_TAG.exec(child.value);
      const closing = CLOSE_TAG.exec(child.value);
      if (opening && INLINE_TAGS.has(opening[1].toLowerCase())) open.push({ name: opening[1].toLowerCase(), index: i });
      else if (closing) {
        let at = open.length - 1;
        while (at >= 0 && open[at].name !== closing[1].toLowerCase()) at--;
        if (at < 0) continue;
        const { name, index } = open[at];
        open.length = at;
        const inner = children.slice(index + 1, i) as PhrasingContent[];
        const element = { type: "emphasis", data: { hName: name }, children: inner } as unknown as MdNodes;
        children.splice(index, i - index + 1, element);
        i = index;
      }
    }
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (child.type === "html") {
        if (BREAK_TAG.test(child.value) && parent !== null) children[i] = { type: "break" };
        else {
          const text: MdNodes = { type: "text", value: child.value };
          // HTML on its own at the top of the document is a paragraph of its text.
          children[i] = node.type === "root" ? { type: "paragraph", children: [text as PhrasingContent] } : text;
        }
      } else visit(child, node as MdParent);
    }
  };
  visit(root, null);
}

export function remarkTagsAsText() {
  return tagsAsText;
}

// The chat renderer's sanitiser, with the inline elements above among the elements it keeps.
type Schema = { tagNames?: string[] | null };
const [sanitizer, schema] = defaultRehypePlugins.sanitize as [Plugin<[Schema]>, Schema];
export const sanitize: Pluggable = [
  sanitizer,
  { ...schema, tagNames: [...new Set([...(schema.tagNames ?? []), ...INLINE_TAGS])] },
];

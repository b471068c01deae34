// The text of one of the program's notices in the chat, drawn as written (never read as
// Markdown), each outside value in it isolated from the sentence around it.
import { TextWithIsolates } from "../../components/Isolated";
import { isolatedText } from "../../lib/noticeText";
import type { TextSpan } from "../../lib/types";
import { Bounded } from "./Bounded";
import { isWindowed, PlainText } from "./PlainText";

// A notice that plain text draws whole is drawn in pieces, each outside value an element of
// its own; one drawn as a window over its lines (a flood of long error lines) has its values
// isolated in the text itself, as the window lays out each line alone.
export function NoticeText({ text, outside }: { text: string; outside?: readonly TextSpan[] }) {
  if (!outside?.length) return <PlainText text={text} />;
  if (isWindowed(text)) return <PlainText text={isolatedText(text, outside)} />;
  return (
    <div className="whitespace-pre-wrap break-words" data-testid="plain-text">
      <TextWithIsolates text={text} outside={outside} draw={(piece) => <Bounded text={piece} />} />
    </div>
  );
}

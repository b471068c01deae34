import { Fragment, type ReactNode } from "react";
import { noticePieces } from "../lib/noticeText";
import type { TextSpan } from "../lib/types";

// A line of an outside value inside one of the program's sentences, isolated: it takes its own
// writing direction from its first letter that has one (dir="auto", as a first strong isolate
// does) and nothing in it reaches the words after it. What it leaves open (an override, an
// embedding, an isolate) is closed by generated text, which is laid out with it but is never
// part of a copy: the selection copies the value as written.
function IsolatedLine({ close, children }: { close: string; children: ReactNode }) {
  return (
    <bdi
      dir="auto"
      data-outside=""
      data-close={close || undefined}
      className={close ? "after:content-[attr(data-close)]" : undefined}
    >
      {children}
    </bdi>
  );
}

// A text of the program's with its outside values isolated, line by line; `draw` draws the
// text of each piece (as it is, by default).
export function TextWithIsolates({
  text,
  outside,
  draw = (piece) => piece,
}: {
  text: string;
  outside?: readonly TextSpan[];
  draw?: (piece: string) => ReactNode;
}) {
  return (
    <>
      {noticePieces(text, outside).map((piece, i) =>
        piece.outside ? (
          <IsolatedLine key={i} close={piece.close}>
            {draw(piece.text)}
          </IsolatedLine>
        ) : (
          <Fragment key={i}>{draw(piece.text)}</Fragment>
        ),
      )}
    </>
  );
}

// One outside value in a sentence of the program's (a tool's name in a dialog).
export function Isolated({ value }: { value: string }) {
  return <TextWithIsolates text={value} outside={[[0, value.length]]} />;
}

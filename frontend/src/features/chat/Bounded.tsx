// A text as the window may lay it out (see textBounds.ts): overlong runs of combining marks cut,
// each with its note (copying gives the marks), and long words given places to break.
import { useLayoutEffect } from "react";
import { listenForCopies } from "./copying";
import { boundText } from "./textBounds";

export function Bounded({ text }: { text: string }) {
  const pieces = boundText(text);
  const cut = pieces.some((piece) => typeof piece === "object" && "elided" in piece);
  useLayoutEffect(() => {
    if (cut) listenForCopies();
  }, [cut]);
  if (pieces.length === 1) return <>{text}</>;
  return (
    <>
      {pieces.map((piece, i) =>
        typeof piece === "string" ? (
          piece
        ) : "elided" in piece ? (
          <span key={i} className="elided-marks" data-elided={piece.elided}>
            {piece.note}
          </span>
        ) : (
          <wbr key={i} />
        ),
      )}
    </>
  );
}

// A diagram, laid out by the program's diagram process and drawn here as an image: the window
// never runs the diagram's layout, and an image runs no script. Until the drawing comes the
// block says it is drawing; a diagram that could not be drawn is shown as its source.
import { useEffect, useState } from "react";
import { CodeBlockCopyButton } from "streamdown";
import type { DiagramDrawing } from "../../lib/commands";
import { Spinner } from "../../components/Spinner";
import { drawDiagram } from "./api";
import { PlainBlock } from "./CodeFrame";
import { trimCode } from "./renderedTree";
import { LruCache } from "./lruCache";

type Drawing = { url: string; width: number; height: number } | "source";

// Drawings by theme and source, so a row drawn again (scrolled back, a chat reopened) shows its
// diagram at once; weighed by their text.
const drawings = new LruCache<Drawing>(8_000_000, (key, d) => key.length + (d === "source" ? 0 : d.url.length));
const waiting = new Map<string, Promise<Drawing>>();

function keyOf(source: string, dark: boolean) {
  return `${dark ? "dark" : "light"}\n${source}`;
}

function adopt(answer: DiagramDrawing): Drawing {
  if ("refused" in answer) return "source";
  return {
    url: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(answer.svg)}`,
    width: answer.width,
    height: answer.height,
  };
}

function drawing(source: string, dark: boolean): Promise<Drawing> {
  const key = keyOf(source, dark);
  let promise = waiting.get(key);
  if (!promise) {
    promise = drawDiagram(source, dark)
      .then(adopt, () => "source" as const)
      .then((d) => {
        drawings.set(key, d);
        waiting.delete(key);
        return d;
      });
    waiting.set(key, promise);
  }
  return promise;
}

function useDrawing(source: string, dark: boolean): Drawing | undefined {
  const key = keyOf(source, dark);
  const [state, setState] = useState<{ key: string; drawing?: Drawing }>({ key });
  const known = drawings.get(key);
  useEffect(() => {
    if (drawings.get(key)) return;
    let live = true;
    void drawing(source, dark).then((d) => {
      if (live) setState({ key, drawing: d });
    });
    return () => {
      live = false;
    };
  }, [key, source, dark]);
  return known ?? (state.key === key ? state.drawing : undefined);
}

const BLOCK = "group relative my-4 flex w-full flex-col gap-2 rounded-xl border border-border bg-sidebar p-2";
const ACTIONS_OUTER = "pointer-events-none absolute end-2 top-2 z-10 flex items-center";
const ACTIONS =
  "pointer-events-auto flex shrink-0 items-center gap-2 rounded-md border border-sidebar bg-sidebar/80 px-1.5 py-1 supports-[backdrop-filter]:bg-sidebar/70 supports-[backdrop-filter]:backdrop-blur";

export function DiagramBlock({ code, dark }: { code: string; dark: boolean }) {
  const drawn = useDrawing(code, dark);
  if (drawn === "source") return <PlainBlock code={trimCode(code)} language="mermaid" diagram />;
  return (
    <div className={BLOCK} data-streamdown="mermaid-block">
      <div className="flex h-8 items-center text-muted-foreground text-xs">
        <span className="ms-1 font-mono lowercase">mermaid</span>
      </div>
      <div className={ACTIONS_OUTER}>
        <div className={ACTIONS} data-streamdown="mermaid-block-actions">
          <CodeBlockCopyButton code={code} />
        </div>
      </div>
      <div className="flex justify-center overflow-hidden rounded-md border border-border bg-background p-2">
        {drawn ? (
          <img
            src={drawn.url}
            width={drawn.width}
            height={drawn.height}
            alt="Diagram"
            data-diagram="drawn"
            className="h-auto max-h-[40rem] max-w-full object-contain"
            draggable={false}
          />
        ) : (
          <span className="flex items-center gap-2 py-4 text-muted-foreground text-xs" data-diagram="drawing">
            <Spinner size="xs" /> Drawing the diagram…
          </span>
        )}
      </div>
    </div>
  );
}

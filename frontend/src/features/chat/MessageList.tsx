import { useVirtualizer } from "@tanstack/react-virtual";
import { Bot } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useStore } from "../../lib/store";
import type { ChatMessage, ClaudeStreamMessage } from "../../lib/types";
import { MessageBubble } from "./MessageBubble";
import { estimateRowHeight } from "./messageText";
import { PlanCard } from "./PlanCard";
import { ProgressBubble } from "./ProgressBubble";
import { ProgressTracker } from "./progress";
import { RenderPacer, RenderPacerContext } from "./renderPacer";

export interface MessageListProps {
  messages: ChatMessage[];
  streamMessages?: ClaudeStreamMessage[];
  onGenerateFromPlan: () => void;
  isGenerating: boolean;
}

const NO_STREAM: ClaudeStreamMessage[] = [];

interface Row {
  key: string;
  node: ReactNode;
  estimate?: number;
}

// The chat column. Long sessions hold thousands of entries, so only the rows in view (and a
// few around them) are in the document.
export function MessageList({
  messages,
  streamMessages = NO_STREAM,
  onGenerateFromPlan,
  isGenerating,
}: MessageListProps) {
  const isEditingTool = useStore((s) => s.isEditingTool);
  const currentTool = useStore((s) => s.currentTool);
  const isPlanMode = useStore((s) => s.isPlanMode);
  const planComplete = useStore((s) => s.planComplete);
  const lastPlan = useStore((s) => s.lastPlan);

  const [tracker] = useState(() => new ProgressTracker());
  const progress = useMemo(
    () => tracker.update(streamMessages, isPlanMode && planComplete),
    [tracker, streamMessages, isPlanMode, planComplete],
  );
  const showProgress = Boolean(progress) || isGenerating;

  const [pacer] = useState(() => new RenderPacer());
  // The rows are built when the chat changes, not on every scroll frame: the list lays all
  // of them out again whenever their keys change.
  const bubbles = useMemo(
    () =>
      messages.map((m, i): Row => ({
        key: m.id,
        node: <MessageBubble message={m} paced={i < messages.length - 1} />,
        estimate: estimateRowHeight(m),
      })),
    [messages],
  );
  const rows = useMemo(() => {
    const progressRow: Row = {
      key: "progress",
      node: (
        <ProgressBubble
          thinking={progress?.thinking}
          todos={progress?.todos}
          isInitializing={isGenerating && !progress}
        />
      ),
    };
    const out: Row[] = [...bubbles];
    if (bubbles.length > 0 && showProgress) out.push(progressRow);
    if (planComplete && lastPlan) {
      out.push({
        key: "plan",
        node: <PlanCard planContent={lastPlan} onGenerate={onGenerateFromPlan} isGenerating={isGenerating} />,
      });
    }
    if (bubbles.length === 0 && !planComplete && showProgress) out.push(progressRow);
    return out;
  }, [bubbles, progress, isGenerating, showProgress, planComplete, lastPlan, onGenerateFromPlan]);
  const getItemKey = useCallback((i: number) => rows[i]?.key ?? i, [rows]);
  const estimateSize = useCallback((i: number) => rows[i]?.estimate ?? 96, [rows]);

  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize,
    overscan: 2,
    // Before the list is measured (its first paint), assume a window's worth of rows.
    initialRect: { width: 800, height: 600 },
    getItemKey,
  });

  // Follow the conversation: a new entry scrolls the chat to its end, smoothly; the first
  // fill of the list (a chat opened with its history) jumps there at once.
  const seenCount = useRef(0);
  useEffect(() => {
    if (rows.length === 0) {
      seenCount.current = 0;
      return;
    }
    if (rows.length === seenCount.current) return;
    const first = seenCount.current === 0;
    seenCount.current = rows.length;
    virtualizer.scrollToIndex(rows.length - 1, { align: "end", behavior: first ? "auto" : "smooth" });
  }, [rows.length, messages, virtualizer]);

  if (rows.length === 0) {
    const name = currentTool?.name || "this tool";
    return (
      <div className="flex-1 flex flex-col items-center justify-center gap-3 p-8 text-center" data-testid="chat-empty">
        <Bot className="w-16 h-16 text-base-content/30" />
        <h3 className="text-lg font-semibold">Start a conversation</h3>
        <p className="text-base-content/60">
          {isEditingTool
            ? `What would you like to change or add to ${name}?`
            : "Describe the tool you want to create for your software"}
        </p>
      </div>
    );
  }

  return (
    <div
      ref={scrollRef}
      className="flex-1 min-h-0 overflow-y-auto"
      data-testid="message-list"
      onScroll={() => pacer.noteScroll()}
    >
      <RenderPacerContext.Provider value={pacer}>
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => (
            <div
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className="absolute left-0 top-0 w-full px-4 py-2"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              {rows[item.index].node}
            </div>
          ))}
        </div>
      </RenderPacerContext.Provider>
    </div>
  );
}

import { useVirtualizer } from "@tanstack/react-virtual";
import { Bot } from "lucide-react";
import { Isolated } from "../../components/Isolated";
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type FocusEvent,
  type ReactNode,
} from "react";
import { useStore } from "../../lib/store";
import { useDiagramsReadyForRun } from "./diagramDrawings";
import type { ChatMessage } from "../../lib/types";
import { MessageBubble } from "./MessageBubble";
import { estimatePlanHeight, estimateRowHeight, rowTextWidth } from "./messageText";
import { PlanCard } from "./PlanCard";
import { ProgressBubble } from "./ProgressBubble";
import { ProgressTracker, type StreamView } from "./progress";
import { renderClient } from "./renderClient";

// The current run's stream as the chat reads it: an external store whose snapshot changes
// at most once per frame. Only the chat subscribes, so a stream message re-renders the chat
// and nothing above it.
export interface ChatStreamSource {
  subscribe(listener: () => void): () => void;
  getSnapshot(): StreamView;
}

export interface MessageListProps {
  messages: ChatMessage[];
  stream?: ChatStreamSource;
  onGenerateFromPlan: () => void;
  isGenerating: boolean;
}

const EMPTY_VIEW: StreamView = { items: [], length: 0, generation: 0 };
const NO_STREAM: ChatStreamSource = { subscribe: () => () => {}, getSnapshot: () => EMPTY_VIEW };

// How close to the end counts as being at the end (rounding of fractional layouts).
const AT_END_PX = 8;

interface Row {
  key: string;
  node: ReactNode;
  estimate?: number;
}

// Whether the focus came from the keyboard (an engine without the selector counts it so).
function keyboardFocus(element: HTMLElement): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    return true;
  }
}

// The chat column. Long sessions hold thousands of entries, so only the rows in view (and a
// few around them) are in the document.
// The session view re-renders on every key the user types; the chat's props stay the same then.
export const MessageList = memo(function MessageList({
  messages,
  stream = NO_STREAM,
  onGenerateFromPlan,
  isGenerating,
}: MessageListProps) {
  const isEditingTool = useStore((s) => s.isEditingTool);
  const currentTool = useStore((s) => s.currentTool);
  const isPlanMode = useStore((s) => s.isPlanMode);
  const planComplete = useStore((s) => s.planComplete);
  const lastPlan = useStore((s) => s.lastPlan);

  const view = useSyncExternalStore(stream.subscribe, stream.getSnapshot);
  const [tracker] = useState(() => new ProgressTracker());
  const progress = useMemo(
    () => tracker.updateView(view, isPlanMode && planComplete),
    [tracker, view, isPlanMode, planComplete],
  );
  const showProgress = Boolean(progress) || isGenerating;
  // Each run's progress row is a row of its own. The list keeps a row's height by its key and
  // lays a row that comes back at that height until it is measured again. The last run's row
  // ended as tall as its text (thousands of pixels), so the next run's small one, under the
  // same key, scrolled the list past the rows in view for a frame, and the answers above were
  // taken out and drawn again: 240-380 ms held beside a 55 KB answer in the real window, 78-111
  // ms with a key per run.
  const [runs, setRuns] = useState({ showing: showProgress, count: 0 });
  if (runs.showing !== showProgress) setRuns({ showing: showProgress, count: runs.count + (showProgress ? 1 : 0) });

  // While a run goes on, the render worker is kept (started now), so that each answer is drawn
  // as it arrives rather than after a new worker's start.
  useEffect(() => (isGenerating ? renderClient().hold() : undefined), [isGenerating]);
  // And a diagram process is ready for its diagrams, in a chat that has had diagrams.
  useDiagramsReadyForRun(isGenerating, messages);

  // The width rows' texts take, once the list is laid out.
  const scrollRef = useRef<HTMLDivElement>(null);
  const [listWidth, setListWidth] = useState(0);
  const hasMessages = messages.length > 0 || showProgress;
  useLayoutEffect(() => {
    const element = scrollRef.current;
    if (!element) return;
    setListWidth(element.clientWidth);
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => setListWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, [hasMessages]);
  const textWidth = listWidth > 0 ? rowTextWidth(listWidth) : undefined;

  // The rows are built when the chat changes, not on every scroll frame: the list lays all
  // of them out again whenever their keys change.
  const bubbles = useMemo(
    () =>
      messages.map((m): Row => ({
        key: m.id,
        node: <MessageBubble message={m} width={textWidth} />,
        estimate: estimateRowHeight(m, textWidth),
      })),
    [messages, textWidth],
  );
  const planEstimate = useMemo(
    () => (lastPlan ? estimatePlanHeight(lastPlan, listWidth || undefined) : undefined),
    [lastPlan, listWidth],
  );
  const rows = useMemo(() => {
    const progressRow: Row = {
      key: `progress-${runs.count}`,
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
      // A key of its run's, as the progress row's, and a height guessed from its text: under
      // one key a short plan was laid out at the last one's height (a 371 KB log after a plan of
      // 60 formulas held the window 240-308 ms at its arrival, 56-118 ms keyed by run).
      out.push({
        key: `plan-${runs.count}`,
        estimate: planEstimate,
        node: <PlanCard planContent={lastPlan} onGenerate={onGenerateFromPlan} isGenerating={isGenerating} />,
      });
    }
    if (bubbles.length === 0 && !planComplete && showProgress) out.push(progressRow);
    return out;
  }, [
    bubbles,
    progress,
    runs.count,
    isGenerating,
    showProgress,
    planComplete,
    lastPlan,
    planEstimate,
    onGenerateFromPlan,
  ]);
  const getItemKey = useCallback((i: number) => rows[i]?.key ?? i, [rows]);
  const estimateSize = useCallback((i: number) => rows[i]?.estimate ?? 96, [rows]);

  // The virtualizer hands back a changing object whose reads are only made during render here (no
  // useMemo or hook dependency holds them); the pages are not built with the React Compiler either.
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize,
    overscan: 2,
    // Before the list is measured (its first paint), assume a window's worth of rows.
    initialRect: { width: 800, height: 600 },
    getItemKey,
  });

  // Follow the conversation. Every change of the chat brings its end into view (a long
  // answer that takes the progress row's place keeps the row count, and still grows the
  // list). While a run goes on, the growing progress row stays in view as long as the user
  // is at the end; a user who scrolled up stays where they are until the chat changes.
  const pinned = useRef(true);
  const lastTop = useRef(0);
  useLayoutEffect(() => {
    pinned.current = true;
  }, [messages]);
  // The keyboard's focus on a box in a row (a code body, a diagram): the list follows the focus,
  // not its end. Scrolled into the list's view once the list is drawn, as a row's height or the
  // list's end may have moved it meanwhile (the window's own scroll to it comes before the list
  // hears of it: on a busy page the list took its end back, and the box stayed out of sight).
  const onFocus = (event: FocusEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    if (target === scrollRef.current || !target.closest("[data-index]")) return;
    pinned.current = false;
    // The keyboard's only: a box clicked into is where the pointer already is, and scrolling
    // it then would move the text under a drag that selects it.
    if (!keyboardFocus(target)) return;
    requestAnimationFrame(() => {
      if (document.activeElement === target) target.scrollIntoView({ block: "nearest", inline: "nearest" });
    });
  };
  const onScroll = () => {
    const el = scrollRef.current;
    if (!el) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= AT_END_PX) pinned.current = true;
    else if (el.scrollTop < lastTop.current) pinned.current = false;
    lastTop.current = el.scrollTop;
  };
  // After every render (new rows, measured heights, a grown progress row) while pinned.
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el || !pinned.current || rows.length === 0) return;
    const end = el.scrollHeight - el.clientHeight;
    if (end > 0 && Math.abs(el.scrollTop - end) > 1) {
      el.scrollTop = end;
      lastTop.current = el.scrollTop;
    }
  });
  // The list's own measuring may grow it after this render: keep the end in view then too.
  const hasRows = rows.length > 0;
  useEffect(() => {
    const el = scrollRef.current;
    const inner = el?.firstElementChild;
    if (!el || !inner || typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => {
      if (!pinned.current) return;
      el.scrollTop = el.scrollHeight - el.clientHeight;
      lastTop.current = el.scrollTop;
    });
    observer.observe(inner);
    return () => observer.disconnect();
  }, [hasRows]);

  if (rows.length === 0) {
    const name = currentTool?.name ? <Isolated value={currentTool.name} /> : "this tool";
    return (
      <div className="flex-1 flex flex-col items-center justify-center gap-3 p-8 text-center" data-testid="chat-empty">
        <Bot className="w-16 h-16 text-base-content/30" />
        <h3 className="text-lg font-semibold">Start a conversation</h3>
        <p className="text-base-content/75">
          {isEditingTool ? (
            <>What would you like to change or add to {name}?</>
          ) : (
            "Describe the tool you want to create for your software"
          )}
        </p>
      </div>
    );
  }

  return (
    <div
      ref={scrollRef}
      className="flex-1 min-h-0 overflow-y-auto"
      data-testid="message-list"
      onScroll={onScroll}
      onFocus={onFocus}
    >
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => (
          <div
            key={item.key}
            data-index={item.index}
            data-estimate={rows[item.index].estimate}
            ref={virtualizer.measureElement}
            className="absolute left-0 top-0 w-full px-4 py-2"
            style={{ transform: `translateY(${item.start}px)` }}
          >
            {rows[item.index].node}
          </div>
        ))}
        {/* The list's last child is always this one. The style sheets hold rules on a parent's
            last child (the spacing utilities', the renderer's caret), which the engine checks on
            every element, so a row added or removed at the end made it restyle the former last
            row and all it holds: 65-85 ms for a 60 KB answer of 3,800 elements, at each run's
            start and as its rows came (the real window); 0-1 ms with this end. */}
        <div hidden data-list-end />
      </div>
    </div>
  );
});

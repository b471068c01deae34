import { Bot, User } from "lucide-react";
import { memo } from "react";
import { attachmentUrl, fileNameOf } from "./attachments";
import { ChatRowBoundary } from "./ChatRowBoundary";
import { MarkdownContent } from "./MarkdownContent";
import { NoticeText } from "./NoticeText";
import { textOf } from "./messageText";
import type { ChatMessage } from "../../lib/types";

// One formatter for every row: making one per call is a good part of a row's first drawing.
const TIME = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
function time(timestamp: number): string {
  return Number.isFinite(timestamp) && Math.abs(timestamp) <= 8.64e15 ? TIME.format(new Date(timestamp)) : "";
}

function Images({ paths, alignEnd }: { paths: string[]; alignEnd: boolean }) {
  return (
    <div className={`flex flex-wrap gap-2 mt-2 ${alignEnd ? "justify-end" : ""}`} data-testid="message-images">
      {paths.map((path, i) => {
        const name = fileNameOf(path);
        return (
          <figure key={i} className="group relative">
            <img
              src={attachmentUrl(path)}
              title={path}
              alt={name || "Attached image"}
              className="max-h-40 max-w-60 rounded-box border border-base-300 object-cover"
            />
            <figcaption className="absolute bottom-0 inset-x-0 rounded-b-box bg-black/60 px-2 py-0.5 text-xs text-white truncate opacity-0 group-hover:opacity-100 transition-opacity">
              {name}
            </figcaption>
          </figure>
        );
      })}
    </div>
  );
}

// The list re-renders its rows on every scroll frame; an entry (an immutable object in the
// store) is rendered again only when it is replaced, never because later entries arrived. A
// row whose drawing fails shows its plain text and leaves the rest of the chat alone.
// `width` is the row's text width, for the height of its text while it waits to be drawn.
export const MessageBubble = memo(function MessageBubble({ message, width }: { message: ChatMessage; width?: number }) {
  const text = textOf(message.content);
  return (
    <ChatRowBoundary text={text} resetKey={message}>
      <Bubble message={message} text={text} width={width} />
    </ChatRowBoundary>
  );
});

function Bubble({ message, text, width }: { message: ChatMessage; text: string; width?: number }) {
  const images = Array.isArray(message.imagePaths) && message.imagePaths.length > 0 ? message.imagePaths : null;

  // The program's own notices are text; only one it wrote in Markdown is drawn as such.
  if (message.role === "system") {
    return (
      <div className="flex flex-col items-center" data-testid="message" data-role="system">
        <div
          className="max-w-[80%] sm:max-w-md rounded-box border border-success/30 bg-success/10 px-4 py-2 text-sm"
          data-testid="message-content"
        >
          {message.markdown ? <MarkdownContent content={text} /> : <NoticeText text={text} outside={message.outside} />}
        </div>
        <span className="mt-1 text-xs text-base-content/70">{time(message.timestamp)}</span>
      </div>
    );
  }

  const isUser = message.role === "user";
  return (
    <div
      className={`flex items-start gap-3 ${isUser ? "flex-row-reverse" : ""}`}
      data-testid="message"
      data-role={message.role}
    >
      <div
        className={`w-8 h-8 shrink-0 rounded-full flex items-center justify-center ${
          isUser ? "bg-primary text-primary-content" : "bg-base-300 text-base-content"
        }`}
      >
        {isUser ? <User className="w-4 h-4" /> : <Bot className="w-4 h-4" />}
      </div>
      <div className={`flex flex-col max-w-[80%] min-w-0 ${isUser ? "items-end" : "items-start"}`}>
        <div
          className={`rounded-box px-4 py-2 min-w-0 max-w-full ${
            isUser ? "bg-primary text-primary-content" : "bg-base-100 border border-base-300"
          }`}
          data-testid="message-content"
        >
          <MarkdownContent content={text} inverted={isUser} width={width} />
        </div>
        {images && <Images paths={images} alignEnd={isUser} />}
        <span className="mt-1 text-xs text-base-content/70">{time(message.timestamp)}</span>
      </div>
    </div>
  );
}

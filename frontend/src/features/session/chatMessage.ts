import { entryText, type Notice } from "../../lib/noticeText";
import type { ChatMessage } from "../../lib/types";
import { newMessageId } from "./messageIds";

// A new chat entry (a notice with its outside values marked); images only on an entry that
// has some.
export function chat(
  role: ChatMessage["role"],
  content: string | Notice,
  prefix = "",
  imagePaths?: string[],
): ChatMessage {
  const { id, timestamp } = newMessageId(prefix);
  const entry: ChatMessage = { id, role, ...entryText(content), timestamp };
  return imagePaths && imagePaths.length > 0 ? { ...entry, imagePaths } : entry;
}

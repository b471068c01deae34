import type { ChatMessage } from "../../lib/types";
import { newMessageId } from "./messageIds";

// A new chat entry; images only on an entry that has some.
export function chat(role: ChatMessage["role"], content: string, prefix = "", imagePaths?: string[]): ChatMessage {
  const { id, timestamp } = newMessageId(prefix);
  return imagePaths && imagePaths.length > 0
    ? { id, role, content, timestamp, imagePaths }
    : { id, role, content, timestamp };
}

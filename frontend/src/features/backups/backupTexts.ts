import { formatDate } from "../../lib/dates";

// What the panel shows for a failed command: the command's own text when it gave one.
// git answers an empty text when a commit had nothing new; a blank dialog would say nothing.
export function failureText(error: unknown, fallback: string): string {
  return typeof error === "string" && error.trim() !== "" ? error : fallback;
}

// A backup's time as "Mar 5, 2:07 PM".
export function backupTime(timestampSeconds: number): string {
  return formatDate(
    new Date(timestampSeconds * 1000),
    { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" },
    "en-US",
  );
}

import { invoke } from "./bridge";
import type { LogRecord } from "./commands";

type Level = LogRecord["level"];

// Writes to the page console and hands the record to the program's log file. Never awaited:
// a log line must not hold up what it describes.
function write(level: Level, category: string, message: string, details?: unknown): void {
  const line = `=== ${category} ===`;
  if (details === undefined) console[level](line, message);
  else console[level](line, message, details);
  const log: LogRecord = { level, category, message };
  if (details !== undefined) log.details = details;
  invoke("log_to_terminal", { log }).catch((error: unknown) => console.error("Failed to log to terminal:", error));
}

export const pageLogger = {
  info: (category: string, message: string, details?: unknown) => write("info", category, message, details),
  warn: (category: string, message: string, details?: unknown) => write("warn", category, message, details),
  error: (category: string, message: string, details?: unknown) => write("error", category, message, details),
};

// Attached images are shown through the program's own origin: the shell serves a file there
// only when the file dialog returned its path to this window.
export function attachmentUrl(path: string): string {
  return `/__attachment/${encodeURIComponent(path)}`;
}

// The text after the last "/" or "\".
export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

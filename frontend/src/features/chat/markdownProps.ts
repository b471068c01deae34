export interface MarkdownContentProps {
  content: string;
  // User messages sit on the primary colour: prose colours are inverted there.
  inverted?: boolean;
  // In a chat list, the full rendering may wait while the list scrolls (see renderPacer).
  paced?: boolean;
}

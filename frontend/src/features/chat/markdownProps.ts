export interface MarkdownContentProps {
  content: string;
  // User messages sit on the primary colour: prose colours are inverted there.
  inverted?: boolean;
}

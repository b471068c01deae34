export interface MarkdownContentProps {
  content: string;
  // User messages sit on the primary colour: prose colours are inverted there.
  inverted?: boolean;
  // The width the row's text may take, for the height of its waiting form.
  width?: number;
}

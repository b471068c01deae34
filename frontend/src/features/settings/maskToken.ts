// A stored token is shown masked: short values reveal nothing at all, longer ones keep four
// characters at each end so the user can tell tokens apart without exposing them.
const DOT = "•";

export function maskToken(value: string): string {
  // Counted by code points, so a character outside the BMP is one dot, never half of one.
  const chars = Array.from(value);
  if (chars.length <= 8) return DOT.repeat(chars.length);
  return chars.slice(0, 4).join("") + DOT.repeat(chars.length - 8) + chars.slice(-4).join("");
}

import { create } from "zustand";

// Why the last sign-in that came back from the browser failed. The callback is handled away from
// the sign-in screen (a deep link), so the screen learns of the failure here; it clears the text
// when it starts a new sign-in or leaves the screen.
export const useSignInFailure = create<{ text: string | null }>(() => ({ text: null }));

export function reportSignInFailure(text: string): void {
  useSignInFailure.setState({ text });
}

export function clearSignInFailure(): void {
  useSignInFailure.setState({ text: null });
}

// The sign-in views' own calls to the back-end (the sign-in itself is the store's).
import { invoke } from "../../lib/bridge";

// Saves the user's name with the sign-in service; answers the name as it now stands.
export function updateUserProfile(
  names: { givenName: string; familyName: string },
  accessToken: string,
): Promise<string> {
  return invoke("update_user_profile", { ...names, accessToken });
}

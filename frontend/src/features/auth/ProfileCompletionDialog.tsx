import { useMutation } from "@tanstack/react-query";
import { useState, type FormEvent } from "react";
import { Modal } from "../../components/Modal";
import { Spinner } from "../../components/Spinner";
import { useStore } from "../../lib/store";
import { updateUserProfile } from "./api";

export function ProfileCompletionDialog({
  accessToken,
  onComplete,
}: {
  accessToken: string;
  onComplete: (name: string) => void;
}) {
  const [givenName, setGivenName] = useState("");
  const [familyName, setFamilyName] = useState("");
  const [error, setError] = useState<string | null>(null);

  const update = useMutation({
    mutationFn: (names: { givenName: string; familyName: string }) => updateUserProfile(names, accessToken),
    onSuccess: (name) => {
      const user = useStore.getState().authUser;
      if (user) useStore.getState().setAuthUser({ ...user, name });
      onComplete(name);
    },
    onError: (e) => {
      console.error("Failed to update profile:", e);
      // Command rejections are plain text, so they get the general message.
      setError(e instanceof Error ? e.message : "Failed to update profile. Please try again.");
    },
  });

  function submit(event: FormEvent) {
    event.preventDefault();
    const first = givenName.trim();
    const last = familyName.trim();
    if (!first) return setError("First name is required");
    if (!last) return setError("Last name is required");
    setError(null);
    update.mutate({ givenName: first, familyName: last });
  }

  const busy = update.isPending;
  return (
    <Modal open title="Complete Your Profile">
      <p className="py-3">Please provide your first and last name to continue.</p>
      <form className="flex flex-col gap-3" onSubmit={submit} noValidate>
        {error && (
          <div role="alert" className="alert alert-error text-sm">
            {error}
          </div>
        )}
        <label className="flex flex-col gap-1">
          <span className="text-sm font-medium">First Name</span>
          <input
            className="input w-full"
            placeholder="Enter your first name"
            value={givenName}
            onChange={(e) => setGivenName(e.target.value)}
            disabled={busy}
            required
            autoFocus
          />
        </label>
        <label className="flex flex-col gap-1">
          <span className="text-sm font-medium">Last Name</span>
          <input
            className="input w-full"
            placeholder="Enter your last name"
            value={familyName}
            onChange={(e) => setFamilyName(e.target.value)}
            disabled={busy}
            required
          />
        </label>
        <button type="submit" className="btn btn-primary w-full mt-2" disabled={busy}>
          {busy ? (
            <>
              <Spinner /> Saving...
            </>
          ) : (
            "Continue"
          )}
        </button>
      </form>
    </Modal>
  );
}

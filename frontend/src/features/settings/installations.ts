// The Claude Code installations the back end finds, and the picker's rules for which one is
// selected.

import type { ClaudeInstallation } from "../../lib/types";

export type { ClaudeInstallation };

export function installationLabel(installation: ClaudeInstallation): string {
  const version = installation.version ? `(${installation.version})` : "";
  return `${installation.path} ${version} • ${installation.source}`;
}

// The entry the picker shows as selected: the one whose path is exactly the selected path.
// A selected path that is not listed selects nothing, so the drop-down shows its placeholder
// rather than pretending another installation is in use.
export function selectedInstallation(
  installations: readonly ClaudeInstallation[],
  selectedPath: string | null | undefined,
): ClaudeInstallation | undefined {
  if (selectedPath == null) return undefined;
  return installations.find((installation) => installation.path === selectedPath);
}

// With no selected path at all, the first listed installation is chosen on the user's behalf.
export function defaultChoice(
  installations: readonly ClaudeInstallation[],
  selectedPath: string | null | undefined,
): ClaudeInstallation | undefined {
  return selectedPath == null ? installations[0] : undefined;
}

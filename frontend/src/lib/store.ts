import { create } from "zustand";
import { errorText, invoke } from "./bridge";
import { openUrl } from "./openUrl";
import { toolMetadataService } from "./toolMetadataService";
import type {
  AnalyticsState,
  AuthMode,
  AuthTokens,
  AuthUser,
  ChatMessage,
  GeneratedTool,
  MainView,
  SoftwareType,
  ToolEntry,
  ToolVersion,
  WorkspaceToolFile,
} from "./types";
import { bearerOf, readAuthTokens, removeAuthTokens, writeAuthTokens } from "./webStorage";

// The page's shared state: one instance per window. Every action that calls the back-end writes
// its failure to the console as "Failed to <action>:" with the error, then either rejects with
// the back-end's text unchanged or falls back, so views can show or classify the text.

export interface AppData {
  selectedSoftware: SoftwareType;
  currentView: MainView;
  isPlanMode: boolean;
  isEditingTool: boolean;
  showBackupHistory: boolean;
  planComplete: boolean;
  lastPlan: string | null;
  messages: ChatMessage[];
  sessionId: string | null;
  prefillInput: string | null;
  activeWorkspaceId: string | null;
  currentTool: ToolEntry | null;
  toolVersions: ToolVersion[];
  savedTools: ToolEntry[];
  hasUnsavedChanges: boolean;
  isRollingBack: boolean;
  inputTokens: number;
  outputTokens: number;
  totalTokens: number;
  analyticsState: AnalyticsState;
  isAuthenticated: boolean;
  authUser: AuthUser | null;
  authMode: AuthMode;
}

export interface AppActions {
  setSelectedSoftware(software: SoftwareType): void;
  setCurrentView(view: MainView): void;
  setSessionId(id: string | null): void;
  setPrefillInput(text: string | null): void;
  setCurrentTool(tool: ToolEntry | null): void;
  setActiveWorkspaceId(id: string | null): void;
  setShowBackupHistory(show: boolean): void;
  setAuthUser(user: AuthUser | null): void;
  setIsPlanMode(flag: boolean): void;
  setPlanComplete(flag: boolean, plan?: string | null): void;
  toggleBackupHistory(): void;
  addMessage(entry: ChatMessage): void;
  clearMessages(): void;
  updateTokenUsage(input: number, output: number): void;
  startToolEdit(tool: ToolEntry): void;

  createToolWorkspace(softwareType: SoftwareType): Promise<string>;
  getWorkspacePath(workspaceId: string): Promise<string>;
  loadAllTools(): Promise<void>;
  saveTool(workspaceId: string, tool: GeneratedTool | ToolEntry): Promise<string>;
  saveToolVersion(workspaceId: string, toolId: string, message: string): Promise<string>;
  getToolVersions(toolId: string): Promise<void>;
  rollbackToVersion(workspaceId: string, commitHash: string): Promise<void>;
  checkUnsavedChanges(workspaceId: string): Promise<void>;
  checkGitInitialized(toolId: string): Promise<boolean>;
  initGitRepository(toolId: string): Promise<void>;
  toggleToolEnabled(toolId: string): Promise<void>;
  deleteTool(workspaceId: string, toolId: string): Promise<void>;
  updateToolInfo(toolId: string, name: string, description: string): Promise<void>;
  duplicateTool(sourceToolId: string): Promise<string>;
  setAnalyticsState(state: AnalyticsState): void;
  checkFirstRun(): Promise<boolean>;
  initializeSettings(): Promise<void>;
  sendAnalyticsEvent(category: string, payload?: Record<string, unknown>): Promise<void>;
  login(): Promise<void>;
  handleAuthCallback(code: string): Promise<void>;
  logout(): Promise<void>;
  checkAuthStatus(): Promise<void>;
  refreshToken(): Promise<AuthTokens>;
  getAuthMode(): Promise<AuthMode>;
  setAuthMode(mode: AuthMode): Promise<void>;
  executeWithTokenRefresh<T>(call: (token: string) => Promise<T>): Promise<T>;
}

export type AppState = AppData & AppActions;

export const initialAppData: AppData = Object.freeze({
  selectedSoftware: "blender",
  currentView: "mytools",
  isPlanMode: true,
  isEditingTool: false,
  showBackupHistory: false,
  planComplete: false,
  lastPlan: null,
  messages: [],
  sessionId: null,
  prefillInput: null,
  activeWorkspaceId: null,
  currentTool: null,
  toolVersions: [],
  savedTools: [],
  hasUnsavedChanges: false,
  isRollingBack: false,
  inputTokens: 0,
  outputTokens: 0,
  totalTokens: 0,
  analyticsState: "unset",
  isAuthenticated: false,
  authUser: null,
  authMode: "managed",
}) as AppData;

const SESSION_EXPIRED = "Session expired. Please log in again.";

// Logs under the action's text and rejects with the same error.
function rethrow(text: string) {
  return (error: unknown): never => {
    console.error(text, error);
    throw error;
  };
}

export const useStore = create<AppState>()((set, get) => ({
  ...initialAppData,

  setSelectedSoftware: (selectedSoftware) => set({ selectedSoftware }),
  setCurrentView: (currentView) => set({ currentView }),
  setSessionId: (sessionId) => set({ sessionId }),
  setPrefillInput: (prefillInput) => set({ prefillInput }),
  setCurrentTool: (currentTool) => set({ currentTool }),
  setActiveWorkspaceId: (activeWorkspaceId) => set({ activeWorkspaceId }),
  setShowBackupHistory: (showBackupHistory) => set({ showBackupHistory }),
  setAuthUser: (authUser) => set({ authUser }),
  setIsPlanMode: (isPlanMode) => set({ isPlanMode, planComplete: false, lastPlan: null }),
  setPlanComplete: (planComplete, plan) => set({ planComplete, lastPlan: plan ?? null }),
  toggleBackupHistory: () => set((s) => ({ showBackupHistory: !s.showBackupHistory })),
  addMessage: (entry) => set((s) => ({ messages: [...s.messages, entry] })),
  // A roll-back empties the chat but keeps the tool it works on open. A finished plan is
  // part of the session that ends here (the run's stream buffer goes with the emptied chat).
  clearMessages: () =>
    set((s) =>
      s.isRollingBack
        ? { messages: [], sessionId: null, isEditingTool: false, planComplete: false, lastPlan: null }
        : {
            messages: [],
            sessionId: null,
            isEditingTool: false,
            planComplete: false,
            lastPlan: null,
            currentTool: null,
            activeWorkspaceId: null,
          },
    ),
  updateTokenUsage: (input, output) =>
    set((s) => ({
      inputTokens: s.inputTokens + input,
      outputTokens: s.outputTokens + output,
      totalTokens: s.totalTokens + input + output,
    })),
  startToolEdit: (tool) =>
    set({
      messages: [],
      sessionId: null,
      planComplete: false,
      lastPlan: null,
      currentTool: tool,
      activeWorkspaceId: tool.workspaceId ?? null,
      selectedSoftware: tool.softwareType,
      currentView: "generate",
      isEditingTool: true,
      isPlanMode: false,
    }),

  createToolWorkspace: async (softwareType) => {
    const workspace = await invoke<{ id: string }>("create_tool_workspace", { softwareType }).catch(
      rethrow("Failed to create tool workspace:"),
    );
    set({ activeWorkspaceId: workspace.id });
    return workspace.id;
  },

  getWorkspacePath: (workspaceId) =>
    invoke<string>("get_workspace_path", { workspaceId }).catch(rethrow("Failed to get workspace path:")),

  loadAllTools: async () => {
    try {
      const pairs = await invoke<Array<[string, GeneratedTool]>>("load_all_tools", {});
      set({ savedTools: pairs.map(([folderId, tool]) => ({ ...tool, workspaceId: folderId })) });
    } catch (error) {
      console.error("Failed to load all tools:", error);
    }
  },

  saveTool: async (workspaceId, tool) => {
    const path = await invoke<string>("save_tool", { workspaceId, tool }).catch(rethrow("Failed to save tool:"));
    await get().loadAllTools();
    await get().checkUnsavedChanges(workspaceId);
    return path;
  },

  saveToolVersion: async (workspaceId, toolId, message) => {
    const hash = await invoke<string>("save_tool_version", { workspaceId, toolId, message }).catch(
      rethrow("Failed to save tool version:"),
    );
    await get().getToolVersions(toolId);
    set({ hasUnsavedChanges: false });
    return hash;
  },

  getToolVersions: async (toolId) => {
    try {
      set({ toolVersions: await invoke<ToolVersion[]>("get_tool_versions", { toolId }) });
    } catch (error) {
      console.error("Failed to get tool versions:", error);
    }
  },

  rollbackToVersion: async (workspaceId, commitHash) => {
    set({ isRollingBack: true });
    const remembered = get().currentTool;
    try {
      await invoke("rollback_to_version", { workspaceId, commitHash });
      get().clearMessages();
      const entry = get().savedTools.find((t) => t.workspaceId === workspaceId);
      if (!entry) {
        await get().loadAllTools();
      } else {
        const isOpen = remembered?.id === entry.id;
        try {
          const file = await invoke<WorkspaceToolFile>("read_workspace_tool", {
            workspaceId,
            softwareType: entry.softwareType,
          });
          const reloaded: ToolEntry = {
            ...entry,
            code: file.code,
            name: file.name,
            description: file.description || entry.description,
          };
          if (isOpen) set({ currentTool: reloaded });
          await get().saveTool(workspaceId, reloaded);
          await get().loadAllTools();
        } catch (error) {
          console.error("Failed to reload tool after rollback:", error);
          await get().loadAllTools();
          if (isOpen) set({ currentTool: entry });
        }
      }
      set({ hasUnsavedChanges: false, isRollingBack: false });
      await get().checkUnsavedChanges(workspaceId);
    } catch (error) {
      console.error("Failed to rollback to version:", error);
      set({ isRollingBack: false });
      throw error;
    }
  },

  checkUnsavedChanges: async (workspaceId) => {
    try {
      set({ hasUnsavedChanges: await invoke<boolean>("has_unsaved_changes", { workspaceId }) });
    } catch (error) {
      console.error("Failed to check unsaved changes:", error);
    }
  },

  checkGitInitialized: async (toolId) => {
    try {
      return await invoke<boolean>("check_git_initialized", { toolId });
    } catch (error) {
      console.error("Failed to check git status:", error);
      return false;
    }
  },

  initGitRepository: async (toolId) => {
    await invoke("init_git_repository", { toolId }).catch(rethrow("Failed to initialize git repository:"));
  },

  // Rejects when the flag could not be stored, so that the switch the user sees goes back to
  // what the store file says.
  toggleToolEnabled: async (toolId) => {
    await toolMetadataService.toggleToolEnabled(toolId).catch(rethrow("Failed to toggle tool enabled state:"));
    set((s) => ({
      savedTools: s.savedTools.map((t) => (t.id === toolId ? { ...t, enabled: !(t.enabled ?? true) } : t)),
    }));
  },

  deleteTool: async (_workspaceId, toolId) => {
    const tool = get().savedTools.find((t) => t.id === toolId);
    if (!tool) return;
    await toolMetadataService.deleteTool(toolId, tool.softwareType).catch(rethrow("Failed to delete tool:"));
    set((s) => ({
      savedTools: s.savedTools.filter((t) => t.id !== toolId),
      currentTool: s.currentTool?.id === toolId ? null : s.currentTool,
    }));
  },

  updateToolInfo: async (toolId, name, description) => {
    try {
      const tool = get().savedTools.find((t) => t.id === toolId) ?? get().currentTool;
      if (!tool) throw new Error("Tool not found");
      // An empty text is left out, so the back-end keeps the old value.
      const request: Record<string, string> = { tool_id: toolId, software_type: tool.softwareType };
      if (name) request.name = name;
      if (description) request.description = description;
      await invoke("update_tool_metadata", { request });
      const patch = (t: ToolEntry): ToolEntry => ({
        ...t,
        name: name || t.name,
        description: description || t.description,
      });
      set((s) => ({
        savedTools: s.savedTools.map((t) => (t.id === toolId ? patch(t) : t)),
        currentTool: s.currentTool?.id === toolId ? patch(s.currentTool) : s.currentTool,
      }));
    } catch (error) {
      console.error("Failed to update tool info:", error);
      throw error;
    }
  },

  duplicateTool: async (sourceToolId) => {
    const id = await invoke<string>("duplicate_tool", { sourceToolId }).catch(rethrow("Failed to duplicate tool:"));
    await get().loadAllTools();
    return id;
  },

  setAnalyticsState: (state) => {
    set({ analyticsState: state });
    if (state === "enabled" || state === "disabled") {
      invoke("set_analytics_consent", { enabled: state === "enabled" }).catch((error: unknown) =>
        console.error("Failed to set analytics state:", error),
      );
    }
  },

  checkFirstRun: async () => {
    try {
      if (await invoke<boolean>("is_first_run", {})) {
        set({ analyticsState: "unset" });
        return true;
      }
      set({ analyticsState: await invoke<AnalyticsState>("get_analytics_state", {}) });
      return false;
    } catch (error) {
      console.error("Failed to check first run:", error);
      set({ analyticsState: "unset" });
      return true;
    }
  },

  initializeSettings: async () => {
    try {
      set({ analyticsState: await invoke<AnalyticsState>("get_analytics_state", {}) });
    } catch (error) {
      console.error("Failed to initialize settings:", error);
    }
  },

  // Usage events leave only with consent, except "app_launch", and only for a signed-in user.
  sendAnalyticsEvent: async (category, payload = {}) => {
    const s = get();
    if (!(category === "app_launch" || s.analyticsState === "enabled") || !s.authUser?.id) return;
    try {
      const label: Record<string, unknown> = { ...payload, userId: s.authUser.id, timestamp: Date.now() };
      if (category !== "app_launch") {
        label.sessionId = s.sessionId;
        label.softwareType = s.selectedSoftware;
      }
      await invoke("send_analytics_event", {
        category,
        action: category,
        label: JSON.stringify(label),
        value: null,
        accessToken: bearerOf(readAuthTokens()),
      });
    } catch (error) {
      console.error("Failed to send analytics event:", error);
    }
  },

  login: async () => {
    try {
      await openUrl(await invoke<string>("start_login", {}));
    } catch (error) {
      console.error("Failed to start login:", error);
      throw error;
    }
  },

  handleAuthCallback: async (code) => {
    try {
      const tokens = await invoke<AuthTokens>("handle_auth_callback", { code });
      const user = tokens.id_token
        ? await invoke<AuthUser | null>("decode_user_from_token", { idToken: tokens.id_token })
        : null;
      writeAuthTokens(tokens);
      set({ isAuthenticated: true, authUser: user ?? null });
    } catch (error) {
      console.error("Failed to handle auth callback:", error);
      throw error;
    }
  },

  // The page signs out only after the browser has the sign-out address: a failed hand-off
  // leaves the user signed in here, so the account service and the page never disagree.
  logout: async () => {
    try {
      await openUrl(await invoke<string>("logout", {}));
      removeAuthTokens();
      set({ isAuthenticated: false, authUser: null });
    } catch (error) {
      console.error("Failed to logout:", error);
      throw error;
    }
  },

  checkAuthStatus: async () => {
    try {
      const tokens = readAuthTokens();
      if (!tokens) {
        set({ isAuthenticated: false, authUser: null });
        return;
      }
      const user = tokens.id_token
        ? await invoke<AuthUser | null>("decode_user_from_token", { idToken: tokens.id_token })
        : null;
      set({ isAuthenticated: true, authUser: user ?? null });
    } catch (error) {
      console.error("Failed to check auth status:", error);
      set({ isAuthenticated: false, authUser: null });
    }
  },

  refreshToken: async () => {
    try {
      const tokens = readAuthTokens();
      if (!tokens) throw new Error("No tokens found in localStorage");
      if (!tokens.refresh_token) throw new Error("No refresh token available");
      const fresh = await invoke<AuthTokens>("refresh_access_token", { refreshToken: tokens.refresh_token });
      writeAuthTokens(fresh);
      return fresh;
    } catch (error) {
      console.error("Failed to refresh token:", error);
      removeAuthTokens();
      set({ isAuthenticated: false, authUser: null });
      throw error;
    }
  },

  getAuthMode: async () => {
    try {
      const mode = await invoke<AuthMode>("get_current_auth_mode", {});
      set({ authMode: mode });
      return mode;
    } catch (error) {
      console.error("Failed to get auth mode:", error);
      return "managed";
    }
  },

  setAuthMode: async (mode) => {
    await invoke("set_authentication_mode", { mode }).catch(rethrow("Failed to set auth mode:"));
    set({ authMode: mode });
  },

  // Runs a backend call with the signed-in user's token. An expired token is refreshed once and
  // the call retried once; a refresh that cannot help signs the user out.
  executeWithTokenRefresh: async <T>(call: (token: string) => Promise<T>): Promise<T> => {
    if (get().authMode === "byok") return call("");
    const tokens = readAuthTokens();
    const token = bearerOf(tokens);
    if (!tokens || !token) throw new Error("NOT_AUTHENTICATED");
    try {
      return await call(token);
    } catch (error) {
      if (!errorText(error).includes("TOKEN_EXPIRED")) throw error;
    }
    console.log("Token expired, attempting to refresh...");
    if (!tokens.refresh_token) {
      await get()
        .logout()
        .catch(() => {});
      throw new Error(SESSION_EXPIRED);
    }
    try {
      await get().refreshToken();
      const fresh = readAuthTokens();
      if (!fresh) throw new Error("Failed to get new tokens after refresh");
      const freshToken = bearerOf(fresh) ?? "";
      console.log("Token refreshed successfully, retrying request...");
      return await call(freshToken);
    } catch (error) {
      console.error("Token refresh failed:", error);
      await get()
        .logout()
        .catch(() => {});
      throw new Error(SESSION_EXPIRED, { cause: error });
    }
  },
}));

// For code outside React (and the views of the session): the same wrapper, bound to the store.
export function executeWithTokenRefresh<T>(call: (token: string) => Promise<T>): Promise<T> {
  return useStore.getState().executeWithTokenRefresh(call);
}

export function sendAnalyticsEvent(category: string, payload?: Record<string, unknown>): Promise<void> {
  return useStore.getState().sendAnalyticsEvent(category, payload);
}

export function rollbackToVersion(workspaceId: string, commitHash: string): Promise<void> {
  return useStore.getState().rollbackToVersion(workspaceId, commitHash);
}

import type { ChatMessage, MainView, SoftwareType, ToolEntry } from "../types";
import type { SliceCreator } from "./slice";

// What the session view works on: the chosen program and view, the plan/code mode, the chat and
// the tool open in it, and the token sums that runs report.

export interface SessionData {
  selectedSoftware: SoftwareType;
  currentView: MainView;
  isPlanMode: boolean;
  isEditingTool: boolean;
  planComplete: boolean;
  lastPlan: string | null;
  messages: ChatMessage[];
  sessionId: string | null;
  prefillInput: string | null;
  activeWorkspaceId: string | null;
  currentTool: ToolEntry | null;
  inputTokens: number;
  outputTokens: number;
  totalTokens: number;
}

export interface SessionActions {
  setSelectedSoftware(software: SoftwareType): void;
  setCurrentView(view: MainView): void;
  setSessionId(id: string | null): void;
  setPrefillInput(text: string | null): void;
  setCurrentTool(tool: ToolEntry | null): void;
  setActiveWorkspaceId(id: string | null): void;
  setIsPlanMode(flag: boolean): void;
  setPlanComplete(flag: boolean, plan?: string | null): void;
  addMessage(entry: ChatMessage): void;
  clearMessages(): void;
  updateTokenUsage(input: number, output: number): void;
  startToolEdit(tool: ToolEntry): void;
}

export type SessionSlice = SessionData & SessionActions;

export const initialSessionData: SessionData = {
  selectedSoftware: "blender",
  currentView: "mytools",
  isPlanMode: true,
  isEditingTool: false,
  planComplete: false,
  lastPlan: null,
  messages: [],
  sessionId: null,
  prefillInput: null,
  activeWorkspaceId: null,
  currentTool: null,
  inputTokens: 0,
  outputTokens: 0,
  totalTokens: 0,
};

export const createSessionSlice: SliceCreator<SessionSlice> = (set) => ({
  ...initialSessionData,

  setSelectedSoftware: (selectedSoftware) => set({ selectedSoftware }),
  setCurrentView: (currentView) => set({ currentView }),
  setSessionId: (sessionId) => set({ sessionId }),
  setPrefillInput: (prefillInput) => set({ prefillInput }),
  setCurrentTool: (currentTool) => set({ currentTool }),
  setActiveWorkspaceId: (activeWorkspaceId) => set({ activeWorkspaceId }),
  setIsPlanMode: (isPlanMode) => set({ isPlanMode, planComplete: false, lastPlan: null }),
  setPlanComplete: (planComplete, plan) => set({ planComplete, lastPlan: plan ?? null }),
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
});

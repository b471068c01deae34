// What the page and the render worker say to each other, and the times the page keeps for the
// worker's work (see renderClient.ts).
import type { Kind } from "./pieceKinds";
import type { Piece, Rendered } from "./renderedTree";
import {
  ASK_AGAIN_AFTER_MS,
  DRAFT_AFTER_MS,
  ENTRY_TIME_MS,
  LOAD_TIME_MS,
  PIECE_TIME_MS,
  WARM_UP_WAIT_MS,
  WORKER_REST_MS,
} from "./renderBudget";

export interface RenderRequest {
  id: number;
  content: string;
  // Kinds of piece drawn plain in this entry.
  skip: Kind[];
}

export type RenderReply =
  | { id: number; type: "begin"; piece: Piece }
  // The entry drawn before its code is coloured; "done" follows.
  | { id: number; type: "draft"; result: Rendered }
  | { id: number; type: "done"; result: Rendered }
  | { id: number; type: "failed"; message: string };

// What the client needs of a worker; tests give one that runs in the page's own thread.
export interface WorkerLike {
  postMessage(request: RenderRequest): void;
  onmessage: ((event: { data: RenderReply }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  terminate(): void;
}

export interface RenderTimes {
  pieceMs: number;
  loadMs: number;
  entryMs: number;
  restMs: number;
  askAgainMs: number;
  warmUpWaitMs: number;
  draftMs: number;
}

export const RENDER_TIMES: RenderTimes = {
  pieceMs: PIECE_TIME_MS,
  loadMs: LOAD_TIME_MS,
  entryMs: ENTRY_TIME_MS,
  restMs: WORKER_REST_MS,
  askAgainMs: ASK_AGAIN_AFTER_MS,
  warmUpWaitMs: WARM_UP_WAIT_MS,
  draftMs: DRAFT_AFTER_MS,
};

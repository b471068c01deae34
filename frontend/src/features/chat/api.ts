import { invoke } from "../../lib/bridge";
import type { DiagramAsk, DiagramDrawing } from "../../lib/commands";

// Lays a diagram out in the program's diagram process, away from this window.
export function drawDiagram(ask: DiagramAsk): Promise<DiagramDrawing> {
  return invoke("plugin:diagram|draw", ask);
}

import { invoke } from "../../lib/bridge";
import type { DiagramDrawing } from "../../lib/commands";

// Lays a diagram out in the program's diagram process, away from this window.
export function drawDiagram(source: string, dark: boolean): Promise<DiagramDrawing> {
  return invoke("plugin:diagram|draw", { source, dark });
}

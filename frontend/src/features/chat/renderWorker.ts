// The render worker's script. It only loads the worker's code (renderWork.ts), which is then
// one module like any other. The bundle's chunks take their shared helpers from the module
// that loads them, and this engine evaluates a module worker's own script again when a chunk
// imports from it: the second copy, with a highlighter of its own and nothing loaded in it,
// took every message after the first entry, so the grammars the run's warm-up loaded were
// never used and each answer's code was coloured as if by a new worker.
import type { RenderRequest } from "./renderClient";

const scope = self as unknown as { onmessage: ((event: { data: RenderRequest }) => void) | null };

// What comes before the code is loaded waits for it, and is let go once handed over.
const early: { data: RenderRequest }[] = [];
scope.onmessage = (message) => void early.push(message);
void import("./renderWork").then(({ listen }) => listen(early.splice(0)));

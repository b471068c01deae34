import { ImagePlus, Lightbulb, X, Zap } from "lucide-react";
import type { Dispatch, SetStateAction } from "react";
import { errorText } from "../../lib/bridge";
import { pageLogger } from "../../lib/pageLogger";
import { pickFiles } from "./api";
import type { RunMode } from "./prompts";

const IMAGE_FILTER = { name: "Images", extensions: ["png", "jpg", "jpeg", "gif", "webp"] };

function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

interface SessionComposerProps {
  input: string;
  setInput: (input: string) => void;
  attachments: string[];
  setAttachments: Dispatch<SetStateAction<string[]>>;
  placeholder: string;
  isGenerating: boolean;
  onSend: (mode: RunMode) => void;
}

// Where the user writes the request, attaches images and sends it to plan or to generate.
export function SessionComposer({
  input,
  setInput,
  attachments,
  setAttachments,
  placeholder,
  isGenerating,
  onSend,
}: SessionComposerProps) {
  const attachImages = async () => {
    try {
      const chosen = await pickFiles([IMAGE_FILTER]);
      if (chosen === null || chosen === undefined) return;
      const paths = Array.isArray(chosen) ? chosen : [chosen];
      if (paths.length === 0) return;
      setAttachments((current) => [...current, ...paths]);
      pageLogger.info("IMAGE", `Selected ${paths.length} image(s)`);
    } catch (error) {
      pageLogger.error("IMAGE", `Failed to select images: ${errorText(error)}`);
    }
  };

  const blank = input.trim() === "";

  return (
    <div className="border-t border-base-300 bg-base-100 p-3 space-y-2">
      {attachments.length > 0 && (
        <div className="flex flex-wrap gap-2" data-testid="attachments">
          {attachments.map((path, i) => (
            <span key={`${path}-${i}`} className="badge badge-outline gap-1" title={path}>
              {fileNameOf(path)}
              <button
                type="button"
                className="cursor-pointer"
                title="Remove image"
                aria-label="Remove image"
                onClick={() => setAttachments((current) => current.filter((_, j) => j !== i))}
              >
                <X className="w-3 h-3" />
              </button>
            </span>
          ))}
        </div>
      )}
      <div className="flex items-end gap-2">
        <button
          type="button"
          className="btn btn-ghost btn-square"
          title="Attach images"
          aria-label="Attach images"
          disabled={isGenerating}
          onClick={() => void attachImages()}
        >
          <ImagePlus className="w-5 h-5" />
        </button>
        <textarea
          className="textarea textarea-bordered flex-1 resize-none"
          rows={3}
          placeholder={placeholder}
          value={input}
          onChange={(e) => setInput(e.target.value)}
          aria-label="Message"
          data-testid="message-input"
        />
        <div className="flex flex-col gap-2">
          <button
            type="button"
            className="btn btn-outline btn-sm"
            title="Plan and understand requirements before generating code"
            disabled={blank}
            onClick={() => onSend("plan")}
            data-testid="plan-button"
          >
            <Lightbulb className="w-4 h-4" />
            Plan
          </button>
          <button
            type="button"
            className="btn btn-primary btn-sm"
            title="Generate actual code and implementations"
            disabled={blank}
            onClick={() => onSend("generate")}
            data-testid="generate-button"
          >
            <Zap className="w-4 h-4" />
            Generate
          </button>
        </div>
      </div>
    </div>
  );
}

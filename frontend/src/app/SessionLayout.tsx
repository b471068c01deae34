import { GenerateView, type GenerateViewProps } from "../features/session/GenerateView";

// The "generate" view: the session view with the backups panel beside it. Features never
// import each other, so the two are put side by side here.
export function SessionLayout(props: GenerateViewProps) {
  return (
    <div className="flex flex-1 min-h-0">
      <GenerateView {...props} />
    </div>
  );
}

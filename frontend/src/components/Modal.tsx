import { useId, type ReactNode } from "react";

// A dialog over a dimmed window. Without `onClose` it cannot be dismissed by clicking outside or
// pressing Escape: the user must answer it.
export function Modal({
  open,
  title,
  children,
  actions,
  onClose,
  className = "",
}: {
  open: boolean;
  title?: ReactNode;
  children: ReactNode;
  actions?: ReactNode;
  onClose?: () => void;
  className?: string;
}) {
  const titleId = useId();
  if (!open) return null;
  return (
    <div
      className="modal modal-open"
      role="dialog"
      aria-modal="true"
      aria-labelledby={title ? titleId : undefined}
      onKeyDown={(e) => {
        if (e.key === "Escape" && onClose) onClose();
      }}
    >
      <div className={`modal-box ${className}`}>
        {title && (
          <h3 id={titleId} className="font-bold text-lg flex items-center gap-2">
            {title}
          </h3>
        )}
        {children}
        {actions && <div className="modal-action">{actions}</div>}
      </div>
      <div className="modal-backdrop" onClick={onClose} aria-hidden="true" />
    </div>
  );
}

import type { AnchorHTMLAttributes, MouseEvent } from "react";
import { openUrl } from "../../lib/openUrl";

// Links never navigate the window: they open in the system browser.
export function openLink(href: string | undefined) {
  if (href) openUrl(href).catch((error: unknown) => console.error("Failed to open link:", error));
}

export function ExternalLink({
  href,
  children,
  node: _node,
  ...rest
}: AnchorHTMLAttributes<HTMLAnchorElement> & { node?: unknown }) {
  const open = (event: MouseEvent) => {
    event.preventDefault();
    openLink(href);
  };
  return (
    <a {...rest} href={href} onClick={open} className="link link-hover underline" rel="noreferrer">
      {children}
    </a>
  );
}

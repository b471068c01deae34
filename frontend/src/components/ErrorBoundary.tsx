import { Component, type ErrorInfo, type ReactNode } from "react";
import { pageLogger } from "../lib/pageLogger";

interface Props {
  // What is drawn in place of the children once drawing them failed.
  fallback: (error: unknown) => ReactNode;
  // A new value gives the children another try (their content changed).
  resetKey?: unknown;
  // The log category of a failure.
  category?: string;
  children?: ReactNode;
}

interface State {
  failed: boolean;
  error: unknown;
  resetKey: unknown;
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  return String(error);
}

// A failure while drawing a part of a page stays in that part: without a boundary React
// takes the whole page down and the window stays blank.
export class ErrorBoundary extends Component<Props, State> {
  state: State = { failed: false, error: null, resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { failed: true, error };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (Object.is(props.resetKey, state.resetKey)) return null;
    return { failed: false, error: null, resetKey: props.resetKey };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    pageLogger.error(this.props.category ?? "RENDER ERROR", errorMessage(error), {
      componentStack: info.componentStack ?? "",
    });
  }

  render() {
    return this.state.failed ? this.props.fallback(this.state.error) : this.props.children;
  }
}

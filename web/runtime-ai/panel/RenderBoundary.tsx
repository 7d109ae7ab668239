// Keeps a failure to render one view inside it: the view shows its fallback
// and everything around it (other messages, the launcher, the page) stays.
import { Component, type ReactNode } from "react";

export interface RenderBoundaryProps {
  children: ReactNode;
  fallback: (error: unknown, retry: () => void) => ReactNode;
}

export class RenderBoundary extends Component<RenderBoundaryProps, { failed: { error: unknown } | null }> {
  state = { failed: null as { error: unknown } | null };

  static getDerivedStateFromError(error: unknown) {
    return { failed: { error } };
  }

  private retry = () => this.setState({ failed: null });

  render() {
    return this.state.failed === null ? this.props.children : this.props.fallback(this.state.failed.error, this.retry);
  }
}

// The message's own text, as it is.
export function PlainText({ text, className = "" }: { text: string; className?: string }) {
  return <div className={"break-words whitespace-pre-wrap [overflow-wrap:anywhere] " + className}>{text}</div>;
}

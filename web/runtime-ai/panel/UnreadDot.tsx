// Marks a completed reply that the user has not seen yet.
export function UnreadDot({ label, className }: { label: string; className?: string }) {
  return <span role="img" aria-label={label} title={label} className={"player-unread-dot " + (className ?? "")} />;
}

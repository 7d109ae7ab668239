// Brings the message list back to its newest message.
import { ArrowDown } from "lucide-react";

export function JumpToLatestButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className="absolute left-1/2 z-10 inline-flex size-9 -translate-x-1/2 cursor-pointer items-center justify-center rounded-full border border-input bg-background text-foreground shadow-md hover:bg-accent hover:text-accent-foreground focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none [&_svg]:size-4"
      style={{ bottom: "calc(var(--ai-composer-height, 0px) + 12px + 0.5rem)" }}
    >
      <ArrowDown aria-hidden="true" />
    </button>
  );
}

// A tooltip showing a label beside its trigger, rendered into the panel's
// popup container so that it carries the shadow root's styles. It closes as
// the pointer leaves its trigger: a tooltip that can be hovered waits for a
// further pointer move to close, and a pointer that left in one jump sends none.
// It never takes the pointer (player-tooltip): one below a history row lies over the next row.
import { useRef, useState, type ReactElement } from "react";
import { Tooltip } from "radix-ui";
import { usePortalContainer } from "./portal";

export interface WithTooltipProps {
  label: string;
  children: ReactElement;
  side?: "top" | "right" | "bottom" | "left";
  align?: "start" | "center" | "end";
  alignOffset?: number;
  /** Shown only while the trigger cuts its text short (a title ending in an ellipsis). */
  whenCut?: boolean;
}

function cut(element: HTMLElement | null): boolean {
  return element !== null && element.scrollWidth > element.clientWidth;
}

export function WithTooltip({ label, children, side, align, alignOffset, whenCut = false }: WithTooltipProps) {
  const container = usePortalContainer();
  const trigger = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  return (
    <Tooltip.Root
      disableHoverableContent
      {...(whenCut ? { open, onOpenChange: (next: boolean) => setOpen(next && cut(trigger.current)) } : {})}
    >
      <Tooltip.Trigger asChild ref={trigger}>
        {children}
      </Tooltip.Trigger>
      <Tooltip.Portal container={container}>
        <Tooltip.Content
          side={side}
          align={align}
          alignOffset={alignOffset}
          sideOffset={4}
          className="player-tooltip z-50 max-w-80 rounded-md bg-primary px-2 py-1 text-xs break-words text-primary-foreground shadow-md"
        >
          {label}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

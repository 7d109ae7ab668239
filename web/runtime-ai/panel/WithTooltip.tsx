// A tooltip showing a label beside its trigger, rendered into the panel's
// popup container so that it carries the shadow root's styles. It closes as
// the pointer leaves its trigger: a tooltip that can be hovered waits for a
// further pointer move to close, and a pointer that left in one jump sends none.
import type { ReactElement } from "react";
import { Tooltip } from "radix-ui";
import { usePortalContainer } from "./portal";

export interface WithTooltipProps {
  label: string;
  children: ReactElement;
  side?: "top" | "right" | "bottom" | "left";
}

export function WithTooltip({ label, children, side }: WithTooltipProps) {
  const container = usePortalContainer();
  return (
    <Tooltip.Root disableHoverableContent>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal container={container}>
        <Tooltip.Content
          side={side}
          sideOffset={4}
          className="z-50 max-w-80 rounded-md bg-primary px-2 py-1 text-xs break-words text-primary-foreground shadow-md"
        >
          {label}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

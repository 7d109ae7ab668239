// A tooltip showing a label beside its trigger, rendered into the panel's
// popup container so that it carries the shadow root's styles.
import type { ReactElement } from "react";
import { Tooltip } from "radix-ui";
import { usePortalContainer } from "./portal";

export function WithTooltip({ label, children }: { label: string; children: ReactElement }) {
  const container = usePortalContainer();
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal container={container}>
        <Tooltip.Content
          sideOffset={4}
          className="z-50 max-w-80 rounded-md bg-primary px-2 py-1 text-xs break-words text-primary-foreground shadow-md"
        >
          {label}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

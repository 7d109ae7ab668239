// A small ghost icon button named by its label, with the label as a tooltip.
import type { ButtonHTMLAttributes, ReactNode } from "react";
import { WithTooltip } from "./WithTooltip";

export interface HeaderButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  icon: ReactNode;
}

export function HeaderButton({ label, icon, className, ...rest }: HeaderButtonProps) {
  return (
    <WithTooltip label={label}>
      <button
        type="button"
        aria-label={label}
        className={
          "inline-flex size-8 shrink-0 cursor-pointer items-center justify-center rounded-md text-foreground " +
          "hover:bg-accent hover:text-accent-foreground focus-visible:ring-2 focus-visible:ring-ring " +
          "focus-visible:outline-none disabled:pointer-events-none disabled:opacity-50 " +
          "aria-pressed:bg-accent [&_svg]:size-4 " +
          (className ?? "")
        }
        {...rest}
      >
        {icon}
      </button>
    </WithTooltip>
  );
}

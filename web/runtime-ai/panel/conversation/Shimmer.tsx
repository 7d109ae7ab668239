// Pending work: muted text with a band of the background colour sweeping
// across it (1 s sweep, 1 s pause, without end).
import type { ReactNode } from "react";
import { motion, useReducedMotion } from "framer-motion";

export function Shimmer({
  text,
  unit = 2,
  icon,
  className,
}: {
  text: string;
  unit?: number;
  icon?: ReactNode;
  className?: string;
}) {
  const spread = [...text].length * unit;
  const still = useReducedMotion() === true;
  return (
    <div className={"flex min-w-0 items-center gap-1.5 text-muted-foreground " + (className ?? "")}>
      {icon}
      <motion.span
        className="player-shimmer min-w-0 truncate"
        style={{ "--player-shimmer-spread": `${spread}px` } as React.CSSProperties}
        initial={{ backgroundPosition: "100% center" }}
        animate={still ? undefined : { backgroundPosition: "0% center" }}
        transition={{ repeat: Infinity, duration: 1, ease: "linear", repeatDelay: 1 }}
      >
        {text}
      </motion.span>
    </div>
  );
}

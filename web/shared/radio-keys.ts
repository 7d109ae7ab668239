// Arrow keys in a radio group move to the next choice and select it, as a click does, wrapping at the
// ends. Answers the index chosen, or null for a key the group leaves alone.
const STEPS: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

export function radioArrowChoice(
  event: { key: string; altKey: boolean; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean },
  from: number,
  count: number,
): number | null {
  const step = STEPS[event.key];
  if (step === undefined || from < 0 || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
  return (from + step + count) % count;
}
